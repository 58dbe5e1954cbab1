// Small run services: folder time stamps after a run, deferred status
// records, the error mark of a log line, the deletions, failed-files and
// message lists, store flags, time matches, the traverser look-through and
// the unattended delete-all permission.
#include <algorithm>
#include <exception>
#include <string>

#include "engine/profile/SideScheme.h"
#include "engine/run/SyncProfileRunClass.h"
#include "filesystem/SyncFileStuff_storednames.h"
#include "platform/PosixFs.h"
#include "platform/WinErrors.h"
#include "filesystem/MacintoshFile.h"
#include "filesystem/SyncFileStuff_filetimes.h"
#include "filesystem/SysUtilsW.h"
#include "foundation/NxGlobal.h"
#include "foundation/NxTranslate.h"
#include "foundation/NxUtils_errortexts.h"
#include "foundation/NxUtils_folders.h"
#include "foundation/NxUtils_paths.h"
#include "foundation/NxUtils_settings.h"

// Tells whether Path is Folder or lies below it. Without case sensitivity the library routine
// decides; otherwise the names are compared unit by unit, with "/" as the separator.
bool SameOrSubPathInNameMode(const WideString& Path, const WideString& Folder) {
  if (!CaseSensitiveMode) return IsSameOrSubPathW(Path, Folder, false);
  // An empty folder stands for the top, so every path lies within it.
  if (Folder.empty()) return true;
  WideString F = Folder;
  while (F.size() > 1 && F.back() == u'/') F.pop_back();
  if (Path.compare(0, F.size(), F) != 0) return false;
  // The unit after the prefix must be a separator, or "/a/bc" would pass as lying in "/a/b". The
  // root needs its own clause because its slash is already part of the prefix: in "/x" the next
  // unit is "x". The size test comes first and keeps the index within the path.
  return Path.size() == F.size() || Path[F.size()] == u'/' || F == u"/";
}

tNxFolderTraverse* UnwrapRemoteTraverser(tNxFolderTraverse* Traverser) {
  return tSyncProfilePrep::GetFTPTraverser(Traverser);
}

bool IsPSTFile(const WideString& Path) {
  // Asked per copied file: a name ending in four ASCII units is told without
  // building its extension (an extension of four units is those units).
  if (Path.size() >= 4) {
    const char16_t* End = Path.data() + Path.size() - 4;
    // Names with a non-ASCII unit among the last four go to the general comparison below, since
    // Lower only knows A to Z.
    if (End[0] < 0x80 && End[1] < 0x80 && End[2] < 0x80 && End[3] < 0x80) {
      const auto Lower = [](char16_t C) { return C >= u'A' && C <= u'Z' ? static_cast<char16_t>(C + 32) : C; };
      return End[0] == u'.' && Lower(End[1]) == u'p' && Lower(End[2]) == u's' && Lower(End[3]) == u't';
    }
  }
  return WideUpperCase(ExtractFileExtW(Path)) == u".PST";
}

// Builds the text that follows a log line whose file failed: nothing for code 0, otherwise a new
// line indented by 20 blanks with the reason. It reads no run state, so the caller passes in the
// message and whether the run was cancelled.
std::string ErrorMarkText(int32_t Code, const WideString& LastErrorMessage, bool Canceled) {
  // Negative codes are folded into one positive code before the zero test, and end in the default
  // case.
  if (Code < 0) Code = 32767;
  if (Code == 0) return {};
  auto Plain = [](WideString Text) {
    std::string S = WideToUtf8(Text);
    // The search restarts from the beginning after each removal, so a pair that only forms through
    // a removal goes too. The message stays on one line of the log.
    for (size_t P; (P = S.find("\r\n")) != std::string::npos;) S.erase(P, 2);
    return S;
  };
  std::string Mark = "\r\n" + std::string(20, ' ');
  switch (Code) {
    case 98: return Mark + "** ZIP ERROR: " + Plain(LastErrorMessage) + " **";
    case 99: {
      // A remote side's line names its own protocol, server and reason; a
      // failure without a side's line names no protocol it may not be.
      const std::string Text = Plain(LastErrorMessage);
      if (IsRemoteErrorLine(Text)) return Mark + "** " + Text + " **";
      return Mark + "** ERROR: " + (Text.empty() ? std::string("the failure gave no reason") : Text) + " **";
    }
    case 100: return Mark + "** ERROR: Read error **";
    case 101: return Mark + "** ERROR: dest. R/O, missing or full **";
    case 217:
      // Code 217 is shown as a cancellation only if the run really was cancelled; otherwise it is
      // reported as a plain error.
      if (Canceled) return Mark + "* " + WideToUtf8(txtOperationCanceled()) + " *";
      return Mark + "* ERROR 217 *";
    default: return Mark + "* ERROR " + std::to_string(Code) + LastErrorTextPrefixed(", ", Code);
  }
}

