// The look at one entry just before a removal (LookAtEntry): the back-end's
// query about the entry where it has one, else the entry's place in a listing
// of its folder made afresh and kept for the other removals there.
#include <iterator>
#include <string>

#include "filesystem/SyncFileStuff_displaypaths.h"
#include "foundation/NxUtils_paths.h"
#include "foundation/NxUtils_urltext.h"
#include "remote/SyncFTPTraverser.h"
#include "remote/SyncFTPTraverser_internal.h"

using namespace ftptrav;

namespace {

using TLook = TRemoteTransferSide::TEntryLook;

// The back-end's flag for the listing it makes meanwhile, set for a scope.
struct TListingAfresh {
  explicit TListingAfresh(TdmSyncFTP_Base& InBackEnd) : BackEnd(InBackEnd) { BackEnd.ListAfresh = true; }
  ~TListingAfresh() { BackEnd.ListAfresh = false; }
  TdmSyncFTP_Base& BackEnd;
};

}  // namespace

const tNxFTPFolderTraverse::TFolderLook& tNxFTPFolderTraverse::RemovalLookListing(const WideString& Folder) {
  if (const auto Kept = RemovalLooks.find(Folder); Kept != RemovalLooks.end()) return Kept->second;
  TFolderLook Look;
  ++RemovalLookListings;
  PDirType Entry = nullptr;
  try {
    const TListingAfresh Afresh(*BackEnd);
    // The listing's own attempts (a second one after a failure that a retry
    // may mend) are the one layer of attempts: nothing above repeats it.
    Look.Code = FindFirst((Folder == u"/" ? WideString() : Folder) + u"/*", 0x3f, Entry, false, true, true, 2, 1);
    while (Look.Code == 0 && Entry != nullptr) {
      TLook Found;
      Found.Kind = TLook::Found;
      Found.Folder = (Entry->Attributes & faDirectory) != 0;
      Found.Size = Entry->Size;
      Found.Time = Entry->ModificationTime;
      Found.TimeKnown = (static_cast<uint64_t>(Entry->ModificationTime) >> 32) != 0;
      Found.Digest = Entry->MD5;
      Look.Entries[Entry->StoredName.empty() ? Entry->Name : Entry->StoredName] = Found;
      if (!Entry->StoredName.empty() && Entry->StoredName != Entry->Name) Look.Entries.emplace(Entry->Name, Found);
      Look.Code = FindNext(Entry);
    }
    // The end of the listing, an empty folder, or no folder: all found.
    if (Look.Code == 18 || Look.Code == 2 || Look.Code == 3) Look.Code = 0;
    if (Look.Code != 0) Look.Reason = LastErrorText.empty() ? "error " + std::to_string(Look.Code) : LastErrorText;
  } catch (const std::exception& E) {
    Look.Code = 59;
    Look.Reason = E.what();
  }
  FindClose(Entry);
  return RemovalLooks.emplace(Folder, std::move(Look)).first->second;
}

bool tNxFTPFolderTraverse::FolderGoneByLook(const WideString& Folder) {
  const size_t Slash = Folder.rfind(u'/');
  if (Slash == WideString::npos || Folder.size() <= 1) return false;
  const WideString Parent = Slash == 0 ? WideString(u"/") : Folder.substr(0, Slash);
  const TFolderLook& Listed = RemovalLookListing(Parent);
  if (Listed.Code != 0) return FolderGoneByLook(Parent);
  const auto Found = Listed.Entries.find(Folder.substr(Slash + 1));
  return Found == Listed.Entries.end() || !Found->second.Folder;
}

void tNxFTPFolderTraverse::ForgetRemovalLooks(const WideString& Folder) {
  for (auto It = RemovalLooks.begin(); It != RemovalLooks.end();)
    It = IsSameOrSubPathW(It->first, Folder, false) ? RemovalLooks.erase(It) : std::next(It);
}

TLook tNxFTPFolderTraverse::LookAtEntry(const WideString& Path, bool AsListed) {
  TLook Result;
  if (!BackEnd) {
    Result.Reason = "not connected";
    return Result;
  }
  const WideString Absolute = GetAbsoluteRemotePath(Path);
  const size_t Slash = Absolute.rfind(u'/');
  const WideString Folder = Slash == 0 || Slash == WideString::npos ? WideString(u"/") : Absolute.substr(0, Slash);
  const WideString Name = Slash == WideString::npos ? Absolute : Absolute.substr(Slash + 1);
  if (Name.empty()) {
    Result.Reason = "no file name in " + DisplayPathAnsi(Path);
    return Result;
  }
  // 1. The entry alone, where the back-end tells its time as well (a size
  // alone misses an edit of the same length, which a listing with times
  // shows). An answer that found it holds; one that did not (a missing
  // entry, a refusal that may mean one, a failure) is asked of the folder's
  // listing.
  const bool Direct =
      (BackEnd->CanGetFileInfo() || BackEnd->CanGetFileSizeAndTime()) && DirectSizeFailures <= DirectSizeAllowance;
  if (Direct && !AsListed && !VMSPathMode) {
    try {
      WideString Leaf = Absolute;
      ChangeDirIfPathContainsOne(Leaf, true);
      const std::string Encoded = EncodeRemoteName(Leaf);
      TDateTime Time = 0;
      bool IsFolder = false;
      const int64_t Size = BackEnd->CanGetFileInfo() ? BackEnd->GetFileInfo(Encoded, Time, IsFolder)
                                                     : BackEnd->GetFileSizeAndTime(Encoded, Time);
      if (IsFolder || Size >= 0) {
        Result.Kind = TLook::Found;
        Result.Folder = IsFolder;
        Result.Size = IsFolder ? 0 : Size;
        Result.Time = Time > 0 ? ListingTimeToFileTime(Time) : 0;
        Result.Digest = BackEnd->LastInfoDigest();
        Result.TimeKnown = Result.Time != 0;
        return Result;
      }
    } catch (const ENxFTPCanceled&) {
      Result.Reason = "the run was cancelled";
      return Result;
    } catch (const std::exception& E) {
      ThreadLog("The look before a removal asked the folder's listing for " + DisplayPathAnsi(Path) + ": " + E.what());
    }
  }
  // 2. The folder's look listing.
  const TFolderLook& Listed = RemovalLookListing(Folder);
  if (Listed.Code != 0) {
    // A folder that is gone holds nothing (its parent's listing tells:
    // servers word a missing folder each their own way).
    if (FolderGoneByLook(Folder)) Result.Kind = TLook::Missing;
    Result.Reason = Listed.Reason;
    return Result;
  }
  const auto Found = Listed.Entries.find(Name);
  if (Found == Listed.Entries.end()) {
    Result.Kind = TLook::Missing;
    return Result;
  }
  return Found->second;
}
