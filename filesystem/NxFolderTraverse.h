// The folder traverser: the one interface through which the preparation and
// the run list a side and change single items on it, with its default answers,
// and the local traverser over the wide-name file layer (SysUtilsW).
// Listed items arrive as DirType entries (SyncFileStuff_direntries).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "filesystem/SyncFileStuff_direntries.h"
#include "filesystem/SysUtilsW.h"
#include "platform/WideString.h"

// Raised by an operation that the traverser's class does not provide (for the
// local traverser: MakeSureFolderExists and GetRemoteMD5). A programming
// error, not an expected failure.
class EAbstractError : public std::logic_error {
 public:
  EAbstractError() : std::logic_error("Abstract Error") {}
};

// Outcome of Rename and Move, stored in one byte.
enum tRenameResult : uint8_t {
  rrOK = 0,            // done
  rrDestExists = 1,    // the target exists; nothing was replaced
  rrSourceLocked = 2,  // the source is in use or access was denied
  rrOtherError = 3,
};

// True while FindTopAccessibleFolder runs (set and cleared by the thread that
// runs it); the WebDAV back end reads it to keep quiet about redirections.
extern std::atomic<bool> ProbingParentFolders;

// The abstract traverser. Every field starts zero or empty. A traverser is
// used by one thread at a time and takes no locks. Query and listing failures
// are never thrown: they come back in results and in LastError (Windows-style
// codes: 2, 3, 5, 18 ...). Entries handed out by FindFirst/FindNext belong to
// the traverser until FindClose frees them; a caller that keeps one takes it
// over and sets its variable to nullptr before calling FindClose.
class tNxFolderTraverse {
 public:
  tNxFolderTraverse() = default;
  tNxFolderTraverse(const tNxFolderTraverse&) = delete;
  tNxFolderTraverse& operator=(const tNxFolderTraverse&) = delete;
  virtual ~tNxFolderTraverse() = default;

  int64_t LastError = 0;       // code of the last query or listing step; 0 success
  std::string LastErrorText;   // readable text of the last failed FolderExists
  // Remote sides: the server's attempts for this run were spent (the run
  // log names the wait that ended them); building the list again would only
  // repeat them.
  bool ServerGivenUp = false;
  // Remote sides: a listing failed in a way no further attempt within the
  // run mends (the server's final answer, a refusal); building the list
  // again would only repeat it.
  bool ListingFailedForGood = false;
  bool CacheAllowed = false;   // a listing may come from the file-list database
  WideString BaseFolder;       // the side's base folder
  bool ListedFromCache = false;  // the last listing came from the database
  uint32_t FoundAttributes = 0;  // 0x10 when FileExists found only a folder
  // Read every listed item's stored metadata with the listing, in one pass
  // over the folder (set where a profile compares or copies metadata). Off,
  // the local traverser leaves it for first use (DirType::MetadataState);
  // traversers whose listings carry all they have ignore it.
  bool ListMetadata = false;

