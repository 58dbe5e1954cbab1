// Conflict names (BuildConflictNames, ConflictUserName) and the copier's
// renaming of a conflicting source (TFileCopyClass::RenameConflictingFile).
#include "engine/copy/SyncFileCopy_conflict.h"

#include "engine/run/SyncProfileRunClass.h"
#include "engine/copy/SyncFileCopy.h"
#include "filesystem/SysUtilsW.h"
#include "foundation/NxGlobal.h"
#include "foundation/NxUtils_filetimes.h"
#include "foundation/NxUtils_winapi.h"
#include "platform/WinErrors.h"
#include <string>

#include "foundation/NxAnsiStringUtils_markup.h"
#include "foundation/NxMacControls_text.h"
#include "foundation/NxUtils_folders.h"
#include "foundation/NxUtils_paths.h"
#include "platform/Process.h"

namespace {

bool IsDigit(WideChar C) { return C >= u'0' && C <= u'9'; }

// "report-7" and "report-12" become "report"; "report-123" stays.
void StripCounter(WideString& Base) {
  // The length checks keep at least one character before the hyphen, so a base that is just "-7"
  // stays. One counter is cut per call: "report-1-2" becomes "report-1".
  const size_t N = Base.size();
  if (N >= 3 && Base[N - 2] == u'-' && IsDigit(Base[N - 1]))
    Base.resize(N - 2);
  else if (N >= 4 && Base[N - 3] == u'-' && IsDigit(Base[N - 2]) && IsDigit(Base[N - 1]))
    Base.resize(N - 3);
}

WideString Joined(const WideString& Folder, const WideString& Base, const WideString& Tag, const WideString& Ext) {
  return NormalizePathW(Folder + u"/" + Base + Tag + Ext);
}

}  // namespace

bool BuildConflictNames(WideString& SourcePath, WideString& DestPath, const TConflictNameOptions& Options,
                        const std::function<bool(const WideString& Dest, const WideString& Source)>& Taken) {
  // Kept normalized because Joined returns normalized paths, so the comparisons below set like
  // against like.
  const WideString OldSource = NormalizePathW(SourcePath), OldDest = NormalizePathW(DestPath);
  WideString DestFolder, DestBase, DestExt, SourceFolder, SourceBase, SourceExt;
  SplitFileNameW(DestPath, DestFolder, DestBase, DestExt);
  SplitFileNameW(SourcePath, SourceFolder, SourceBase, SourceExt);
  StripCounter(DestBase);
  StripCounter(SourceBase);

  // Each tag also lengthens both bases, so a second tag lands behind the first and a number behind
  // both: "report.txt" with user "ann" and number 1 gives "report-ann-1.txt". The source path
  // alone decides whether a tag is skipped, which keeps both sides in step.
  auto AddTag = [&](const WideString& Value) {
    const WideString Tag = u"-" + Value;
    if (SourcePath.find(Tag + SourceExt) != WideString::npos) return;
    SourcePath = Joined(SourceFolder, SourceBase, Tag, SourceExt);
    DestPath = Joined(DestFolder, DestBase, Tag, DestExt);
    SourceBase += Tag;
    DestBase += Tag;
  };
  if (Options.AddUser) AddTag(Options.User);
  if (Options.AddTime) AddTag(Options.TimeText);

  // The extensions grow too, so that a number added below goes before them: "report-1.txt$", not
  // "report.txt$-1".
  if (Options.AddDollar && (SourcePath.empty() || SourcePath.back() != u'$')) {
    SourceExt += u"$";
    DestExt += u"$";
    SourcePath += u"$";
    DestPath += u"$";
  }

  // A conflict name never equals the old name (no tag chosen, or every tag
  // already present): renaming onto itself would leave the file in the way
  // of the copy that follows.
  const bool Unchanged = NormalizePathW(SourcePath) == OldSource || NormalizePathW(DestPath) == OldDest;
  // Taken is asked here only if nothing else already demands a number.
  const bool WantNumber =
      Options.AddNumber || Unchanged || (Options.IfExistsAddNumber && Taken(DestPath, SourcePath));
  if (!WantNumber) return true;
  // With no options set, "report-1.txt" is cut to "report"; 1 would give back the old name, so 2
  // is the first number that can be accepted.
  for (int32_t N = 1; N <= kMaxConflictNumber; ++N) {
    const WideString Tag = u"-" + Utf8ToWide(std::to_string(N));
    DestPath = Joined(DestFolder, DestBase, Tag, DestExt);
    SourcePath = Joined(SourceFolder, SourceBase, Tag, SourceExt);
    if (SourcePath != OldSource && DestPath != OldDest && !Taken(DestPath, SourcePath)) return true;
  }
  return false;
}

