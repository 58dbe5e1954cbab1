// Listing assembly of TdmSyncFTP_Base: parsed listings into the listing
// collection with unsafe names left out, listing text, the listing command of
// a listing mode, and the recursive FTP listing with its folder-by-folder
// fall-back and the missed folders.
#include <algorithm>

#include "engine/profile/SyncProfileBaseClass_descriptions.h"
#include "engine/run/SyncProfileRunClass.h"
#include "foundation/Basics.h"
#include "foundation/NxFormatSettings.h"
#include "foundation/NxGlobal.h"
#include "foundation/NxUtils_paths.h"
#include "foundation/NxUtils_settings.h"
#include "remote/SyncFTPTraverser.h"
#include "remote/backends/SyncFTP_BaseDM.h"
#include "remote/net/blcksock.h"
#include "remote/net/ftpsend.h"

namespace {

// Sends Text to the socket layer's log, which the listing code below uses for its trace lines.
void ThreadLog(const std::string& Text) { TBlockSocket::LogText(Text); }

// The name with control bytes shown as \xNN, for log lines.
std::string Printable(const std::string& Name) {
  std::string Out;
  for (const char C : Name) {
    const auto U = static_cast<uint8_t>(C);
    // Bytes from 0x80 up pass unchanged, so UTF-8 names stay readable, while a line feed in a name
    // cannot start a log line of its own.
    Out += U < 0x20 || U == 0x7F ? "\\x" + ByteToHex(U) : std::string(1, C);
  }
  return Out;
}

// A path that stays inside its folder: not empty, not absolute, no NUL and
// no ".." step.
bool StaysInside(const std::string& Path) {
  // The empty test comes first because the next one reads Path[0].
  if (Path.empty() || Path[0] == '/' || Path.find('\0') != std::string::npos) return false;
  size_t Start = 0;
  for (;;) {
    const size_t End = Path.find('/', Start);
    const std::string Step = Path.substr(Start, End == std::string::npos ? std::string::npos : End - Start);
    // Only a whole step equal to ".." is refused: "a/../b" fails at its second step, while "..."
    // or "a..b" passes. Empty and "." steps pass too; IsListedPathSafe is the stricter check.
    if (Step == "..") return false;
    if (End == std::string::npos) return true;
    Start = End + 1;
  }
}

std::string LastStep(const std::string& Path) {
  const size_t Slash = Path.rfind('/');
  return Slash == std::string::npos ? Path : Path.substr(Slash + 1);
}

// The listing command of a listing mode (the profile's rule) as sent.
std::string ListCommandOf(int32_t Mode, bool& Recursive, tSyncProfileRun* Profile) {
  WideString Command;
  GetFTPListCommand(Command, Mode, Recursive, Profile);
  return WideToUtf8(Command);
}

// Without a profile, as when there is no owner, a listing counts as not cancelled.
bool Canceled(tSyncProfileRun* Profile) { return Profile && Profile->CheckCanceled(false, false); }

// Sets the owner's ListingDownloadActive for its lifetime.
class ListingActive {
 public:
  explicit ListingActive(tNxFTPFolderTraverse* Owner) : owner_(Owner) {
    if (owner_) owner_->ListingDownloadActive = true;
  }
  ~ListingActive() {
    if (owner_) owner_->ListingDownloadActive = false;
  }
  ListingActive(const ListingActive&) = delete;
  ListingActive& operator=(const ListingActive&) = delete;

 private:
  tNxFTPFolderTraverse* owner_;
};

std::string FirstBytes(const std::string& Text, size_t Count) { return Text.substr(0, Count); }

}  // namespace

// Adds to StaysInside the refusal of empty and "." steps, so "a//b" and "a/" fail, and compares
// each step without the spaces around it. In "a/ .. /b" the second step is trimmed to ".." and the
// path is refused.
bool TdmSyncFTP_Base::IsListedPathSafe(const std::string& Path) {
  if (!StaysInside(Path)) return false;
  for (size_t Start = 0;;) {
    const size_t End = Path.find('/', Start);
    const std::string Step = Path.substr(Start, End == std::string::npos ? std::string::npos : End - Start);
    const size_t First = Step.find_first_not_of(' ');
    const std::string Bare = First == std::string::npos ? std::string() : Step.substr(First, Step.find_last_not_of(' ') - First + 1);
    if (Bare.empty() || Bare == "." || Bare == "..") return false;
    if (End == std::string::npos) return true;
    Start = End + 1;
  }
}