  // Makes Path the folder that later relative paths start from. 0 or a
  // Windows code.
  virtual int32_t ChDir(const WideString& Path) = 0;
  // Whether Path is a folder; sets LastError, and LastErrorText when it is
  // not. Flag is for remote traversers.
  virtual bool FolderExists(const WideString& Path, bool Flag) = 0;
  // Whether Path is an item other than a folder. With AlsoFolders, a folder of
  // that name sets FoundAttributes to 0x10 (the answer stays false). Sets
  // LastError. Value is for remote traversers.
  virtual bool FileExists(const WideString& Path, bool AlsoFolders, int32_t Value) = 0;
  // Size in bytes; -1 when missing, -2 for a folder. Sets LastError.
  virtual int64_t GetFileSize(const WideString& Path, bool Flag, int32_t Level) = 0;
  // Starts a listing of Path ("folder/*" lists the folder's items; a path
  // without wildcards lists that one item). Entry is set to nullptr first;
  // on 0 it holds the first item (created here). Items with an attribute bit
  // outside AttrMask are left out. Sets LastError. The last five arguments
  // are for remote traversers.
  virtual int32_t FindFirst(const WideString& Path, uint32_t AttrMask, PDirType& Entry, bool Flag1 = false,
                            bool Flag2 = false, bool Flag3 = false, int32_t Value = 0, int32_t Number = 0) = 0;
  // The next item into Entry (created when nullptr): 0, 18 at the end, or
  // another code. Sets LastError.
  virtual int32_t FindNext(PDirType& Entry) = 0;
  // Ends the listing, frees Entry and sets it to nullptr.
  virtual void FindClose(PDirType& Entry) = 0;
  virtual bool NotifyBackEnd(const std::string& Text, bool Flag1, bool Flag2) { return true; }
  virtual bool NotifyBackEndValues(int32_t Value1, int32_t Value2, int32_t Value3) { return true; }
  // Releases a find handle (WideFindFirstFile's record); answers -1.
  virtual int32_t DisposeSearchData(TSearchRecW* Handle) = 0;
  // Two storage figures of a remote side; false and outputs untouched here.
  virtual bool GetStorageInfo(int64_t& Value1, int64_t& Value2) { return false; }
  virtual bool CanSetTimestamp(bool Strict) { return true; }
  virtual void Abort() {}
  virtual bool HasOptionalFeature1() { throw EAbstractError(); }
  virtual bool HasOptionalFeature2() { throw EAbstractError(); }
  virtual bool SupportsRename() { return HasOptionalFeature2(); }
  virtual bool SupportsFolders() { return true; }
  virtual WideChar PathDelimiter() { return u'/'; }
  virtual bool IsSpecialProtocol() { return false; }
  // True for a traverser of a remote side (its own connection to a server).
  virtual bool IsRemote() const { return false; }
  // The side keeps a server trash folder ("/dav/.Trash") that deletions may
  // be moved into.
  virtual bool HasServerTrash() { return false; }
  // Lets a remote traverser's connection go; errors are swallowed. Nothing
  // for a local traverser.
  virtual void Disconnect() {}
  // Creates the missing levels of Path.
  virtual bool MakeSureFolderExists(const WideString& Path, int32_t Value, bool Flag1, bool Flag2) {
    throw EAbstractError();
  }
  // Renames one item; a target that exists is never replaced.
  virtual tRenameResult Rename(const WideString& OldPath, const WideString& NewName) { throw EAbstractError(); }
  // Moves one item within the side; a target that exists is never replaced.
  virtual tRenameResult Move(const WideString& OldPath, const WideString& NewPath) { throw EAbstractError(); }
  // Copies one file within the side on its server, the old one staying (a
  // side whose uploads replace a file in place keeps an older version so);
  // a target that exists is never replaced. rrOtherError where the side
  // offers no such copy.
  virtual tRenameResult CopyWithin(const WideString& /*OldPath*/, const WideString& /*NewPath*/) {
    return rrOtherError;
  }
  virtual bool SupportsCopyWithin() { return false; }
  virtual bool SwitchToAlternateMode() { return false; }
  virtual bool SupportsRemoteMD5() { return false; }
  virtual TMD5 GetRemoteMD5(const WideString& Path) { throw EAbstractError(); }
  // A remote side's permission bits (07777) of the item Path, where its
  // server reports them; false where it reports none or the item cannot be
  // read (nothing is thrown). Local sides read the item's status instead.
  virtual bool ReadItemMode(const WideString& /*Path*/, uint32_t& /*Mode*/) { return false; }
  // Whether SetItemModeAndTime can work on this side (a server that takes
  // modes).
  virtual bool KeepsItemModes() { return false; }
  // Gives the item Path on a remote side the permission bits Mode (07777)
  // and, unless ModificationTime is 0, that modification time (a UTC file
  // time), in one request where the server takes both; false where the
  // side cannot (nothing is thrown).
  virtual bool SetItemModeAndTime(const WideString& /*Path*/, uint32_t /*Mode*/, int64_t /*ModificationTime*/) {
    return false;
  }
  // Deletes one file; Existed says whether it was there (false when the
  // deletion failed).
  virtual bool Delete(const WideString& Path, bool& Existed) { throw EAbstractError(); }
};

// The local traverser. It never changes the process's current folder: ChDir
// records a folder of its own, and a relative path given to any operation is
// taken from that folder (from the process's current folder while ChDir has
// not succeeded yet). One listing at a time: nested listings need one
// traverser each.
class tNxWindowsFolderTraverse : public tNxFolderTraverse {
 public:
  TSearchRecW SearchRec;  // the listing in progress

  tNxWindowsFolderTraverse();
  ~tNxWindowsFolderTraverse() override;

