// Fuzzes the reading of one S3 bucket listing page, as the back-end meets a
// server's reply: below the bucket root, below a folder, and for one named
// object. No item may name a way out of the listed folder, and a size is
// a count of bytes or -1 (unknown).
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "remote/backends/SyncFTP_AmazonDM.h"
#include "tests/fuzz/FuzzInput.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  const std::string Text = fuzz::Text(Data, Size);
  for (const char* Prefix : {"", "album/", "album/photo.jpg"}) {
    std::vector<TIdFTPListItem> Items;
    TS3ListingPage Page;
    if (!ParseS3ListingPage(Text, Prefix, Items, Page)) continue;
    for (const TIdFTPListItem& I : Items) {
      const std::string& N = I.FileName;
      if (N.empty() || N == "." || N == ".." || N.find('/') != std::string::npos ||
          N.find('\0') != std::string::npos || I.Size < -1)
        std::abort();
    }
  }
  return 0;
}