void tSyncProfileRun::WriteLineWithErrorMark(std::string Line, int32_t Code, const WideString* Message) {
  if (!RunLogOpen()) return;
  // Only code 217 needs the cancel state, so CheckCanceled isn't called for other codes.
  const bool Canceled = (Code == 217) && CheckCanceled(true, false);
  // One buffer: the line, its mark and its end.
  Line += ErrorMarkText(Code, Message ? *Message : LastErrorMessage, Canceled);
  // The line goes out in a single write, so its mark can't be separated from it by another write.
  Line += '\n';
  (void)RunLog().Write(Line);
}

void tSyncProfileRun::AddToDeletionsList(const WideString& Line) {
  const bool Actions = RecordActionLines && CopiedFilesList;
  // The same test as in the UTF-8 overload, made here first to spare the conversion when neither
  // list takes the line.
  if (!Actions && !(DeletionsListOn && DeletionsList)) return;
  AddToDeletionsList(WideToUtf8(Line));
}

void tSyncProfileRun::AddToDeletionsList(const std::string& Utf8Line) {
  const bool Actions = RecordActionLines && CopiedFilesList;
  if (!Actions && !(DeletionsListOn && DeletionsList)) return;
  // ActionListsLock also guards the moment when RunAndSummarize moves CopiedFilesList into the run
  // info.
  std::lock_guard<std::mutex> Guard(ActionListsLock);
  // The run's action lines (copies, moves, renames and deletions) for the
  // e-mail report.
  if (Actions) CopiedFilesList->TStringList::Add(Utf8Line);
  // The two lists are independent: one line can go to both. The qualified call picks the base
  // class's Add, which takes the UTF-8 text as it is.
  if (DeletionsListOn && DeletionsList) DeletionsList->TStringList::Add(Utf8Line);
}

void tSyncProfileRun::AddActionLine(const WideString& Line) {
  if (!RecordActionLines) return;
  std::lock_guard<std::mutex> Guard(ActionListsLock);
  // The pointer is tested under the lock because RunAndSummarize may have moved the list away; the
  // line is then dropped.
  if (CopiedFilesList) CopiedFilesList->Add(Line);
}

void tSyncProfileRun::AddToFailedFilesList(const WideString& Path) {
  try {
    if (!FailedFilesList) FailedFilesList = std::make_unique<TElWideStrings>();
    // A list holding just one empty line counts as empty; its line is overwritten so the report
    // doesn't start with a blank entry.
    if (FailedFilesList->Count() == 1 && FailedFilesList->Get(0).empty())
      FailedFilesList->Put(0, Path);
    else
      FailedFilesList->Add(Path);
  } catch (...) {
    // A failed-files list is a report; a failure to extend it is not the run's.
  }
}

// Hands the message to the three-argument overload first, then keeps the text in RunMessageList if
// Keep is set. The list is created with the first kept message.
void tSyncProfileRun::AddRunMessageEx(const WideString& Text, uint8_t Kind, bool Keep, int64_t Code) {
  AddRunMessageEx(Text, Kind, Code);
  if (!Keep) return;
  if (!RunMessageList) RunMessageList = std::make_unique<TElWideStrings>();
  RunMessageList->Add(Text);
}

// Sets bits in NameFlags and clears none, so flags the entry already carries survive.
void tSyncProfileRun::ApplyStoreFlags(TFileListEntry& Entry) {
  if (ZipFilesIndividually) Entry.NameFlags |= 0x10;
  if (EncryptionLevel == 1 || EncryptionLevel == 2) {
    // The encryption level sits in bits 8 and 9: level 1 gives 0x100, level 2 gives 0x200. Level 2
    // without individual zipping becomes 0x280, and 0x288 with FilenameEncoding.
    Entry.NameFlags |= static_cast<uint32_t>(EncryptionLevel) << 8;
    if (!ZipFilesIndividually) Entry.NameFlags |= 0x80;
  }
  if (FilenameEncoding) Entry.NameFlags |= 0x08;
}

