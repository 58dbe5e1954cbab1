// The names that go into a listing are the names that come out: the input is
// a list of names (one per line), and each listing parser reads a listing
// built from them as its server would write it (an FTP "ls -l" listing, an
// "ls -l --time-style=full-iso" listing of the SSH kinds, rsync's
// "--list-only" lines with its escapes, an FTP "MLSD" listing with its facts
// in varying order). Every name the one name check accepts comes back byte
// for byte, with its size; no other name appears.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "engine/copy/ExternalToolManager.h"
#include "foundation/NxFormatSettings.h"
#include "remote/backends/SyncFTP_SSHDM.h"
#include "remote/net/ftpsend.h"
#include "tests/fuzz/FuzzHome.h"
#include "tests/fuzz/FuzzInput.h"

namespace {

using TNames = std::set<std::pair<std::string, int64_t>>;

void Expect(const TNames& Want, const TNames& Got) {
  if (Want != Got) std::abort();
}

// rsync's form of a name: bytes it does not print as "\#" and three octal
// digits, and a backslash the same way so that no name reads as an escape.
std::string RsyncForm(const std::string& Name) {
  std::string Out;
  for (const char C : Name) {
    const unsigned char U = static_cast<unsigned char>(C);
    if (U < 0x20 || U == 0x7F || C == '\\') {
      char Escape[8];
      std::snprintf(Escape, sizeof Escape, "\\#%03o", U);
      Out += Escape;
    } else {
      Out += C;
    }
  }
  return Out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  (void)fuzz::PrivateHome();
  const std::string Text = fuzz::Text(Data, Size);
  // The names, each with a size of its own; a name a line cannot hold is
  // not one these listings can carry.
  TNames Names;
  int64_t NextSize = 0;
  for (size_t Start = 0; Start <= Text.size() && Names.size() < 24;) {
    size_t End = Text.find('\n', Start);
    if (End == std::string::npos) End = Text.size();
    const std::string Name = Text.substr(Start, End - Start);
    Start = End + 1;
    if (Name.find_first_of(std::string("\r\0/", 3)) != std::string::npos) continue;
    if (std::any_of(Names.begin(), Names.end(), [&](const auto& N) { return N.first == Name; })) continue;
    Names.insert({Name, NextSize++ * 1000 + 7});
  }
  TNames Safe;
  for (const auto& N : Names)
    if (TdmSyncFTP_Base::IsListedPathSafe(N.first)) Safe.insert(N);

  // FTP "ls -l": the name begins at the fixed column after the date.
  {
    std::string Listing = "total 9\r\n";
    for (const auto& [Name, Bytes] : Names)
      Listing += "-rw-r--r--    1 user     group    " + std::to_string(Bytes) + " Jan 02  2020 " + Name + "\r\n";
    TFTPList L;
    L.Lines.SetText(Listing);
    L.ParseLines(false);
    TNames Got;
    for (const TFTPListRec& R : L.Items)
      if (TdmSyncFTP_Base::IsListedPathSafe(R.FileName)) Got.insert({R.FileName, R.FileSize});
    Expect(Safe, Got);
  }

  // The SSH kinds' full-iso listing: the name is the rest of the line.
  {
    std::string Listing = "total 9\n";
    for (const auto& [Name, Bytes] : Names)
      Listing += "-rw-r--r-- 1 user group " + std::to_string(Bytes) +
                 " 2020-01-02 03:04:05.000000000 +0000 " + Name + "\n";
    TdmSyncFTP_SSH B(false);
    B.ListedFolder = "/base";
    // A listing without one entry line is no full-iso listing.
    if (!B.ParseFullIsoListing(Listing)) {
      if (!Names.empty()) std::abort();
    } else if (B.DirectoryListing()) {
      TNames Got;
      for (const TIdFTPListItem& I : B.DirectoryListing()->Items) Got.insert({I.FileName, I.Size});
      Expect(Safe, Got);
    }
  }

  // FTP "MLSD": facts in three orders, with the folder itself and its
  // parent; the name is the rest of the line. An empty name leaves the
  // listing unsound (no entries at all).
  {
    static const char* const kFacts[] = {"type=file;size=%lld;modify=20200102030405;perm=adfrw;",
                                         "Modify=20200102030405.5;unique=8=01;Size=%lld;Type=file;",
                                         "size=%lld;type=file;modify=20200102030405;"};
    std::string Listing = "type=cdir;modify=20200102030405; /base\r\ntype=pdir;modify=20200102030405; ..\r\n";
    bool AnyEmpty = false;
    size_t Index = 0;
    for (const auto& [Name, Bytes] : Names) {
      char Facts[128];
      std::snprintf(Facts, sizeof Facts, kFacts[Index++ % 3], static_cast<long long>(Bytes));
      Listing += std::string(Facts) + " " + Name + "\r\n";
      AnyEmpty = AnyEmpty || Name.empty();
    }
    TFTPList L;
    L.Lines.SetText(Listing);
    if (L.ParseMachineLines() == AnyEmpty) std::abort();
    TNames Got;
    for (const TFTPListRec& R : L.Items) {
      if (!R.TimeExact) std::abort();
      if (TdmSyncFTP_Base::IsListedPathSafe(R.FileName)) Got.insert({R.FileName, R.FileSize});
    }
    Expect(AnyEmpty ? TNames() : Safe, Got);
  }

  // rsync --list-only, with its escapes; sizes in digit groups.
  {
    TNames Got;
    for (const auto& [Name, Bytes] : Names) {
      std::string Grouped = std::to_string(Bytes);
      for (int At = static_cast<int>(Grouped.size()) - 3; At > 0; At -= 3) Grouped.insert(static_cast<size_t>(At), ",");
      const std::string Line = "-rw-r--r--  " + std::string(12 - std::min<size_t>(12, Grouped.size()), ' ') +
                               Grouped + " 2020/01/02 03:04:05 " + RsyncForm(Name);
      TRsyncListEntry E;
      bool Unsafe = false;
      if (ParseRsyncListLine(Line, E, Unsafe) && !Unsafe && TdmSyncFTP_Base::IsListedPathSafe(E.Name))
        Got.insert({E.Name, E.Size});
    }
    Expect(Safe, Got);
  }
  return 0;
}