  // Asks for the folder listing that FindFirst(Path, AttrMask) would give to
  // be read ahead on threads of the traverser's own, so that the caller can
  // do other work (list the other side) meanwhile. Listings asked for later
  // are read first: a walk asks for a folder's subfolders last one first
  // before it enters them. A later FindFirst with the same path and mask (and
  // the same ListMetadata) hands out what was read: the same items in the
  // same order, and the same codes; listings asked for after that one are
  // dropped, since the walk has left them behind. Listings read and not yet
  // taken are bounded; the destructor drops them all. Only wildcard paths
  // ("folder/*") are read ahead; for any other path this does nothing.
  // A walk that enters the subfolders it finds gives SubfolderOrder, the
  // order in which it enters them (a comparison: negative, 0 or positive):
  // the listing once read then also asks for its subfolders' listings
  // ("folder/sub/*", same mask), and those for theirs, two levels deep, in
  // the walk's order, so that a walk finds them read when it gets there.
  // AllLevels asks for them at every level below, as far as the room for
  // listings read allows: for a walk held elsewhere a while first (the
  // other side listed by a server).
  using TNameOrder = int32_t (*)(const WideString&, const WideString&);
  void ListAhead(const WideString& Path, uint32_t AttrMask, TNameOrder SubfolderOrder = nullptr,
                 bool AllLevels = false);
  // Drops every listing read ahead or asked for: a walk that starts or ends
  // calls it, so that no listing read before outlives it.
  void DropListingsAhead();
  // Waits until every listing asked for has been read (or the listings read
  // fill the room for them): what was in the folders until then is what
  // FindFirst will hand out.
  void WaitForListingsAhead();
  // Tells that this traverser's side is the only one with folders to read
  // (the other side is empty): its readers ahead may then take the
  // processors the other side's would have had. Takes effect when the
  // first ListAhead starts them.
  void SetListsAlone(bool Alone) { ListsAlone_ = Alone; }
  // How many listings FindFirst handed out from what was read ahead.
  size_t ListingsTakenAhead = 0;
  // Takes the entries of listings the caller is done with (null ones are
  // skipped) and leaves Entries empty. While listings are read ahead, the
  // readers fill them again for the next listings, their names' memory
  // included, so that the walk and the readers do not free and allocate an
  // entry per item on different threads; the rest (and all of them when
  // nothing is read ahead) are freed here. Handed out again, an entry holds
  // what a new DirType holds.
  void RecycleEntries(std::vector<std::unique_ptr<DirType>>& Entries);

  // The folder must exist and be searchable by this process; answers 0 and
  // records it, or a Windows code (2 missing, 3 not a folder, 5 denied) that
  // also becomes the thread's last error; the recorded folder stays then.
  int32_t ChDir(const WideString& Path) override;
  // A missing folder sets LastError to 3 (or 5 when its parent cannot be
  // searched) and LastErrorText to its text.
  bool FolderExists(const WideString& Path, bool Flag) override;
  // Symbolic links are followed. A file that cannot be looked up (5) counts
  // as existing when it can be opened for reading. LastError: 0 when a file
  // was found, 2 when a folder stood in its place, else the lookup's code.
  bool FileExists(const WideString& Path, bool AlsoFolders, int32_t Value) override;
  // GetFileSizeW; a missing file at Level > 1 without Flag is opened to ask
  // its length. LastError: the single-entry search's code.
  int64_t GetFileSize(const WideString& Path, bool Flag, int32_t Level) override;
  int32_t FindFirst(const WideString& Path, uint32_t AttrMask, PDirType& Entry, bool Flag1 = false,
                    bool Flag2 = false, bool Flag3 = false, int32_t Value = 0, int32_t Number = 0) override;
  int32_t FindNext(PDirType& Entry) override;
  void FindClose(PDirType& Entry) override;
  int32_t DisposeSearchData(TSearchRecW* Handle) override;
  bool HasOptionalFeature1() override { return true; }
  bool HasOptionalFeature2() override { return true; }
  // A NewName without "/" stays in the old item's folder; with "/" it is the
  // whole target path. Classifies the failure: 183 rrDestExists; 5, 32 and 33
  // rrSourceLocked; anything else (17 across volumes, ...) rrOtherError.
  tRenameResult Rename(const WideString& OldPath, const WideString& NewName) override;
  tRenameResult Move(const WideString& OldPath, const WideString& NewPath) override;
  bool Delete(const WideString& Path, bool& Existed) override;