int64_t TdmSyncFTP_Base::ListedSize(const std::string& Text) {
  const size_t First = Text.find_first_not_of(" \t\r\n");
  if (First == std::string::npos) return -1;
  const size_t Last = Text.find_last_not_of(" \t\r\n");
  // Eighteen digits stay below the int64_t limit of about 9.2e18, so the sum below cannot
  // overflow. Leading zeros count towards the limit.
  if (Last - First + 1 > 18) return -1;
  int64_t Size = 0;
  for (size_t I = First; I <= Last; ++I) {
    if (Text[I] < '0' || Text[I] > '9') return -1;
    Size = Size * 10 + (Text[I] - '0');
  }
  return Size;
}

// Returns false so that a check can report and refuse a name in one statement. The run log gets
// the line only while it is open, and a failed write there is ignored.
bool TdmSyncFTP_Base::ReportUnsafeName(const std::string& Name) {
  const std::string Line =
      "Listed name left out (it could lead outside the listed folder): \"" + Printable(Name) + "\"";
  ThreadLog(Line);
  if (RunLogOpen()) (void)RunLog().WriteLn(Line);
  return false;
}

void TdmSyncFTP_Base::CopyListItems(TFTPList& Parsed, bool Append, const WideString& BasePath,
                                    const std::string& Prefix) {
  if (!Listing) Listing = std::make_unique<TIdFTPListItems>();
  // A prefix counts only when appending; a fresh listing keeps the names as the parser gave them.
  const bool Prefixed = Append && !Prefix.empty();
  if (!Parsed.MissedFolders.empty()) {
    std::vector<TListingFolder>& Folders = Listing->Folders();
    // Takes each folder by value because the path is edited here. With Prefix "a", "./b" becomes
    // "a/b"; without a prefix the "./" stays and ListFolderTree removes it later.
    for (std::string Folder : Parsed.MissedFolders) {
      if (Prefixed) {
        if (Folder.compare(0, 2, "./") == 0) Folder.erase(0, 2);
        Folder = JoinPath(Prefix, Folder, "/");
      }
      if (!StaysInside(Folder)) {
        ReportUnsafeName(Folder);
        continue;
      }
      // No message marks the folder as still to be listed, which is what the last loop of
      // ListFolderTree looks for.
      Folders.push_back({Folder, std::nullopt});
    }
    // Emptied so that copying the same parsed list again would not announce these folders twice.
    Parsed.MissedFolders.clear();
  }
  const std::string BasePathUtf8 = WideToUtf8(BasePath);
  for (TFTPListRec& Rec : Parsed.Items) {
    const std::string& Own = Rec.FileName;
    const std::string Last = LastStep(Own);
    // Tests the last step, so "sub/.." is dropped as well as "..". These entries are normal in a
    // listing and go without a report.
    if (Last == "." || Last == "..") continue;
    std::string Name = Prefixed ? JoinPath(Prefix, Own, "/") : Own;
    ThreadLog("Item " + Printable(Name) + ", size " + std::to_string(Rec.FileSize));
    // A "/" in a name shows that the server did list recursively. The test uses Own, not Name,
    // because a prefix puts a "/" into Name whatever the server did.
    if (RecursiveRequested && !RecursiveComplete && Own.find('/') != std::string::npos) {
      ThreadLog("Recursive listing detected in name " + Printable(Own));
      RecursiveComplete = true;
    }
    // Some servers list full paths. With base path "/home/u", "/home/u/docs/a.txt" loses 7 bytes
    // and then the slash, leaving "docs/a.txt". This must precede the check below, which refuses
    // absolute names; a name equal to the base path becomes empty and is refused there.
    if (RecursiveComplete && !BasePath.empty() && IsSameOrSubPathW(Utf8ToWide(Name), BasePath, false)) {
      ThreadLog("Stripping base path \"" + BasePathUtf8 + "\" from " + Printable(Name));
      Name.erase(0, std::min(Name.size(), BasePathUtf8.size()));
      if (!Name.empty() && Name[0] == '/') Name.erase(0, 1);
      ThreadLog("     -> Result: " + Printable(Name));
    }
    // A name of a plain listing never holds "/"; a hostile one must not
    // reach a folder outside the listed one.
    if (!StaysInside(Name) || (!RecursiveRequested && Own.find('/') != std::string::npos)) {
      ReportUnsafeName(Name);
      continue;
    }
    TIdFTPListItem Item;
    Item.Size = Rec.FileSize;
    Item.ModifiedDate = Rec.FileTime;
    Item.TimeExact = Rec.TimeExact;
    Item.FileName = std::move(Name);
    // A link target wins over the directory flag, so a link to a folder is not ditDirectory and
    // ListFolderTree does not descend into it.
    Item.ItemType = !Rec.LinkTarget.empty() ? ditSymbolicLink : Rec.Directory ? ditDirectory : ditFile;
    Listing->Items.push_back(std::move(Item));
  }
}

