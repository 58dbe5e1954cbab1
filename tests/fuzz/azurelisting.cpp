// Fuzzes the reading of one blob listing page, as the back-end meets a
// server's reply: below the container root and below a folder, folder by
// folder and flat. No item may name a way out of the listed folder.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "remote/backends/SyncFTP_AzureDM.h"
#include "tests/fuzz/FuzzInput.h"

namespace {
bool Unsafe(const std::string& Name) {
  if (Name.empty() || Name.front() == '/' || Name.back() == '/' || Name.find('\0') != std::string::npos) return true;
  size_t Start = 0;
  for (;;) {
    const size_t End = Name.find('/', Start);
    const std::string Step = Name.substr(Start, End == std::string::npos ? std::string::npos : End - Start);
    if (Step.empty() || Step == "." || Step == "..") return true;
    if (End == std::string::npos) return false;
    Start = End + 1;
  }
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  const std::string Text = fuzz::Text(Data, Size);
  std::vector<TAzureObject> Objects;
  std::string Next;
  if (!ParseAzureBlobList(Text, "nxlastmodified", Objects, Next)) return 0;
  for (const char* Folder : {"", "album/"}) {
    for (const bool Flat : {false, true}) {
      std::vector<TIdFTPListItem> Items;
      AzureObjectsToItems(Objects, Folder, Flat, Items);
      for (const TIdFTPListItem& I : Items) {
        const std::string& N = I.FileName;
        if (Unsafe(N) || (!Flat && N.find('/') != std::string::npos) || I.Size < -1) std::abort();
        if (Flat && N.compare(0, std::string(Folder).size(), Folder) != 0) std::abort();
      }
    }
  }
  return 0;
}
