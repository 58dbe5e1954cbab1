// tNxRemoteListingTraverse: a folder traverser that serves one side's folder
// listings from a downloaded listing file ("Tarv.listing.$$$." + a
// three-digit part number), part by part, and hands everything else to the
// side's real traverser. Also EPrepException, the error that ends a
// preparation.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "filesystem/NxFolderTraverse.h"
#include "foundation/NxExceptionReport.h"
#include "platform/WideString.h"

// The exception that ends a preparation; its message is for the user and the
// run log.
class EPrepException : public SoftException {
 public:
  using SoftException::SoftException;
};

// The run's detailed-logging switch: the traverser writes its detail lines
// to the thread's own log only while it is on. The preparation sets it when
// the run's log starts. Off by default.
extern std::atomic<bool> DetailedLoggingOn;

class TListingReader;
class tNxRemoteListingTraverse;

// Loads the next part of the listing (part number counted up) into a local
// file and makes Traverser read it with ReopenListing; false when the part
// cannot be loaded. Installed by the preparation.
using TSwitchToNextListingPart =
    std::function<bool(tNxRemoteListingTraverse& Traverser, tNxFolderTraverse* Wrapped, bool IsRight)>;

// The listing file, UTF-8 lines:
//   "VER":<version>        first line of every part (names escaped from 1.3)
//   "SEP":/                 optional: the far side's separator is "/", else
//                           "\" in folder paths means "/"
//   "DIR":<folder>          starts a folder, relative to the base, from "/"
//   <name> / <data line>    one entry: A:<8 hex>S:<16 hex>M:<16 hex>
//   "ERR":<code>            the far side failed to list an item or folder
//   :::PARTEND / :::END     the part / the listing ends
// Escapes: FF b is the byte b-32 (b 32..254), FF FF is FF.
//
// The listing comes from another machine: a name with "/" or NUL, a name or
// folder component "." or "..", a bad escape and a data line that does not
// parse are reported to the run log and the entry (or the folder's entries)
// skipped, so that no listed path leaves the base folder.
//
// Folders are normally asked for in file order; a folder passed over on the
// way to a later one keeps its lines in memory and is served from there once.
// A "folder/*" listing below BaseFolder is served from the file; other masks,
// other paths and requests after the end go to the wrapped traverser.
// Results: 0 an entry, 18 end of the folder, 3 folder not found, another
// value an error line: its code, or 5 when the code is unreadable or would
// read as one of those results or as "not found" (0, 2, 3, 18, 123), so that
// an error line never passes for an entry or the end of a folder; the far
// side's own code and the folder are in LastErrorText. Every other operation goes to the wrapped
// traverser (tNxWrappingFolderTraverse). Used by one thread at a time.
class tNxRemoteListingTraverse : public tNxWrappingFolderTraverse {
 public:
  // Opens ListingFileName (OpenAndReadBeginningOfFile; its EPrepException
  // passes). Wrapped is owned until UnwrapListingTraverser hands it back and
  // may be nullptr. NextPart may be empty (a part end then ends the listing
  // of the folder, and FindFirst raises).
  tNxRemoteListingTraverse(const WideString& ListingFileName, std::unique_ptr<tNxFolderTraverse> Wrapped,
                           const WideString& BaseFolder, TSwitchToNextListingPart NextPart, bool IsRight,
                           bool ContinueAcrossParts);
  // Closes the file and deletes it unless KeepListingFile is set.
  ~tNxRemoteListingTraverse() override;

  // Keep the downloaded listing file (the program's "/LOGLIST" switch; the
  // preparation sets it).
  bool KeepListingFile = false;
  // The version of the listing (1.2 when its first line gives none).
  double ListingVersion = 1.2;

  // Closes the file and reads FileName from its beginning; the folders kept
  // in memory survive. Raises EPrepException for a bad first line.
  bool ReopenListing(const WideString& FileName);
  // When T is a remote-listing traverser with a wrapped traverser, frees T
  // and returns the wrapped one; otherwise returns T.
  static std::unique_ptr<tNxFolderTraverse> UnwrapListingTraverser(std::unique_ptr<tNxFolderTraverse> T);

  const WideString& ListingFileName() const { return listingFileName_; }

  int32_t FindFirst(const WideString& Path, uint32_t AttrMask, PDirType& Entry, bool Flag1 = false,
                    bool Flag2 = false, bool Flag3 = false, int32_t Value = 0, int32_t Number = 0) override;
  int32_t FindNext(PDirType& Entry) override;

 private:
  struct TCachedFolder {
    WideString Folder;
    std::vector<std::string> Lines;
  };

  bool OpenAndReadBeginningOfFile();
  // One line of the file; false at its end or on a read error (logged with
  // Step).
  bool ReadFileLine(std::string& Line, const char* Step);
  bool AtEnd(const char* Step);
  // The file ended: raises EPrepException "Remote listing is incomplete"
  // (logged) unless the last line read was a part or listing end, so that
  // a cut-off answer never passes for a complete folder.
  void FailWhenTruncated();
  // The next line of the folder being served (memory or file); false at the
  // folder's end, a part end or the listing's end.
  bool ReadLine(std::string& Line);
  // Sets the current folder from a "DIR" line; other lines change nothing.
  void ParseFolderLine(const std::string& Line);
  // Moves past the current folder, keeping its lines in FolderCache.
  bool SkipDir();
  bool SwitchToNextPart();
  // Whether two relative folders are the same in the name mode.
  static bool SameFolder(const WideString& A, const WideString& B);
  // Unescapes a name or folder of version 1.3 and later; false for a bad
  // escape.
  bool Unescape(const std::string& In, std::string& Out) const;
  void DetailLog(const std::string& Text) const;

  WideString listingFileName_;
  TSwitchToNextListingPart nextPart_;
  bool isRight_ = false;
  bool continueAcrossParts_ = false;
  std::unique_ptr<TListingReader> listing_;
  WideString baseFolderPath_;
  WideString requestedFolder_;
  WideString currentListingFolder_;
  std::vector<TCachedFolder> folderCache_;
  int32_t cacheIndex_ = -1;     // the FolderCache item being served; -1 for the file
  size_t cachedLineIndex_ = 0;
  bool backslashSeparator_ = false;
  bool partEndReached_ = false;
  bool endReached_ = false;
  std::string lastLine_;        // the last line read from the file
  std::string pushedBack_;      // a line read ahead and given back
  bool hasPushedBack_ = false;
};