bool tSyncProfileRun::TimesMatchForProfile(int64_t Time, const int64_t& FileTime, bool NoSeconds) const {
  // The plain comparison settles the common case; only differing times go through the profile's
  // tolerances. Seconds count here unless the profile or the caller excludes them.
  if (CompareFileTimes(Time, FileTime, !IgnoreSeconds && !NoSeconds) == 0) return true;
  return FileTimesMatchWithTolerance(Time, FileTime, IgnoreSmallTimeDifferences, MaxSecondsDiff, MaxExactHourDiff, 0,
                                     IgnoreExactHourDifferences);
}

bool tSyncProfileRun::EntryMatchesSizeAndTime(const TFileListEntry& Entry, const int64_t& FileTime, bool RightSide,
                                              int64_t Size) const {
  // The size must match exactly and is the cheaper test, so times are compared only for files of
  // equal size.
  if ((RightSide ? Entry.RightSize : Entry.LeftSize) != Size) return false;
  return TimesMatchForProfile(RightSide ? Entry.RightTime : Entry.LeftTime, FileTime,
                              (Entry.NameFlags & 0x8000) != 0);
}

bool tSyncProfileRun::AlternateSizeAndTimeMatch(const tDatabaseRec& Entry, const int64_t& FileTime, int32_t Slot,
                                                int64_t Size) const {
  // Slots count from 1 to kDBVolumeCount; anything else is answered with "no match" before it can
  // be used as an index.
  if (Slot < 1 || Slot > kDBVolumeCount) return false;
  const tDBFileRec& V = Entry.Vol(Slot);
  if (V.FileSize != Size) return false;
  return TimesMatchForProfile(V.FileTime, FileTime, (V.Flags & 0x8000) != 0);
}

// Answers the delete-all question for CheckDeletionSafety when nobody can be asked. Each test can
// only refuse; permission is what remains at the end.
bool tSyncProfileRun::UnattendedDeleteAllAllowed() {
  if (UnattendedDeleteMaxPercent < 100 || !UnattendedDeleteFiles) return false;
  const bool FoldersKeepThem =
      MoveDeletedFilesIntoFolder && DeletedFilesFolderUsableLeft && DeletedFilesFolderUsableRight;
  // The extra setting is needed unless deleted files are moved to a folder that is usable on both
  // sides. It must read exactly "YES".
  if (!FoldersKeepThem && ReadSettingsString("UnattendedDeleteAllIsOK_IfDelPercIs100", "Main") != "YES") return false;
  // A remote path on the side the files come from refuses permission; a remote destination alone
  // doesn't. In a two-way sync both sides are sources, so either one refuses.
  if (LeftToRight && IsRemotePath(LeftPath)) return false;
  if (RightToLeft && IsRemotePath(RightPath)) return false;
  return true;
}

void tSyncProfileRun::ApplyDeferredStats() {
  std::lock_guard<std::mutex> Guard(RunLock);
  if (DeferredStatList) {
    for (int32_t I = 0; I < DeferredStatList->Count(); ++I) {
      try {
        // DeferredStatList and DeferredStats belong together by index; a name without a record is
        // skipped.
        if (static_cast<size_t>(I) >= DeferredStats.size() || !DeferredStats[I]) continue;
        std::unique_ptr<tMacintoshFile> File = CreateLocalFile();
        File->FileName = DeferredStatList->Get(I);
        (void)File->ApplyFileStat(*DeferredStats[I], kApplyAll);
        DeferredStats[I].reset();
      } catch (const std::exception&) {
        // The next line follows.
      }
    }
  }
  // Both lists are dropped whatever the outcome, so each record is tried once and a failed one
  // isn't repeated.
  DeferredStatList.reset();
  DeferredStats.clear();
}

namespace {

// The folder's time stamps from Source: the destination folder is made when
// missing and gets the source folder's modification and access times.
void MatchFolderTimes(const WideString& Dest, const WideString& Source, int32_t& Created) {
  // If the destination folder can't be made, nothing is stamped. Created is passed on so that new
  // folders enter the caller's count.
  if (!MakeSurePathExists(Dest, Created)) return;
  std::unique_ptr<tMacintoshFile> From = CreateLocalFile();
  From->FileName = Source;
  std::unique_ptr<tNxFileStat> Stat = From->GetFileStat(true);
  if (!Stat) return;
  std::unique_ptr<tMacintoshFile> To = CreateLocalFile();
  To->FileName = Dest;
  (void)To->ApplyFileStat(*Stat, kApplyCatalog);
}

}  // namespace

