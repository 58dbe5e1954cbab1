// The remote back-end base class TdmSyncFTP_Base: the one interface every
// remote protocol implements, its default answers, the error family, the
// listing collection with its folder list, the listing assembly and
// recursive FTP listing, and the SSL server trust with the client
// certificate list (SyncFTP_BaseDM_listing.cpp, SyncFTP_BaseDM_ssl.cpp).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/profile/SyncProfileBaseClass_types.h"
#include "filesystem/SyncFileStuff_direntries.h"
#include "foundation/NxExceptionReport.h"
#include "foundation/TnTClasses.h"
#include "platform/WideString.h"
#include "remote/net/FailureKind.h"

class tNxFTPFolderTraverse;
class tSyncProfileRun;
class TFileCopyClass;
class TFTPList;
class TRunThread;

// ---------------------------------------------------------------------------
// The error family. Each failure carries its kind (TKindedFailure), set
// where it is raised; the attempts layer decides by the kind alone.

class ENxFTPError : public SoftException, public TKindedFailure {
 public:
  explicit ENxFTPError(const std::string& Text, TFailureKind K = TFailureKind::fkServerError)
      : SoftException(Text), TKindedFailure(K) {}
  // The server's reply code behind the failure; 0 when there was none (a
  // socket failure) or the back-end does not know it.
  int32_t ReplyCode = 0;
};
// The connection ended in the middle of an exchange.
class ENxFTPConnClosedGracefully : public ENxFTPError {
 public:
  explicit ENxFTPConnClosedGracefully(const std::string& Text, TFailureKind K = TFailureKind::fkConnectionLost) : ENxFTPError(Text, K) {}
};
class ENxFTPNotConnected : public ENxFTPError {
 public:
  explicit ENxFTPNotConnected(const std::string& Text, TFailureKind K = TFailureKind::fkConnectionLost) : ENxFTPError(Text, K) {}
};
class ENxFTPCanceled : public ENxFTPError {
 public:
  using ENxFTPError::ENxFTPError;
};
class ENxFTPIncomplete : public ENxFTPError {
 public:
  explicit ENxFTPIncomplete(const std::string& Text, TFailureKind K = TFailureKind::fkConnectionLost) : ENxFTPError(Text, K) {}
};
class ENxFTPProtocolReplyError : public ENxFTPError {
 public:
  using ENxFTPError::ENxFTPError;
};
class ENxFTPReadTimeout : public ENxFTPError {
 public:
  explicit ENxFTPReadTimeout(const std::string& Text, TFailureKind K = TFailureKind::fkNoAnswer) : ENxFTPError(Text, K) {}
};
class ENxFTPSocketError : public ENxFTPError {
 public:
  explicit ENxFTPSocketError(const std::string& Text, TFailureKind K = TFailureKind::fkConnectionLost) : ENxFTPError(Text, K) {}
};
class ENxFTPAllocationExceeded : public ENxFTPError {
 public:
  using ENxFTPError::ENxFTPError;
};
class ENxFTPFolderNotEmpty : public ENxFTPError {
 public:
  using ENxFTPError::ENxFTPError;
};
class ENxFTPAccessDenied : public ENxFTPError {
 public:
  using ENxFTPError::ENxFTPError;
};
class ENxFTPNoRedirection : public ENxFTPError {
 public:
  using ENxFTPError::ENxFTPError;
};
// A folder the server says does not exist (SFTP), or a path the back-end's
// own path cache does not know (document service).
class ENxFTPNotFound : public ENxFTPError {
 public:
  using ENxFTPError::ENxFTPError;
};
// A failure that no further attempt within the run can mend (a refused
// login or host key, a missing key or setting); Kind says which. The
// message is the line the run log and the result show.
class ENxFTPRefused : public ENxFTPError {
 public:
  ENxFTPRefused(TFailureKind K, const std::string& Text) : ENxFTPError(Text, K) {}
};
// A server whose TLS certificate was not trusted. Not of the remote error
// family: the TLS hooks pass it through every layer as it is.
class ETrustRefused : public SoftException, public TKindedFailure {
 public:
  explicit ETrustRefused(const std::string& Text)
      : SoftException(Text), TKindedFailure(TFailureKind::fkRefusedTrust) {}
};

