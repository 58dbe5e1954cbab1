// tProfile's side of the preview's immediate commands: deleting and
// renaming one entry's files at once, and the entry's paths on disk. The
// plan follows, so that the run does not act on what is gone. Main thread.
#include <stdlib.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "filesystem/SyncFileStuff_displaypaths.h"
#include "foundation/Basics.h"
#include "foundation/NxUtils_paths.h"
#include "foundation/NxUtils_tempfiles.h"
#include "host/TarvProfile.h"
#include "platform/PosixFs.h"
#include "platform/WinErrors.h"

namespace {

// A name that stays inside its folder: not empty, no "/" or NUL, not "."
// or "..".
bool UsableName(const WideString& Name) {
  // The name is later joined to a folder path as plain text, so "a/b" or ".." would lead out of
  // that folder, while "..a" is an ordinary name and passes. A NUL would end the path early in the
  // C calls: "a", NUL, "b" would act on "a".
  return !Name.empty() && Name != u"." && Name != u".." && Name.find(u'/') == WideString::npos &&
         Name.find(u'\0') == WideString::npos;
}

}  // namespace

// FolderOnly asks for the folder an entry lies in. An entry that is itself a folder on that side
// ignores it and yields its own path. The right side is built from the stored name, since the two
// sides may be named differently.
WideString tProfile::PreviewEntryPath(const TFileListEntry& Entry, bool RightSide, bool FolderOnly) const {
  const bool OwnFolder = RightSide ? Entry.RightIsFolder() : Entry.LeftIsFolder();
  const WideString Base = RightSide ? Entry.GetOtherBaseFolder() : Entry.GetBaseFolder();
  if (FolderOnly && !OwnFolder) return NormalizePathW(Base + u"/" + Entry.GetFolder());
  const WideString Name = RightSide ? Entry.GetStoredName() : Entry.GetFileName(false);
  return NormalizePathW(Base + u"/" + Entry.GetFolder() + u"/" + Name);
}

// The entry no longer stands for its file on one side: it leaves the plan.
void tProfile::DropPreviewSide(TFileListEntry& Entry, bool RightSide) {
  // The count is taken back while the entry still has its old flags and action; after the changes
  // below it would be counted as something else.
  CountPreviewEntry(Entry, false, -1);
  if (RightSide)
    Entry.SetExistsRight(false);
  else
    Entry.SetExistsLeft(false);
  Entry.SetRemark(WideString());
  // The default goes too, so the entry has no action left to fall back to, even if the file on the
  // other side still exists.
  Entry.Action = Entry.DefaultAction = cmNot;
}

bool tProfile::DeletePreviewEntryNow(TFileListEntry& Entry, bool RightSide) {
  if (!(RightSide ? Entry.ExistsRight() : Entry.ExistsLeft())) return false;
  int32_t Folders = 0, Versions = 0, Files = 0;
  int64_t Time = RightSide ? Entry.RightTime : Entry.LeftTime;
  bool Deleted = false;
  const int64_t Result = DeleteFileOnSide(PreviewEntryPath(Entry, RightSide, false),
                                          RightSide ? Entry.GetOtherBaseFolder() : Entry.GetBaseFolder(), Folders,
                                          Versions, Files, true, false, RecycleDeletedFiles, false, Time, RightSide,
                                          false, false, RightSide ? Entry.SplitZipParts : 0, Deleted,
                                          RightSide ? RightTraverser.get() : LeftTraverser.get());
  // A zero result alone is not enough: with Deleted still false the entry keeps its place in the
  // plan.
  if (Result != 0 || !Deleted) return false;
  DropPreviewSide(Entry, RightSide);
  return true;
}

// Returns how many sides were renamed, 0 to 2. RemoteMet is only ever set here, so the caller must
// clear it first. When both sides fail, Error holds the right side's text.
int32_t tProfile::RenamePreviewEntryNow(TFileListEntry& Entry, bool Left, bool Right, const WideString& NewName,
                                        bool& RemoteMet, WideString& Error) {
  if (!UsableName(NewName)) {
    Error = u"\"" + NewName + u"\" cannot be a file name.";
    return 0;
  }
  const auto Rename = [&](bool RightSide) {
    const WideString Base = RightSide ? Entry.GetOtherBaseFolder() : Entry.GetBaseFolder();
    if (IsRemotePath(Base)) {
      RemoteMet = true;
      return false;
    }
    const WideString To = NormalizePathW(Base + u"/" + Entry.GetFolder() + u"/" + NewName);
    // An existing file of the new name is never replaced.
    const int Err = RenamePath(WideToUtf8(PreviewEntryPath(Entry, RightSide, false)), WideToUtf8(To), true);
    if (Err != 0) Error = Utf8ToWide(ErrnoText(Err));
    return Err == 0;
  };
  // Both renames run before the entry takes the new name, because PreviewEntryPath builds the
  // source path from the names it still holds. A failure on the left does not stop the right.
  const bool LeftDone = Left && Rename(false);
  const bool RightDone = Right && Rename(true);
  const auto TakeName = [&] {
    Entry.SetFileName(NewName);
    if (RightDone) Entry.SetStoredName(WideString(), false);
  };
  // An entry has to describe both of its files. If "a" became "b" on the left but stayed "a" on
  // the right, the entry keeps "a" for the right file and loses its left side. With no file on the
  // other side it simply takes the new name.
  if (LeftDone && RightDone)
    TakeName();
  else if (LeftDone && Entry.ExistsRight())
    DropPreviewSide(Entry, false);  // it stands for the right file only now
  else if (RightDone && Entry.ExistsLeft())
    DropPreviewSide(Entry, true);
  else if (LeftDone || RightDone)
    TakeName();
  return (LeftDone ? 1 : 0) + (RightDone ? 1 : 0);
}