  // The folder ChDir recorded; empty before the first success.
  const WideString& CurrentFolder() const { return CurrentFolder_; }

 private:
  struct TAheadListing;
  class TAheadReader;

  WideString Resolve(const WideString& Path) const;
  // Entry (created when nullptr) made the record's current item.
  static void FillEntryFrom(const TSearchRecW& Rec, PDirType& Entry);
  // The listing read ahead for Path, AttrMask and the current ListMetadata
  // (waited for while it is being read); nullptr when there is none.
  std::unique_ptr<TAheadListing> TakeAhead(const WideString& Path, uint32_t AttrMask);
  int32_t ServeNext(PDirType& Entry);

  WideString CurrentFolder_;
  std::unique_ptr<TAheadReader> Reader_;     // started by the first ListAhead
  bool ListsAlone_ = false;                  // see SetListsAlone
  std::unique_ptr<TAheadListing> Serving_;   // the listing FindNext hands out
  size_t ServedCount_ = 0;
};

// ---- Wrapping traversers
// A traverser that serves some listings itself and hands every other request
// to the side's real traverser, which it owns until ReleaseWrapped hands it
// back. Without a wrapped traverser each forwarded operation gives the fixed
// answer in brackets.
class tNxWrappingFolderTraverse : public tNxFolderTraverse {
 public:
  explicit tNxWrappingFolderTraverse(std::unique_ptr<tNxFolderTraverse> Wrapped) : wrapped_(std::move(Wrapped)) {}

  tNxFolderTraverse* Wrapped() const { return wrapped_.get(); }
  // The wrapped traverser, handed over (nullptr when there is none).
  std::unique_ptr<tNxFolderTraverse> ReleaseWrapped() { return std::move(wrapped_); }

  int32_t ChDir(const WideString& Path) override;                            // 3
  bool FolderExists(const WideString& Path, bool Flag) override;             // false
  // Takes over the wrapped traverser's LastError and FoundAttributes. False
  // with LastError 2 without one.
  bool FileExists(const WideString& Path, bool AlsoFolders, int32_t Value) override;
  int64_t GetFileSize(const WideString& Path, bool Flag, int32_t Level) override;  // -1
  int32_t DisposeSearchData(TSearchRecW* Handle) override;  // -1
  bool CanSetTimestamp(bool Strict) override;               // false
  void Abort() override;
  bool HasOptionalFeature1() override;                      // false
  bool HasOptionalFeature2() override;                      // false
  bool SupportsRename() override;                           // false
  bool SupportsFolders() override;                          // true
  WideChar PathDelimiter() override;                        // '/'
  bool MakeSureFolderExists(const WideString& Path, int32_t Value, bool Flag1, bool Flag2) override;  // false
  bool SwitchToAlternateMode() override;                    // false
  bool SupportsRemoteMD5() override;                        // false
  TMD5 GetRemoteMD5(const WideString& Path) override;       // empty
  // Forwarded while the wrapped traverser serves the listing (Delegating);
  // otherwise frees Entry.
  void FindClose(PDirType& Entry) override;

 protected:
  // The wrapped traverser's listing operations, with LastError taken over:
  // 3, 3, and freeing Entry without one.
  int32_t WrappedFindFirst(const WideString& Path, uint32_t AttrMask, PDirType& Entry, bool Flag1, bool Flag2,
                           bool Flag3, int32_t Value, int32_t Number);
  int32_t WrappedFindNext(PDirType& Entry);
  void WrappedFindClose(PDirType& Entry);

  std::unique_ptr<tNxFolderTraverse> wrapped_;
  bool delegating_ = false;  // the current listing is the wrapped traverser's
};

// Climbs from StartPath towards the root while Traverser can enter each
// parent (ChDir), and answers in Folder the highest one reached in one
// unbroken climb (StartPath itself when the first parent fails). When
// RelativePath is given it is extended by the components climbed over
// ("\..\", "..\" and "\.." forms at its start are consumed instead).
// ProbingParentFolders is set for the duration, also when an exception
// passes.
void FindTopAccessibleFolder(tNxFolderTraverse& Traverser, WideString& Folder, const WideString& StartPath,
                             WideString* RelativePath = nullptr);