// Raises the failure of an HTTP request of a back-end as ENxFTPError with
// Text: Status (the reply's status, 0 when none came) as ReplyCode, its
// kind from Status, or from the socket layer's SocketError when no reply
// came.
[[noreturn]] void RaiseHttpFailure(const std::string& Text, int32_t Status, int32_t SocketError);

// How every back-end names a folder the server says is not there, so that
// the run's result reads the same whatever the protocol.
inline std::string NoFolderOnServerText(const std::string& Folder) {
  return "there is no folder " + Folder + " on the server";
}

// How sure a back-end is that SetTimestamp will work.
enum TCanSetTimestamp { cstNotAtAll, cstNot, cstMight, cstProbably, cstDefinitely };

// ---------------------------------------------------------------------------
// The listing collection.

enum TIdDirItemType {
  ditDirectory,
  ditFile,
  ditSymbolicLink,
  ditSymbolicLinkDir,
  ditBlockDev,
  ditCharDev,
  ditFIFO,
  ditSocket
};

// One listed entry. FileName is in the server's 8-bit form; in a recursive
// listing it is a path relative to the listed folder.
struct TIdFTPListItem {
  std::string FileName;
  int64_t Size = 0;
  TDateTime ModifiedDate = 0.0;  // server time as listed
  bool TimeExact = false;         // to the second, whatever the listing's kind
  TIdDirItemType ItemType = ditFile;
  TMD5 MD5;
};

// An element of the folder list: a folder a recursive listing announced
// (Path set, no Message: still to be listed; Path empty: listed since), or
// one that could not be listed (normalised absolute Path, Message = why,
// at most 255 bytes).
struct TListingFolder {
  std::string Path;
  std::optional<std::string> Message;
};

struct TIdFTPListItems {
  std::vector<TIdFTPListItem> Items;
  // Created on demand (absent: none).
  std::unique_ptr<std::vector<TListingFolder>> FolderList;

  int32_t Count() const { return static_cast<int32_t>(Items.size()); }
  std::vector<TListingFolder>& Folders() {
    if (!FolderList) FolderList = std::make_unique<std::vector<TListingFolder>>();
    return *FolderList;
  }
};

// Options of ParseListingText.
struct TListingOptions {
  WideString BasePath;
  std::string Prefix;
  bool Append = false;
};

// The run thread that runs a profile in the calling thread: set by the
// host's run thread for its own thread, nullptr in every other thread. Trust
// questions of worker threads are asked only when it is set.
extern thread_local TRunThread* CurrentRunThread;

// ---------------------------------------------------------------------------
// The base class. A back-end belongs to the thread that runs its traverser
// and takes no locks; the process-wide store of known SSL servers has its
// own (SyncFTP_BaseDM_ssl.cpp).

class TdmSyncFTP_Base {
 public:
  // MinRecursionLevel := the whole number in settings key "MinRecursionLevel"
  // of section "Main" (0 when missing or not a whole number). Settings
  // store errors pass on.
  TdmSyncFTP_Base();
  virtual ~TdmSyncFTP_Base();
  TdmSyncFTP_Base(const TdmSyncFTP_Base&) = delete;
  TdmSyncFTP_Base& operator=(const TdmSyncFTP_Base&) = delete;

  // Reports a listed name left out because it could lead outside the listed
  // folder, to the protocol log and the run log (control bytes as \xNN).
  // Returns false.
  static bool ReportUnsafeName(const std::string& Name);
  // The one check of a listed relative path: not empty, not absolute, no
  // NUL, no empty, "." or ".." step (blank-padded dots included).
  static bool IsListedPathSafe(const std::string& Path);
  // A size as a listing gives it: decimal digits (blanks around them
  // allowed), else -1, "unknown". A sign, a fraction, trailing text or a
  // number past 18 digits is no size: taken as 0 it would make the file look
  // empty, taken as missing it would make it look deleted.
  static int64_t ListedSize(const std::string& Text);
  // The character set "Automatic" (neither UTF-8 nor Windows Latin-1
  // chosen) as UTF-8, in Settings and in the owner's copy: what a Linux
  // server's names are, and readable for every other client.
  void AutomaticNamesAreUTF8();

