// Links reproduced rather than copied: a symbolic link made again at the
// destination (CopySymlink) and a destination file made a hard link to a
// member of its group that is already there (ProcessHardLink). Both make the
// new name under a working name beside it and rename it into place.
#include <functional>
#include <string>
#include <vector>

#include "engine/run/SyncProfileRunClass.h"
#include "filesystem/MacintoshFile.h"
#include "filesystem/SyncFileStuff_displaypaths.h"
#include "filesystem/SysUtilsW.h"
#include "foundation/NxAnsiStringUtils_fixed.h"
#include "foundation/NxUtils_filequeries.h"
#include "foundation/NxUtils_filetimes.h"
#include "foundation/NxUtils_folders.h"
#include "foundation/NxUtils_paths.h"
#include "foundation/NxUtils_tempfiles.h"
#include "platform/PosixFile.h"
#include "platform/PosixFs.h"
#include "platform/WinErrors.h"

namespace {

// Gives the new link Made the owner, group, extended attributes and times of the
// link Source (never following either). Best effort: a failure changes
// nothing else.
void CopyLinkMetadata(const std::string& Source, const std::string& Made) {
  PosixStat St;
  if (StatPath(Source, false, St) == 0) {
    PosixFd Item;
    if (OpenItem(Made, false, Item) == 0) (void)ChangeItemOwner(Item.Get(), St.st_uid, St.st_gid);
  }
  std::vector<std::string> Names;
  if (ListXattrs(Source, false, Names) == 0) {
    for (const std::string& Name : Names) {
      std::string Value;
      if (GetXattr(Source, Name, false, Value) == 0) (void)SetXattr(Made, Name, Value, false);
    }
  }
  // The link's own times last: a rename keeps them.
  if (StatPath(Source, false, St) == 0) {
    const timespec Times[2] = {St.st_atim, St.st_mtim};
    (void)SetLinkTimes(Made, Times);
  }
}

}  // namespace

WideString WorkingNameIn(const WideString& Folder) {
  WideString Base = Folder;
  while (Base.size() > 1 && Base.back() == u'/') Base.pop_back();
  return Base + u"/" + Utf8ToWide(std::to_string(RandomNameNumber(2147483647))) + u".$$$";
}

int32_t PlaceUnderWorkingName(const std::string& Dest, const std::function<int(const std::string&)>& Make,
                              const std::function<void(const std::string&)>& Finish, bool Replace) {
  // The destination's own working name first: an item there that is no
  // folder is what a killed run left for this destination, and goes.
  std::string Working = WideToUtf8(WorkingNameFor(Utf8ToWide(Dest)));
  int Err = Make(Working);
  if (Err == EEXIST) {
    PosixStat St;
    if (StatPath(Working, false, St) == 0 && !S_ISDIR(St.st_mode) && RemoveFile(Working) == 0) Err = Make(Working);
  }
  const WideString Folder = ExtractFileDirW(Utf8ToWide(Dest));
  for (int Try = 0; Try < 100 && Err == EEXIST; ++Try) {
    Working = WideToUtf8(WorkingNameIn(Folder));
    Err = Make(Working);
  }
  if (Err == 0) {
    if (Finish) Finish(Working);
    Err = RenamePath(Working, Dest, !Replace);
    if (Err != 0) (void)RemoveFile(Working);
  }
  return Err;
}

int64_t tSyncProfileRun::CopySymlink(CopyPhaseState& /*State*/, const WideString& SourceLink,
                                     const WideString& DestPath, const WideString& DestFolder, bool DestExists,
                                     bool RightSide, int32_t& FoldersCreated) {
  const WideString Text = ReadSymbolicLink(SourceLink);
  const std::string Where = DisplayPathAnsi(SourceLink) + "\r\n to " + DisplayPathAnsi(DestPath) + " (" +
                            DisplayPathAnsi(DestFolder) + ")\r\nlink dest=";
  if (Text.empty()) {
    WriteRunLogLine("Error copying symlink (no link destination) from " + Where);
    return 3;
  }
  if (LogSecurityDetails) WriteRunLogLine("Copying symlink from " + Where + WideToUtf8(Text));
  (void)SyncMakeSurePathExists(DestFolder, FoldersCreated, RightSide, true);

  // The link is complete (owner, group, attributes) before it takes the
  // destination's name in one step, which replaces a file or link the plan
  // saw there, and nothing else.
  const std::string Source = WideToUtf8(SourceLink);
  const std::string LinkText = WideToUtf8(Text);
  const int Err = PlaceUnderWorkingName(
      WideToUtf8(DestPath), [&](const std::string& Working) { return MakeSymlink(LinkText, Working); },
      [&](const std::string& Working) { CopyLinkMetadata(Source, Working); }, DestExists);
  if (Err == 0) return 0;
  if (Err == EEXIST && !DestExists)
    WriteRunLogLine("Symlink not copied: an item appeared at " + DisplayPathAnsi(DestPath) +
                    " meanwhile and was left as it is.");
  WriteRunLogLine("Unix error " + std::to_string(Err) + " copying the symlink.");
  return Err > 0 ? ErrnoToWinError(Err) : 5;
}

