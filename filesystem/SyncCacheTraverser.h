// tNxCacheFolderTraverse: a folder traverser that lists one side of a
// profile from the profile's file-list database and hands every other
// request, and every listing the database cannot serve, to the traverser it
// wraps. Relies on the database base (FileListDatabase.h).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <set>

#include "filesystem/FileListDatabase.h"
#include "filesystem/NxFolderTraverse.h"
#include "filesystem/SyncFolderContents.h"
#include "platform/WideString.h"

// The run's debug-logging switch for the cache timing line; the preparation
// sets it from the profile's logging options. Off by default.
extern std::atomic<bool> CacheTimingLog;

// Used by one thread at a time; takes no lock of its own (each database call
// takes the database's). A listing served from the database uses the
// database's single children cursor from FindFirst to the last FindNext.
// The wrapper owns the wrapped traverser (tNxWrappingFolderTraverse) until
// GetUnderlyingTraverser hands it back; the database and the folder contents are only held.
//
// FindFirst decides per listing: a "folder/*" listing below BaseFolder is
// served from the database while the database holds something present on
// this side and CacheAllowed is set (ListedFromCache then true); everything
// else, including a mask with a name before its "*" and a path without a
// final "*", goes to the wrapped traverser. Results: 0 an entry, 18 no more,
// 3 the folder is not in the database (or no wrapped traverser).
class tNxCacheFolderTraverse : public tNxWrappingFolderTraverse {
 public:
  // Wrapped may be nullptr: requests then get the fixed answers of each
  // operation. CacheAllowed starts true.
  tNxCacheFolderTraverse(std::unique_ptr<tNxFolderTraverse> Wrapped, TFileListDatabase* Database,
                         TFolderContents* Contents, bool IsLeft);
  // Writes the timing line to the run log while it is open and
  // CacheTimingLog is on.
  ~tNxCacheFolderTraverse() override;

  // When T is a cache traverser with a wrapped traverser, frees T and
  // returns the wrapped one; otherwise returns T itself.
  static std::unique_ptr<tNxFolderTraverse> GetUnderlyingTraverser(std::unique_ptr<tNxFolderTraverse> T);

  TFolderContents* Contents() const { return contents_; }
  bool IsLeft() const { return isLeft_; }
  // The database's location number of this side; 0 until the first listing
  // with a database.
  int32_t VolIdx() const { return volIdx_; }
  // Milliseconds spent in the database's calls.
  int64_t GotoFolderTime = 0;
  int64_t ReadRecTime = 0;
  int64_t AlternatesTime = 0;
  int64_t NextFileTime = 0;

  // Forwarded; without a wrapped traverser looked up in the database (a
  // path present on this side that is not a folder).
  bool FileExists(const WideString& Path, bool AlsoFolders, int32_t Value) override;
  int32_t FindFirst(const WideString& Path, uint32_t AttrMask, PDirType& Entry, bool Flag1 = false,
                    bool Flag2 = false, bool Flag3 = false, int32_t Value = 0, int32_t Number = 0) override;
  int32_t FindNext(PDirType& Entry) override;
  // The wrapped traverser creates the folder; on success the folders are
  // recorded in the database for this side (without the last component
  // when Flag1 is set) when they lie in BaseFolder. False without a wrapped
  // traverser.
  bool MakeSureFolderExists(const WideString& Path, int32_t Value, bool Flag1, bool Flag2) override;

 private:
  // The one-time database checks and the side's location number.
  void DetermineVolume();
  // Fills Entry from the next database entry of the listing (or the next
  // alternate, or implied folder): 0, or 18 at the end.
  int32_t NextFromDatabase(DirType& Entry);
  // Path relative to the side's base folder ("/" + the rest), or false
  // when Path does not lie in it.
  bool RelativeToBase(const WideString& Path, WideString& Relative) const;
  // Whether two path beginnings are equal in the name mode: exact while
  // CaseSensitiveMode is on, upper-cased otherwise.
  static bool SameStart(const WideString& Path, const WideString& Start);

  TFileListDatabase* database_ = nullptr;
  TFolderContents* contents_ = nullptr;
  bool isLeft_ = false;
  bool sideMissing_ = false;
  int32_t volIdx_ = 0;
  WideString baseFolderPath_;
  WideString currentFolder_;  // relative, with "/" at both ends
  WideString handledFolder_;  // its form in the database's stored paths
  int32_t currentID_ = 0;
  int32_t alternateIndex_ = 0;
  std::unique_ptr<TElWideStrings> alternatesList_;
  WideString lastName_;
  std::set<WideString> listedFolders_;
  std::set<WideString> impliedFolders_;
  bool atFirstEntry_ = false;
  uint32_t lastAttributes_ = 0;
  bool databaseChecked_ = false;
  bool databaseUnusable_ = false;
};