  // ---- Virtual operations. Failures raise the ENxFTPError family. ----
  //
  // The attempts contract, which every back-end keeps: each call is one
  // attempt at the server. The attempts are counted in one layer only, the
  // traverser (tNxFTPFolderTraverse), at most FTPRetries + 1 in all for a
  // connection and RetryLimit() + 1 for the rest (the same unless the
  // back-end needs more: the document service), each of these under one
  // deadline (the time-out of each attempt plus the waits between
  // them, put off while data flows; TThreadDeadlineScope), with the run
  // log's line that names the wait that ended them:
  //   - a side's connection: Connect;
  //   - a listing: FindFirst (its inner repeats are among the attempts);
  //   - a change of folder: DoFTPChangeDir;
  //   - any other request asked before or besides those (the look for a
  //     base folder of a back-end whose change of folder asks nothing, an
  //     existence check, a probe): WithServerAttempts;
  //   - a transfer: NxGetOrPut's tries, counted together with the
  //     reconnects before them and the tries the size check refuses; a try
  //     that moved the transfer on is resumed and not counted.
  // A back-end does not try again after a connection that failed, a reply
  // cut short or one that did not come in time: it raises, and the
  // traverser decides (an external tool runs once per call: the rsync side
  // lists with one rsync). The only repeat a back-end makes is a request
  // the server answered with "busy" (HTTP 423, 500, 502, 503), within the
  // same count. Every wait of a back-end ends within the time-out it was
  // given (FTPSetParameters, SetTimeout), and within the thread's deadline:
  // the socket layer fails a wait once it has passed, and a back-end with
  // waits of its own (the SSH library, an external tool) checks it itself,
  // also for the requests after the log-in. Once the attempts at a wait are
  // spent the traverser gives the server up for the run; the preparation
  // does not build the file list again for it
  // (tNxFolderTraverse::ServerGivenUp).
  //
  // The listing contract, which every back-end keeps: a listing is the
  // folder's complete content or it raises. A reply that says the folder
  // could not be opened (also inside a 2xx, as "226 ... (but failed to open
  // directory)"), an error reply after the transfer began, a data
  // connection that ended early, fewer entries than the server announced
  // and a page cut short with no way to go on are errors, never an empty
  // or shorter folder: the run deletes on the strength of a listing.