WideString tProfile::PreviewBasePath(bool RightSide) const {
  WideString Path, Credentials;
  SplitURLCredentials(RightSide ? RightPath : LeftPath, Path, Credentials);
  return Path;
}

void tProfile::ChangePreviewBasePath(bool RightSide, const WideString& NewPath) {
  WideString Old, Credentials;
  SplitURLCredentials(RightSide ? RightPath : LeftPath, Old, Credentials);
  // NewPath comes without credentials, as PreviewBasePath shows it, so those of the old path are
  // put back in.
  const WideString Full = InsertURLCredentials(NewPath, Credentials);
  // This run's profile object only: nothing here is saved.
  (RightSide ? RightPath : LeftPath) = Full;
  (RightSide ? RunRightPath : RunLeftPath) = Full;
  (RightSide ? ExpandedRightBase : ExpandedLeftBase) = Full;
  const std::string Base = WideToUtf8(Full);
  if (CompareList) {
    for (auto& E : *CompareList) {
      if (RightSide)
        E->SetBaseFolders(E->GetBaseFolderAnsi(), Base);
      else
        E->SetBaseFolders(Base, E->GetOtherBaseFolderAnsi());
    }
  }
  const bool Remote = IsRemotePath(Full);
  bool& WasRemote = RightSide ? RightIsRemote : LeftIsRemote;
  if (Remote != WasRemote) {
    WasRemote = Remote;
    std::unique_ptr<tNxFolderTraverse>& T = RightSide ? RightTraverser : LeftTraverser;
    // The old traverser is gone before the new one is made. If that fails, the null pointer left
    // here is what FetchPreviewEntryForViewing tests for.
    T.reset();
    T = CreateTraverser(Full, RightSide ? RightToLeft : LeftToRight, RightSide ? LeftToRight : RightToLeft,
                        !RightSide, true);
  }
}

// Path goes in as the file's source and comes out as the local copy. On failure it is left
// unchanged.
bool tProfile::FetchPreviewEntryForViewing(const TFileListEntry& Entry, bool RightSide, WideString& Path) {
  tNxFolderTraverse* Side = (RightSide ? RightTraverser : LeftTraverser).get();
  if (Side == nullptr) return false;
  // One folder of this preview's own, made fresh (mode 0700) so that no
  // other user can put a file in the copy's place; removed with the preview.
  if (PreviewViewFolder.empty()) {
    std::string Template = WideToUtf8(GetTempFolderW(false));
    while (Template.size() > 1 && Template.back() == '/') Template.pop_back();
    // mkdtemp replaces the X characters in place, so Template holds the real folder name
    // afterwards.
    Template += "/corvelle-view-XXXXXX";
    if (::mkdtemp(Template.data()) == nullptr) return false;
    PreviewViewFolder = Utf8ToWide(Template);
  }
  WideString Name = RightSide ? Entry.GetStoredName() : Entry.GetFileName(false);
  if (!UsableName(Name)) return false;
  struct stat St;
  // lstat, unlike stat, also finds a symbolic link whose target is gone, so such a name counts as
  // taken.
  const auto Taken = [&] { return ::lstat(WideToUtf8(PreviewViewFolder + u"/" + Name).c_str(), &St) == 0; };
  // Viewing the same name again keeps the earlier copy: "a.txt" becomes "a1.txt", then "a11.txt".
  // The 1 goes before the last dot to keep the extension; a name without a dot, or with its only
  // dot in front such as ".profile", gets it at the end.
  while (Taken()) {
    const size_t Dot = Name.rfind(u'.');
    Name.insert(Dot == WideString::npos || Dot == 0 ? Name.size() : Dot, u"1");
  }
  const WideString Local = PreviewViewFolder + u"/" + Name;
  if (DownloadForChecksum(*Side, Path, Local) != 0) return false;
  Path = Local;
  return true;
}

void tProfile::RemovePreviewViewFolder() {
  if (PreviewViewFolder.empty()) return;
  std::error_code Ec;
  // With the error code passed in, a failed removal does not throw. Clearing the name lets the
  // next fetch make a new folder.
  std::filesystem::remove_all(WideToUtf8(PreviewViewFolder), Ec);
  PreviewViewFolder.clear();
}