// Handles one folder level of the flat compare list and calls itself for each subfolder. Index is
// shared by reference, so every level goes on where the deeper one stopped. The result says
// whether something changed at this level or below, which is what makes the parent folder's times
// worth adjusting.
bool tSyncProfileRun::AdjustFolderTimestampsStep(int32_t& Index, int32_t ParentIndex, int32_t Level) {
  bool Changed = false;
  TCompareList& List = *CompareList;
  while (Index < static_cast<int32_t>(List.size())) {
    if (CheckCanceled(true, false)) {
      // Moving the index to the end makes the outer levels stop as well, not just this one.
      Index = static_cast<int32_t>(List.size());
      return Changed;
    }
    TFileListEntry& E = *List[Index];
    if (E.ParentIndex != ParentIndex && E.FolderLevel > Level) {
      // The first entry of a subfolder: its folder entry is the one before.
      const int32_t FolderIndex = E.ParentIndex - 1;
      if (FolderIndex < 0 || FolderIndex >= static_cast<int32_t>(List.size())) {
        ++Index;
        continue;
      }
      // The subfolder is finished before its own folder is stamped, because work inside a folder
      // would change its times again. ParentIndex counts from 1, so value 5 means row 4.
      if (AdjustFolderTimestampsStep(Index, E.ParentIndex, E.FolderLevel)) {
        TFileListEntry& Folder = *List[FolderIndex];
        const WideString Rel = Folder.GetRelativePathName(true);
        const WideString LeftFolder = NormalizePathW(Folder.GetBaseFolder() + u"/" + Rel);
        const WideString RightFolder = NormalizePathW(Folder.GetOtherBaseFolder() + u"/" + Rel);
        // If both directions are on, the left folder is the model when it exists; the right one
        // serves only where the left is missing.
        if (LeftToRight && Folder.ExistsLeft()) {
          MatchFolderTimes(RightFolder, LeftFolder, Results->FoldersCreatedOnRight);
          Changed = true;
        } else if (RightToLeft && Folder.ExistsRight()) {
          MatchFolderTimes(LeftFolder, RightFolder, Results->FoldersCreatedOnLeft);
          Changed = true;
        }
      }
      // The index isn't advanced here: the call above has already consumed at least the
      // subfolder's first row.
      continue;
    }
    // A row of another branch ends this level without being consumed, so the caller can judge it.
    if (E.FolderLevel < Level || (E.ParentIndex != ParentIndex && E.FolderLevel <= Level)) return Changed;
    // A move counts by its planned action, other rows by what was actually performed. A mere
    // folder time adjustment doesn't count, or it would cause further adjustments above it.
    if (E.Action == cmMove ||
        (E.PerformedAction != cmNot && E.PerformedAction != cmUndetermined && E.PerformedAction != cmAdjustFolderTime))
      Changed = true;
    ++Index;
  }
  return Changed;
}

void tSyncProfileRun::AdjustFolderTimestamps() {
  // With zip packages the destination holds packages rather than the folders, unless they are
  // unpacked there.
  if (UseZIPPackages && !UseRemoteUnzipService) return;
  if (!CompareList) return;
  int32_t Index = 0;
  bool TopChanged = false;
  while (Index < static_cast<int32_t>(CompareList->size())) {
    const TFileListEntry& First = *(*CompareList)[Index];
    const int32_t Before = Index;
    if (AdjustFolderTimestampsStep(Index, First.ParentIndex, First.FolderLevel)) TopChanged = true;
    // Guarantees progress, so the loop ends even if a step consumes no row.
    if (Index == Before) ++Index;
  }
  // The base folders themselves, when the run changed what they hold.
  if (TopChanged && !CompareList->empty()) {
    const TFileListEntry& Any = *CompareList->front();
    const WideString Left = NormalizePathW(Any.GetBaseFolder());
    const WideString Right = NormalizePathW(Any.GetOtherBaseFolder());
    // Takes the place of the created-folder count, which isn't added to the results for the base
    // folders.
    int32_t Ignored = 0;
    if (IsRemotePath(Left) || IsRemotePath(Right)) return;
    if (LeftToRight)
      MatchFolderTimes(Right, Left, Ignored);
    else if (RightToLeft)
      MatchFolderTimes(Left, Right, Ignored);
  }
}