  // One listing command on one folder into the listing (FTP only; called
  // by ListFolderTree).
  virtual void FTPList(const std::string& Path, bool ListFlag, bool Append, const std::string& Prefix,
                       const std::string& ListCommand);
  // The listing of the last listing operation (may be absent).
  virtual TIdFTPListItems* DirectoryListing() = 0;
  virtual void FTPChangeDir(const std::string& Folder) = 0;
  // Lists a folder into the listing, recursively where the back-end can;
  // with KeepListMode the configured listing mode is used as it is.
  virtual void FTPListDirectory(const std::string& Path, int32_t ModeValue, bool ListFlag, bool Option,
                                bool KeepListMode) = 0;
  virtual void FTPSetParameters(const std::string& Protocol, const std::string& Host, const std::string& User,
                                const std::string& Password, const std::string& Path, int32_t TimeoutMs,
                                const TFTPSettings& Settings, bool ExclusiveAccess, bool& TimesAreUTC) = 0;
  virtual void FTPConnect(int32_t TimeoutMs, bool Unattended, bool TryExtraServers) = 0;
  virtual void FTPDisconnect() = 0;
  virtual bool FTPConnected() = 0;
  virtual std::string FTPCurrentDir() = 0;
  virtual bool ListingIsRecursive() { return RecursiveComplete; }
  // Set by the traverser around a listing that must show the folder as the
  // server has it now (the look before a removal): a back-end that keeps
  // listings for later folders (rsync) lists this one folder afresh, and
  // keeps nothing of it.
  bool ListAfresh = false;
  virtual bool SupportsFolders() { return true; }
  virtual void HookWithName(const std::string& Name, bool Flag1, bool Flag2) {}
  virtual void HookWithValues(int32_t Value1, int32_t Value2, int32_t Value3) {}
  virtual void DeleteFile(const std::string& Name) = 0;
  virtual void CreateDir(const std::string& Name) = 0;
  // Whether the folder Name is known to be missing without asking the
  // server (from listings this run read); false when it cannot tell. Only
  // folder creation relies on it: creating a folder that exists succeeds.
  virtual bool FolderKnownMissing(const std::string& /*Name*/) { return false; }
  // Whether the folder Name exists, asked of the server, for a back-end
  // whose change of folder asks nothing (rsync): 1 it does, 0 it does not,
  // -1 the change of folder tells (every other back-end) or it cannot tell.
  // One attempt: a wait on the server that ended raises, for the traverser
  // to count.
  virtual int32_t FolderExistsOnServer(const std::string& /*Name*/) { return -1; }
  virtual void DeleteDir(const std::string& Name) = 0;
  virtual void RenameFile(const std::string& OldName, const std::string& NewName) = 0;
  // Renames OldName to NewName in one step that also replaces a file named
  // NewName (the rename into place of an upload). False, with nothing sent,
  // where the server offers no such rename (the caller then moves the old
  // file aside first); raises when the server refused it.
  virtual bool ReplaceFile(const std::string& /*OldName*/, const std::string& /*NewName*/) { return false; }
  // Copies the file OldName to NewName on the server, OldName staying as
  // it is (an older version kept before an upload replaces the file in
  // place). False, with nothing sent, where the server offers no copy;
  // raises when the server refused it. A file at NewName is replaced: the
  // caller makes sure there is none.
  virtual bool CopyFile(const std::string& /*OldName*/, const std::string& /*NewName*/) { return false; }
  virtual bool SupportsCopy() { return false; }
  virtual int64_t GetFileSize(const std::string& Name);
  virtual bool CanGetFileSize() { return CanGetFileSizeAndTime(); }
  virtual int64_t GetFileSizeAndTime(const std::string& Name, TDateTime& Time);
  virtual bool CanGetFileSizeAndTime() { return CanGetFileInfo(); }
  // Size, time and folder flag of one entry (SFTP and the object stores).
  virtual int64_t GetFileInfo(const std::string& Name, TDateTime& Time, bool& IsFolder);
  virtual bool CanGetFileInfo() { return false; }
  // The MD5 of the content the last GetFileInfo answer named, as the
  // folder's listing gives it in its entries' MD5 (empty: none named).
  virtual TMD5 LastInfoDigest() const { return {}; }
  virtual void FTPGetToStream(const std::string& RemoteName, TStream& Target, bool Resume) = 0;
  // The size the listing gave for the file of the running download (-1:
  // unknown), set by the transfer routine around each download: a back-end
  // may ask for exactly that much ahead.
  int64_t ListedDownloadSize = -1;
  virtual void FTPGet(const std::string& RemoteName, const WideString& LocalName, bool Resume) = 0;
  // Uploads Source as RemoteName; ResumeOffset > 0 continues from there.
  // The file times and ServerTime are passed through for the transfer
  // routine.
  virtual void FTPPut(TStream& Source, int64_t& ModificationTime, int64_t& CreationTime, const std::string& RemoteName,
                      int64_t SourceSize, int64_t ResumeOffset, int64_t& ServerTime) = 0;
  virtual void FTPPutFromFile(const WideString& LocalName, int64_t& ModificationTime, int64_t& CreationTime,
                              const std::string& RemoteName, int64_t SourceSize, int64_t ResumeOffset,
                              int64_t& ServerTime) = 0;
  virtual void FTPAbort() = 0;
  // Reconnects when FTPConnected answers false (time-out 20000 ms,
  // unattended, no extra servers); FTPConnect's exceptions pass on.
  virtual void FTPRecover();
  virtual int32_t GetBlockSize() = 0;
  virtual void SetTimeout(int32_t Ms) = 0;
  virtual TCanSetTimestamp CanSetTimestamp() { return cstNot; }
  virtual bool SupportsResume() { return false; }
  virtual bool SupportsMove() { return true; }
  virtual bool SupportsRename() { return false; }
  virtual bool AlwaysUTF8Names() { return false; }
  virtual bool UsesServerTrash() { return false; }
  virtual int64_t GetFreeSpace() { return -1; }
  virtual bool ListingNamesAreUnicode() { return false; }
  virtual bool ListingTimesExact() = 0;
  virtual bool CheckSizeAfterTransfer() { return true; }
  virtual bool SetTimestamp(const std::string& Name, int64_t ModificationTime, int64_t CreationTime) { return false; }
  // The permission bits (07777) of Name where the server reports them;
  // false otherwise. Failures are answered false, never raised.
  virtual bool GetItemMode(const std::string& /*Name*/, uint32_t& /*Mode*/) { return false; }
  // Whether SetItemModeAndTime can work with this server.
  virtual bool KeepsModes() { return false; }
  // Sets Name's permission bits and, unless ModificationTime is 0, its
  // modification time (a UTC file time); false where the server cannot or
  // refused. Failures are answered false, never raised.
  virtual bool SetItemModeAndTime(const std::string& /*Name*/, uint32_t /*Mode*/, int64_t /*ModificationTime*/) {
    return false;
  }
  virtual bool ListPathBlanksAsWildcards() { return false; }
  virtual bool DeletePartialUploads() { return false; }
  // An upload replaces the old file only once it is complete, on the
  // server's side: the traverser then writes no working name.
  virtual bool UploadsReplaceInPlace() { return false; }
  // Before an upload under a working name the transfer routine asks for the
  // size of a working file an earlier upload may have left. A back-end that
  // can create a file only where none exists answers true when it has just
  // made Name (empty, so nothing was left) and keeps it open for the upload
  // that follows; false when Name exists or it cannot tell (then the size
  // is asked).
  virtual bool CreateIfAbsent(const std::string& /*Name*/) { return false; }
  // Empties the string list the WebDAV back-end keeps on the profile; the
  // profile has no such list yet, so there is nothing to empty.
  virtual void ClearProfileCache() {}
  virtual bool SwitchPassiveMode() { return false; }
  virtual bool SupportsRemoteMD5() { return false; }
  // The item query of a site listed through its pages: true with Size and
  // Time (a local date-time) filled when the server knows ServerName in the
  // current folder (empty: the folder itself). No back-end of this program
  // can answer it: false.
  virtual bool QueryItem(const std::string& /*ServerName*/, int64_t& /*Size*/, bool /*IsFolder*/,
                         TDateTime& /*Time*/) {
    return false;
  }
  virtual TMD5 GetRemoteMD5(const std::string& RemoteName);