bool tSyncProfileRun::ProcessHardLink(const WideString& /*Source*/, const WideString& Dest, bool DestExists,
                                      bool ToLeft, TFileListEntry& Entry) {
  SetCheckPoint("HL");
  // The group of the entry on the source side.
  const auto& Groups = ToLeft ? RightHardLinks : LeftHardLinks;
  auto Found = Groups.end();
  for (auto It = Groups.begin(); It != Groups.end(); ++It)
    if (It->second == &Entry) {
      Found = It;
      break;
    }
  if (Found == Groups.end()) return false;
  const auto Members = Groups.equal_range(Found->first);

  TimingLogLine(" Preparing for hard link: waiting for previous copying");
  SetCheckPoint("HL1");
  // A member still being written by a copier is no link target yet, nor is
  // one whose copy has finished but whose result the run has not taken:
  // until then the member does not count as copied, and the entry would be
  // copied as a file of its own.
  bool MemberBusy = false;
  for (TFileCopyClass* C : CopierSlots()) {
    if (!C->Entry || C->CopyingLeftToRight == ToLeft) continue;
    const uint8_t S = C->CopyState.load(std::memory_order_acquire);
    if (S == csNotStarted || S == csReady || S == csStopped) continue;
    for (auto It = Members.first; It != Members.second; ++It)
      if (It->second == C->Entry) MemberBusy = true;
  }
  if (MemberBusy) WaitForAllCopiers(false, false);
  // A member copied a moment ago may still wait for its final name.
  SettleDurableRenames();
  SetCheckPoint("HL2");
  TimingLogLine(" Preparing for hard link: checking inodes");

  const WideString DestBase = ToLeft ? Entry.GetBaseFolder() : Entry.GetOtherBaseFolder();
  tNxFolderTraverse* DestTraverser = ToLeft ? LeftTraverser.get() : RightTraverser.get();
  const WideString Delim(1, DestTraverser ? DestTraverser->PathDelimiter() : u'/');
  for (auto It = Members.first; It != Members.second; ++It) {
    SetCheckPoint("HL3");
    TFileListEntry& Member = *It->second;
    if (&Member == &Entry) continue;
    SetCheckPoint("HL4");
    if (Member.Action != cmNot && Member.Action != cmUndetermined && Member.PerformedAction != Member.Action)
      continue;
    SetCheckPoint("HL5");
    const WideString MemberPath = JoinPathW(DestBase, Member.GetRelativePathName(true), Delim);
    int64_t MemberTime = 0;
    const int64_t MemberSize = GetFileSizeW(MemberPath, &MemberTime);
    // The member's destination file must have the source's size and time
    // (they stand on the entry's source side).
    if (MemberSize < 0 || !EntryMatchesSizeAndTime(Entry, MemberTime, ToLeft, MemberSize)) continue;
    SetCheckPoint("HL6");
    TimingLogLine(" Setting hard link");
    SetCheckPoint("HL7");
    const std::string Existing = WideToUtf8(MemberPath);
    const int Err = PlaceUnderWorkingName(
        WideToUtf8(Dest), [&](const std::string& Working) { return LinkPath(Existing, Working); }, nullptr,
        DestExists);
    if (Err == 0) {
      WriteRunLogLine("Hard linked " + DisplayPathAnsi(Dest) + " to " + DisplayPathAnsi(MemberPath));
      return true;
    }
    WriteRunLogLine("Could not hard link " + DisplayPathAnsi(Dest) + " to " + DisplayPathAnsi(MemberPath) +
                    " error = " + std::to_string(Err));
    break;
  }
  TimingLogLine(" Hard link processing done");
  SetCheckPoint("HLX");
  return false;
}
