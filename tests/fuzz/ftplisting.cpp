// Fuzzes the FTP listing parser line by line and as plain and recursive
// listings, and as a machine listing ("MLSD": a sound entry's name is the
// line after its facts' blank, never empty; an unsound line leaves no
// entries), then serves the listing through the remote traverser over a
// back-end without a server: no line throws, and no name the traverser
// serves is empty, "." or "..", or holds "/" or NUL, however the listing
// hides it (blanks around dots, folder headers, paths of a listing without
// folders).
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "foundation/NxFormatSettings.h"
#include "remote/SyncFTPTraverser.h"
#include "remote/net/ftpsend.h"
#include "tests/fuzz/FuzzHome.h"
#include "tests/fuzz/FuzzInput.h"
#include "tests/remote/FakeBackEnd.h"

namespace {

void CheckServed(const WideString& Name) {
  if (Name.empty() || Name == u"." || Name == u".." || Name.find(u'/') != WideString::npos ||
      Name.find(u'\0') != WideString::npos)
    std::abort();
}

// Every entry of Folder and of its subfolders down to Depth more levels.
void Walk(tNxFTPFolderTraverse& T, const WideString& Folder, int Depth) {
  PDirType E = nullptr;
  std::vector<WideString> Folders;
  for (int32_t Code = T.FindFirst(Folder + u"/*", 0x37, E, true); Code == 0; Code = T.FindNext(E)) {
    if (!E) std::abort();
    CheckServed(E->Name);
    if ((E->Attributes & 0x10) && Folders.size() < 8) Folders.push_back(E->Name);
  }
  T.FindClose(E);
  if (Depth > 0)
    for (const WideString& Name : Folders) Walk(T, Folder + u"/" + Name, Depth - 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  (void)fuzz::PrivateHome();
  static const bool Registered = [] {
    RegisterBackEnd(5, [](int32_t, tSyncProfileRun*) { return std::make_unique<FakeBackEnd>(); });
    return true;
  }();
  (void)Registered;
  const std::string Text = fuzz::Text(Data, Size);
  const TDateTime Now = EncodeDate(2024, 3, 10) + 0.5;
  size_t Start = 0;
  while (Start <= Text.size()) {
    size_t End = Text.find('\n', Start);
    if (End == std::string::npos) End = Text.size();
    const std::string Line = Text.substr(Start, End - Start);
    TFTPListRec Rec;
    if (TFTPList::ParseLine(Line, Now, Rec) && Rec.FileName.empty()) std::abort();
    TFTPListRec Machine;
    bool Listed = false;
    if (TFTPList::ParseMachineLine(Line, Machine, Listed)) {
      const size_t Blank = Line.find(' ');
      if (Blank == std::string::npos || (Listed && (Machine.FileName.empty() || !Machine.TimeExact ||
                                                    Machine.FileSize < 0 || Machine.FileName != Line.substr(Blank + 1))))
        std::abort();
    } else if (Listed) {
      std::abort();
    }
    Start = End + 1;
  }
  {
    TFTPList L;
    L.Lines.SetText(Text);
    const bool Sound = L.ParseMachineLines();
    if (!Sound && !L.Items.empty()) std::abort();
    for (const TFTPListRec& R : L.Items)
      if (R.FileName.empty()) std::abort();
  }
  for (const bool Recursive : {false, true}) {
    TFTPList L;
    L.Lines.SetText(Text);
    L.ParseLines(Recursive);
  }
  // Served through the traverser: flat and recursive, with and without folders.
  for (const int Mode : {1, 0}) {
    for (const bool Folders : {true, false}) {
      tNxFTPFolderTraverse T(5, nullptr);
      auto* Fake = dynamic_cast<FakeBackEnd*>(T.BackEnd.get());
      Fake->Folders = Folders;
      Fake->Plain["/"] = Text;
      Fake->Recursive["/"] = Text;
      TFTPSettings S;
      S.Flags = 1;
      S.ListCommand = Mode;
      if (!T.Connect(u"ftp://h/", true, S, nullptr, nullptr, false, false, true, false, false, false, false, false))
        std::abort();
      T.Settings.ListCommand = Fake->Settings.ListCommand = Mode;
      Walk(T, u"", 2);
    }
  }
  return 0;
}