  // ---- Shared operations ----

  // "Status: " + Text to the thread's protocol log when in use, then to the
  // owner's status notice.
  void DoStatus(const WideString& Text, bool Flag);
  // To the owner's progress notices (nothing without owner).
  void DoWork(uint8_t Mode, int64_t Count, int64_t Second);
  void DoWorkBegin(uint8_t Mode, int64_t Value);
  // The owner's profile / copy object; nullptr without owner.
  tSyncProfileRun* GetProfile() const;
  TFileCopyClass* GetFileCopy() const;
  // Reads up to 100000 bytes (the last ones when fewer lie ahead) and puts
  // the position back. A short read raises ENxFTPAccessDenied "CANNOT OPEN
  // SOURCE FILE: " + the system's text; an empty stream reads nothing.
  void CheckSourceStreamReadable(TStream& Stream);

  // ---- Listing assembly (SyncFTP_BaseDM_listing.cpp) ----

  // Copies Parsed into the listing. Names that could lead out of the listed
  // folder (empty, absolute, a ".." step, a NUL, or "/" in a listing that is
  // not recursive) are reported and left out, as are "." and ".." entries.
  void CopyListItems(TFTPList& Parsed, bool Append, const WideString& BasePath, const std::string& Prefix);
  // Parses a listing received as text (lines of "ls -l" or DOS form) into
  // the listing, through CopyListItems. An empty base path is the listed
  // folder.
  void ParseListingText(const WideString& Text, const TListingOptions& Options);
  // Lists a folder tree through FTPList: one recursive command, else folder
  // by folder; folders the recursive listing left out are listed one by one.
  void ListFolderTree(const std::string& Path, bool ListFlag, bool KeepMode, bool Append, int32_t Depth);

  // ---- SSL trust (SyncFTP_BaseDM_ssl.cpp) ----

  // Upper-case hex pairs joined with ":" ("" for an empty digest).
  static std::string FormatFingerprint(const std::string& Digest);
  // Takes the certificate details from the TLS layer's dump (comma text)
  // and decides through VerifySSLServer.
  bool ParseCertificateText(const std::string& URL, const std::string& CertificateText, const std::string& Fingerprint,
                            const std::string& VerificationStatus, bool RaiseOnFail,
                            const std::string& OldFingerprint = {});
  // Whether the server at URL ("host:port") is trusted with the certificate
  // of Fingerprint (SHA-256). Known: the item "host:port=" + Fingerprint in
  // KnownSSLServers, or an older item equal to OldFingerprint (SHA-1). Else
  // the user is asked once (main thread, or a run thread through the main
  // thread; any other thread refuses), with a warning when URL was pinned
  // to another certificate. Refused: the profile's ResultMessage is set and,
  // with RaiseOnFail, SoftException "ERROR: SSL Server unknown - run
  // manually to verify server" is raised.
  bool VerifySSLServer(const std::string& URL, const std::string& Subject, const std::string& IssuedTo,
                       const std::string& IssuedBy, const std::string& ValidFrom, const std::string& ValidTo,
                       const std::string& SerialNumber, const std::string& Fingerprint,
                       const std::string& VerificationStatus, bool RaiseOnFail, const std::string& OldFingerprint = {});
  // Main thread: asks about the pending certificate (not again about one
  // this object was refused) and pins it on Yes.
  void AskTrustSSLServer();

