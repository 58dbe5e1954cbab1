// The reference database at the end of a run: the folders the run created
// recorded as existing folders (RecordCreatedFolders), the records of items
// gone from both sides marked gone (ForgetItemsListedNowhere), then the database
// committed and closed with its trace and, when closing fails, the user told
// (CloseReferenceDatabase).
#include <string>
#include <string_view>

#include "engine/run/SyncProfileRunClass.h"
#include "filesystem/SysUtilsW.h"
#include "filesystem/UiServices.h"
#include "foundation/NxFormatSettings.h"
#include "foundation/NxGlobal.h"
#include "foundation/NxUtils_errortexts.h"
#include "foundation/NxUtils_paths.h"
#include "foundation/UserIO.h"

namespace {

// Base with exactly one trailing "/"; upper-cased outside the case-sensitive
// name mode.
WideString ComparableBase(const WideString& Base) {
  WideString B = Base;
  while (B.size() > 1 && B.back() == u'/') B.pop_back();
  if (B != u"/") B += u"/";
  return B;
}

bool StartsWithInNameMode(const WideString& Text, const WideString& Prefix) {
  if (Text.size() < Prefix.size()) return false;
  return SameNameInCaseMode(Text.substr(0, Prefix.size()), Prefix);
}

bool IsAscii(std::string_view Text) {
  for (const char C : Text)
    if (static_cast<unsigned char>(C) >= 0x80) return false;
  return true;
}

// True when NormalizePath(Path, '/') is Path itself: no run of slashes to
// collapse and no "/.." step to resolve.
bool IsNormalPath(std::string_view Path) {
  return Path.find("//") == std::string_view::npos && Path.find("/..") == std::string_view::npos;
}

// Adds the entry's path as the database stores it (UTF-8) to Listed; Folder
// := its wide form when asked for. A local path of ASCII names without a
// path offset is formed in bytes (in Scratch): the normalization of the bytes
// and that of the wide form agree there, and the round trip through the wide
// form changes nothing.
void AddListedPath(const tSyncDatabase& Db, bool NoOffset, const TFileListEntry& R, WideString* Folder,
                   std::string& Scratch, TStoredPathSet& Listed) {
  const std::string& Base = R.GetFolderAnsi();
  const std::string_view Raw = R.GetFileNameRaw();
  if (NoOffset && IsAscii(Base) && IsAscii(Raw)) {
    Scratch.assign(Base).append(1, '/').append(R.GetFileNameAnsi(false));
    if (!IsRemotePathA(Scratch)) {
      if (!IsNormalPath(Scratch)) Scratch = NormalizePath(Scratch, '/');
      if (Folder != nullptr) *Folder = Utf8ToWide(Scratch);
      Listed.Add(Scratch);
      return;
    }
  }
  const WideString Handled = Db.MakeHandledPath(NormalizePathW(R.GetFolder() + u"/" + R.GetFileName(false), u'/'));
  if (Folder != nullptr) *Folder = Handled;
  Listed.Add(WideToUtf8(Handled));
}

}  // namespace

void tSyncProfileRun::RecordCreatedFolders() {
  tSyncDatabase* const Db = ReferenceDatabase();
  if (Db == nullptr || !CreatedFolders) return;
  const WideString Left = ComparableBase(ExpandedLeftBase.empty() ? LeftPath : ExpandedLeftBase);
  const WideString Right = ComparableBase(ExpandedRightBase.empty() ? RightPath : ExpandedRightBase);
  for (int32_t I = 0; I < CreatedFolders->Count(); ++I) {
    const WideString Item = TrimW(CreatedFolders->Get(I));
    if (Item.empty()) continue;
    WideString Relative;
    if (StartsWithInNameMode(Item, Left))
      Relative = TrimW(Item.substr(Left.size() - 1));
    else if (StartsWithInNameMode(Item, Right))
      Relative = TrimW(Item.substr(Right.size() - 1));
    else
      continue;
    if (Relative.empty() || Relative == u"/") continue;
    try {
      // Finished: both sides have the folder's own mode now, which the
      // next run compares with.
      Db->UpdateFolderExists(Relative, false, AccessOfPath(Left.substr(0, Left.size() - 1) + Relative),
                             AccessOfPath(Right.substr(0, Right.size() - 1) + Relative));
    } catch (const std::exception& E) {
      ReportDatabaseException(E, false);
    }
  }
}