WideString ConflictUserName() {
  std::string User = GetEnvironmentVar("USER");
  if (User.empty()) User = EffectiveUserName();
  return MakeValidFileNameW(Utf8ToWide(User), false);
}

// Works on the members SourcePath and DestPath themselves, so after success the rest of
// CentralCopy reads and writes under the new names. On false, CentralCopy takes the error code
// from GetLastError, so each failing path sets it first.
bool TFileCopyClass::RenameConflictingFile() {
  SetGlobalCheckPoint("MakDstCN");
  if ((SourceTraverser && SourceTraverser->IsRemote()) || (DestTraverser && DestTraverser->IsRemote()))
    throw ERunException("Renaming conflicting files not supported for FTP or other Internet Protocols.");
  const WideString OldSource = SourcePath;
  const bool SourceIsLeft = CopyingLeftToRight;

  TConflictNameOptions Options;
  Options.AddUser = Profile->ConflictsAddUser;
  Options.AddTime = Profile->ConflictsAddTime;
  Options.AddDollar = Profile->ConflictsAddDollar;
  Options.AddNumber = Profile->ConflictsAddNumber;
  Options.IfExistsAddNumber = Profile->ConflictsIfExistsAddNumber;
  if (Options.AddUser) Options.User = ConflictUserName();
  // CentralCopy reads the file's status only after this step, so SourceTime still holds the value
  // it had before the copy began.
  if (Options.AddTime) Options.TimeText = MakeValidFileNameW(Utf8ToWide(FileTimeToText(SourceTime, false, true)), false);
  // A name must be free on both sides: the rename needs it on the source's side, the copy on the
  // other.
  const bool Free = BuildConflictNames(SourcePath, DestPath, Options, [&](const WideString& Dest, const WideString& Source) {
    return Profile->PathExistsOnSide(Dest, !SourceIsLeft) || Profile->PathExistsOnSide(Source, SourceIsLeft);
  });
  FinalDestName = DestPath;
  if (!Free) {
    SetLastError(WinError::AlreadyExists);
    return false;
  }

  // Registered before the rename, so the item is in place when the monitor sees the old name
  // disappear.
  if (Profile->RealtimeMonitor && !Profile->RealtimeFolderMode && Profile->RealtimeMonitor->MonitorIsValid("C2"))
    IgnoreItemIndex4 = Profile->RealtimeMonitor->AddIgnoreItem(4, OldSource, !SourceIsLeft);

  int32_t Error = 0;
  const bool Renamed = RenameFileRetryRW(OldSource, SourcePath, Error);
  if (!Renamed) {
    SetLastError(Error);
    return false;
  }
  // CentralCopy clears PartialFileName in its reset, so the rename has to come after that.
  PartialFileName = SourcePath;
  DisplaySource = SourcePath;
  WriteRunLogLine("RENAME " + WideToUtf8(OldSource) + " to " + WideToUtf8(ExtractFileNameW(SourcePath)));
  return true;
}

// The release store comes second: a thread that reads the pending flag as false with acquire order
// also sees the matching failure flag. The event is set last, so a woken waiter finds both
// settled.
void TFileCopyClass::SettleConflictRename(bool Failed) {
  ConflictRenameFailed.store(Failed, std::memory_order_relaxed);
  ConflictRenamePending.store(false, std::memory_order_release);
  if (Profile) Profile->CopierFreeEvent.Set();
}