void TdmSyncFTP_Base::ParseListingText(const WideString& Text, const TListingOptions& Options) {
  std::string Stamp;
  // The time stamp only decorates the log line; if formatting it fails, the listing is processed
  // with an empty stamp.
  try {
    Stamp = FormatDateTime("c", NowLocal());
  } catch (const std::exception&) {
  }
  ThreadLog(Stamp + " FTP directory received:\n" + WideToUtf8(Text));
  const WideString BasePath = Options.BasePath.empty() ? Utf8ToWide(ListedFolder) : Options.BasePath;
  if (RecursiveRequested && Owner) DoStatus(u"Processing ", true);
  // A fresh listing drops the old entries together with the folder list, and forgets that an
  // earlier one was recursive.
  if (!Options.Append) {
    Listing.reset();
    RecursiveComplete = false;
  }
  if (!Listing) Listing = std::make_unique<TIdFTPListItems>();
  TFTPList Parser;
  Parser.Lines.SetText(WideToUtf8(Text));
  Parser.ParseLines(RecursiveRequested);
  CopyListItems(Parser, Options.Append, BasePath, Options.Prefix);
}

// Works in two passes: the listing itself, with a fall-back that calls this method for each
// subfolder, then the folders the recursive listing missed. Names end up relative to the folder
// that was current at the outermost call.
void TdmSyncFTP_Base::ListFolderTree(const std::string& Path, bool ListFlag, bool KeepMode, bool Append,
                                     int32_t Depth) {
  tSyncProfileRun* const Profile = GetProfile();
  int32_t Mode = Settings.ListCommand;
  if (!KeepMode) NonRecursiveListingMode(Mode);
  bool Recursive = false;
  const std::string Command = ListCommandOf(Mode, Recursive, Profile);
  RecursiveRequested = Recursive;
  ListedFolder = CurrentFolder;
  // When appending, the folder list may already hold entries of the calling level; the last loop
  // starts after them and handles only those added here.
  const size_t FirstFolder = Append && Listing && Listing->FolderList ? Listing->FolderList->size() : 0;
  if (!Append) {
    Listing.reset();
    RecursiveComplete = false;
  }
  ListingActive Active(Owner);

  try {
    // Raised before anything is sent, to force the plain listing on the upper levels. With
    // MinRecursionLevel 2, depths 0 and 1 are listed folder by folder and depth 2 is the first to
    // try the recursive command.
    if (RecursiveRequested && MinRecursionLevel > Depth) throw ENxFTPIncomplete("Not recursive yet");
    FTPList(Path, ListFlag, Append, {}, Command);
  } catch (const ENxFTPIncomplete&) {
    int32_t Plain = Mode;
    NonRecursiveListingMode(Plain);
    // The mode was already a plain one, so there is no other command to fall back on and the
    // failure goes to the caller.
    if (Plain == Mode) throw;
    bool Unused = false;
    const std::string PlainCommand = ListCommandOf(Plain, Unused, Profile);
    RecursiveRequested = false;
    const int32_t First = Listing ? Listing->Count() : 0;
    FTPList(Path, ListFlag, Append, {}, PlainCommand);
    const std::string Here = FTPCurrentDir();
    const int32_t Last = Listing ? Listing->Count() : 0;
    ThreadLog("Items from " + std::to_string(First) + " to " + std::to_string(Last - 1));
    // The names are copied out first because the nested calls add to Listing->Items, which can
    // move its elements and leave references dangling.
    std::vector<std::pair<int32_t, std::string>> Subfolders;
    for (int32_t I = First; I < Last; ++I) {
      const TIdFTPListItem& Item = Listing->Items[static_cast<size_t>(I)];
      if (Item.ItemType != ditDirectory || Item.FileName == "." || Item.FileName == "..") continue;
      ThreadLog("Subfolder to list: " + std::to_string(I) + ". " + Item.FileName);
      Subfolders.emplace_back(I, Item.FileName);
    }
    for (const auto& [Index, Name] : Subfolders) {
      const std::string Where = std::to_string(Index) + ". " + Name + " in " + ListedFolder;
      ThreadLog("Trying to list: " + Where);
      try {
        FTPChangeDir(Name);
        DoStatus(u"Listing " + Utf8ToWide(CurrentFolder), false);
        RecursiveRequested = true;
        // The nested call sets ListedFolder to the subfolder; it is put back on success and on
        // failure, as the messages and paths of this level are built from it.
        const std::string SavedListed = ListedFolder;
        const int32_t Before = Listing ? Listing->Count() : 0;
        try {
          ListFolderTree(Path, ListFlag, KeepMode, true, Depth + 1);
          // Each level puts its own folder in front of the entries its nested call added. A file
          // "f" in "a/b" becomes "b/f" one level up and "a/b/f" at the top.
          for (int32_t I = Before; Listing && I < Listing->Count(); ++I) {
            std::string& FileName = Listing->Items[static_cast<size_t>(I)].FileName;
            FileName = JoinPath(Name, FileName, "/");
          }
        } catch (...) {
          ListedFolder = SavedListed;
          throw;
        }
        ListedFolder = SavedListed;
        // The listing now holds the contents of a subfolder, so ListingIsRecursive has to answer
        // true.
        RecursiveComplete = true;
      } catch (const std::exception& E) {
        ThreadLog("Cannot list subfolder " + Where + ", incremental=" + (Append ? "TRUE" : "FALSE"));
        ThreadLog(std::string("Exception ") + E.what());
        if (!Listing) Listing = std::make_unique<TIdFTPListItems>();
        // A subfolder that fails is recorded with its reason, and its siblings are still listed.
        Listing->Folders().push_back({NormalizePath(JoinPath(Here, Name, "/"), '/'), FirstBytes(E.what(), 255)});
      }
      // The subfolder names are relative to Here, so the next change of folder needs this return.
      // It stands outside the try: if it fails, the whole listing fails.
      FTPChangeDir(Here);
      if (Canceled(Profile)) break;
    }
  }

  if (!Listing || !Listing->FolderList || Canceled(Profile)) return;
  const std::string Here = FTPCurrentDir();
  // The size is read anew on each round because FTPList may announce further missed folders, which
  // this loop then lists too. Elements are reached by index, since such growth can move them.
  for (size_t I = FirstFolder; I < Listing->FolderList->size(); ++I) {
    std::string Folder = (*Listing->FolderList)[I].Path;
    // Skips folders listed since (empty path) and those already recorded as failed.
    if (Folder.empty() || (*Listing->FolderList)[I].Message) continue;
    if (Folder.compare(0, 2, "./") == 0) Folder.erase(0, 2);
    // Needed for a path such as ".//a", which is "/a" once "./" is gone and would otherwise be
    // taken as absolute.
    if (!Folder.empty() && Folder[0] == '/') Folder.erase(0, 1);
    (*Listing->FolderList)[I].Path = Folder;
    ThreadLog("Trying to list missed subfolder " + Folder + " in " + Here);
    try {
      FTPChangeDir(Folder);
      DoStatus(u"Listing " + Utf8ToWide(CurrentFolder), false);
      // Appends with Folder as prefix, so the entries come out relative to the listed folder, not
      // to the subfolder.
      FTPList(Path, ListFlag, true, Folder, Command);
      (*Listing->FolderList)[I].Path.clear();
    } catch (const std::exception& E) {
      ThreadLog("Cannot list missed subfolder " + Folder + " in " + Here);
      ThreadLog(std::string("Exception ") + E.what());
      TListingFolder& Element = (*Listing->FolderList)[I];
      Element.Message = FirstBytes(E.what(), 255);
      Element.Path = NormalizePath(JoinPath(ListedFolder, Folder, "/"), '/');
    }
    FTPChangeDir(Here);
    if (Canceled(Profile)) break;
  }
}