  // ---- Fields ----

  tNxFTPFolderTraverse* Owner = nullptr;  // not owned; may be absent
  std::unique_ptr<TIdFTPListItems> Listing;
  std::string CurrentFolder;
  bool CurrentFolderValid = false;
  std::string ListedFolder;
  bool RecursiveRequested = false;
  bool RecursiveComplete = false;
  bool MightBeConnected = false;
  std::string FeatureText;  // FTP: the FEAT reply lines, trimmed, as comma text
  std::string ServerGreeting;
  TFTPSettings Settings;
  char PathDelimiter = '/';
  // The free space the server reported, kept in step with the run's copies
  // (AdjustRemoteFreeSpace); negative when not known.
  std::atomic<int64_t> KnownFreeSpace{0};
  int32_t MinRecursionLevel = 0;

 protected:
  // The verification state of this object.
  std::string RejectedFingerprints;  // each preceded by ","
  std::string AcceptedFingerprint;
  struct TPendingCertificate {
    std::string URL, Subject, IssuedTo, IssuedBy, ValidFrom, ValidTo, SerialNumber, Fingerprint, VerificationStatus;
    bool Changed = false;  // the URL was pinned to another certificate
  } Pending;
  bool TrustAnswer = false;
};

// The WebDAV listing back-end of the HTTP transport (protocol kind 7). The
// factory never creates it (kind 7 becomes 4).
class TdmCIShttp : public TdmSyncFTP_Base {};

// Raised by a connect when credentials are missing and may not be asked for
// (not of the ENxFTPError family: the preparation catches it by class).
class NxFTPPasswordMissingException : public SoftException {
 public:
  using SoftException::SoftException;
};

// Forgets every known SSL server (the stored value and the process's copy).
void ResetKnownSSLServers();
// Trusts the certificate of URL ("host:port") whose SHA-256 fingerprint is
// Fingerprint (hex pairs with ":"), replacing what URL was trusted with.
void TrustSSLServer(const std::string& URL, const std::string& Fingerprint);
// Whether a certificate is trusted for URL ("host:port"), whichever it is.
bool IsSSLServerTrusted(const std::string& URL);

// ---------------------------------------------------------------------------
// Client certificates for public-key login, stored in section "Certificates"
// as name<n>, cert<n>, key<n> (n from 1; the list ends at the first empty
// name). Changed by the main thread only; read by the back-ends at connect.
class TCertificates {
 public:
  struct TEntry {
    std::string Name;  // at most 20 characters
    std::string CertificateFile;
    std::string KeyFile;
  };

  // Reads the list anew; settings store errors pass on.
  void Load();
  // Writes every entry and deletes the keys after the last one (at least
  // those of Count + 1).
  void Save();
  void Add(const std::string& Name, const std::string& CertificateFile, const std::string& KeyFile);
  // Removes the entry at the 1-based Position (nothing outside 1..Count).
  void Delete(int32_t Position);
  // 1-based position of the first entry named Name (ASCII case ignored); 0.
  int32_t IndexOfName(const std::string& Name) const;

  int32_t Count() const { return static_cast<int32_t>(entries_.size()); }
  int32_t SavedCount() const { return savedCount_; }
  // The entry at the 1-based Position (std::out_of_range outside).
  const TEntry& Entry(int32_t Position) const { return entries_.at(static_cast<size_t>(Position - 1)); }
  // Replaces the two files of the entry at Position (then call Save).
  void SetFiles(int32_t Position, const std::string& CertificateFile, const std::string& KeyFile);

 private:
  std::vector<TEntry> entries_;
  int32_t savedCount_ = 0;
};

extern TCertificates ClientCertificates;