void tSyncProfileRun::ForgetItemsListedNowhere() {
  tSyncDatabase* const Db = ReferenceDatabase();
  // Only a complete two-way listing tells that an item is on neither side.
  if (Db == nullptr || !Db->IsOpen || !Lodestate || !LeftToRight || !RightToLeft || !CompareList) return;
  if (CancelRequest.load() != 0 || Canceled || PreviewCanceled || TraversalStopped || !NextPartStartPath.empty())
    return;
  if (Db->LeftVolIdx < 1 || Db->RightVolIdx < 1 || ListedNowhereForgotten) return;
  ListedNowhereForgotten = true;
  TFileListDatabase::TScopedLock Guard(*Db, "FgLN");
  // The folders whose every child the run listed (handled paths; "" is the
  // base folder): all of them in a complete run, only those it listed in a
  // partial real-time run, whose other items it has not seen.
  const bool Partial = PartialRealTimeRun;
  std::vector<WideString> Folders;
  if (Partial)
    Folders = FoldersListedWhole();
  else
    Folders.emplace_back();
  // A partial run adds no folder below: without one listed whole, no record
  // can be found listed nowhere.
  if (Folders.empty()) return;
  // The listed paths in one buffer, formed in one more.
  TStoredPathSet Listed;
  Listed.Reserve(CompareList->size(), CompareList->size() * 64);
  std::string Scratch;
  const bool NoOffset = (Db->UseRightOffset ? Db->RightPathOffset : Db->LeftPathOffset).empty();
  for (const auto& P : *CompareList) {
    const TFileListEntry& R = *P;
    const bool Traversed = !Partial && (R.LeftIsFolder() || R.RightIsFolder()) && Subfolders && !R.NotTraversed();
    WideString Folder;
    AddListedPath(*Db, NoOffset, R, Traversed ? &Folder : nullptr, Scratch, Listed);
    if (Traversed) Folders.push_back(std::move(Folder));
  }
  Listed.Seal();
  // A record that still says "there" for an item listed on neither side
  // would make a file that comes back under its name look unchanged on one
  // side, or deleted on the other.
  // The records below the listed folders are read in one pass, and only
  // those of items listed nowhere are read whole.
  try {
    for (const auto& [ID, Path] : Db->ChildEntryPathsOf(Folders, Listed)) {
      if (Path.empty()) continue;
      tDatabaseRec Rec;
      const WideString Wide = Utf8ToWide(Path);
      if (Db->ReadEntry(Wide, Rec, true) != ID) continue;
      bool Changed = false;
      for (tDBFileRec* V : {&Rec.Vol(Db->LeftVolIdx), &Rec.Vol(Db->RightVolIdx)})
        if ((V->Flags & (dbfExists | dbfDeleted)) != 0) {
          V->Flags &= ~(dbfExists | dbfDeleted);
          Changed = true;
        }
      if (Changed) (void)Db->UpdateRecord(Wide, ID, Rec, true);
    }
  } catch (const std::exception& E) {
    ReportDatabaseException(E, false);
  }
}

void tSyncProfileRun::CloseReferenceDatabase() {
  tSyncDatabase* const Db = ReferenceDatabase();
  if (Db == nullptr && !WantsDatabaseCloseStep()) return;
  TFProgress* const Progress = UsableProgressWindow();
  if (Progress != nullptr) {
    Progress->StartProgress(7, false, false, true);
    Progress->UpdateProgress(4);
  }
  if (Db != nullptr) {
    if (Progress != nullptr) Progress->SetCaptionW(u"Saving reference database...");
    std::string CountText;
    try {
      CountText = Db->GetEntryCountText();
    } catch (const std::exception&) {
      CountText = "? Entries";
    }
    if (RunStartTime == 0) RunStartTime = LastRun;
    const bool Cancelled = CancelRequest.load() != 0 || Canceled || PreviewCanceled || TraversalStopped;
    SetLastError(0);
    // Failures of the commit and of the close are reported by the database
    // (to the user as well outside unattended runs) and end as false; a
    // cancelled run's file is dated back, so the next run trusts it less.
    const bool Closed = Db->CloseDB(Cancelled, !Unattended, RunStartTime) && !Db->IsOpen;
    const std::string ErrorText = LastErrorTextEx("", "", 0, true);
    if (RunLogOpen()) {
      (void)RunLog().WriteLn();
      if (Closed)
        (void)RunLog().WriteLn("Reference database closed: " + Db->DatabaseFileName + " (" + CountText + ")");
      else
        (void)RunLog().WriteLn("Reference database CLOSE ERROR as " + Db->DatabaseFileName + " (Error: " +
                               ErrorText);
    }
    if (!Closed && !Unattended)
      (void)UserMessage("Reference database CLOSE ERROR as\n" + Db->DatabaseFileName + "\nError: " + ErrorText);
    if (Progress != nullptr) {
      Progress->UpdateProgress(5);
      Progress->UpdateProgress(7);
    }
  }
  if (Progress != nullptr) Progress->HideProgress(false);
}
