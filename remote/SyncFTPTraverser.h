// The remote folder traverser tNxFTPFolderTraverse: a tNxFolderTraverse
// over one back-end (TdmSyncFTP_Base) made by the factory from the side's
// protocol kind, with its capability answers, the name encoding
// (SyncFTPTraverser_names.cpp), and the connect, navigation and listing
// enumeration (SyncFTPTraverser_listing.cpp).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/profile/SyncProfileBaseClass_types.h"
#include "filesystem/NxFolderTraverse.h"
#include "platform/WideString.h"
#include "remote/backends/SyncFTP_BaseDM.h"

class tSyncProfileRun;
class TFileCopyClass;

// Program-wide remote settings: the time-out of remote operations in
// seconds (60) and the retry limit of remote retry loops (2). Any thread
// reads them.
extern std::atomic<int32_t> FTPTimeout;
extern std::atomic<int32_t> FTPRetries;

// Makes the back-end of one protocol kind (kinds 3 to 14 but 7; the FTP
// kinds are built in). Profile may be absent.
using TBackEndFactory = std::function<std::unique_ptr<TdmSyncFTP_Base>(int32_t Kind, tSyncProfileRun* Profile)>;
// Registers Factory for Kind (an empty Factory removes it). Call at start-up,
// before traversers are made; the table has a lock of its own.
void RegisterBackEnd(int32_t Kind, TBackEndFactory Factory);

// The remote traverser. Used by one thread at a time (the traversal thread,
// then the run's thread and its copiers, one after another); no lock.
class tNxFTPFolderTraverse : public tNxFolderTraverse {
 public:
  // Binds Profile (may be absent) and makes the back-end of Kind. A kind
  // without a back-end raises ENxFTPError "No back-end for protocol kind "
  // + Kind.
  tNxFTPFolderTraverse(int32_t Kind, tSyncProfileRun* Profile);
  ~tNxFTPFolderTraverse() override;

  // The back-end factory: kind 7 becomes 4; kinds below 0, above 14 and 0,
  // 1, 2 get the FTP back-end; the others the registered factory. Kind 8
  // (Google Docs) also switches on the profile's automatic resume and
  // Google Docs destination flag and raises this traverser's retry limit to
  // at least 10. A previous back-end is replaced.
  void CreateBackEnd(int32_t Kind);

  // ---- The traverser interface ----

  // Stand-ins until the full navigation: one back-end folder change, no
  // retries. 0, or 3 with LastError and LastErrorText set.
  int32_t ChDir(const WideString& Path) override;
  bool FolderExists(const WideString& Path, bool Flag) override;
  bool FileExists(const WideString& Path, bool AlsoFolders, int32_t Value) override;
  int64_t GetFileSize(const WideString& Path, bool Flag, int32_t Level) override;
  // Lists the folder of Path ("folder/*", or "folder/name" to look one entry
  // up) once, or serves it from the recursive listing at hand. Flag1 keeps
  // the configured listing mode (else it is listed plainly), Flag2 takes the
  // folder as a server path, Flag3 forbids serving it from a recursive
  // listing; Value and Number (attempt, attempts) are not used by this
  // single attempt. Codes: 0, 2 (empty folder), 3 (missing, or a listing the
  // server refused), 5, 18, 55 (not connected), 59 (other failures, the
  // text in LastErrorText).
  int32_t FindFirst(const WideString& Path, uint32_t AttrMask, PDirType& Entry, bool Flag1 = false, bool Flag2 = false,
                    bool Flag3 = false, int32_t Value = 0, int32_t Number = 0) override;
  int32_t FindNext(PDirType& Entry) override;
  void FindClose(PDirType& Entry) override;
  // The back-end's HookWithName / HookWithValues; true.
  bool NotifyBackEnd(const std::string& Text, bool Flag1, bool Flag2) override;
  bool NotifyBackEndValues(int32_t Value1, int32_t Value2, int32_t Value3) override;
  int32_t DisposeSearchData(TSearchRecW* Handle) override { return -1; }
  // The time and size of the entry last queried by GetFileSize; true when
  // the upper 32 bits of the time are not zero.
  bool GetStorageInfo(int64_t& Time, int64_t& Size) override;
  // False without back-end. With the settings' timestamp mode above 0 any
  // answer but cstNotAtAll; else strict cstProbably, not strict cstMight.
  bool CanSetTimestamp(bool Strict) override;
  bool HasOptionalFeature1() override;  // resume
  bool HasOptionalFeature2() override;  // move
  bool SupportsRename() override;
  bool SupportsFolders() override;
  WideChar PathDelimiter() override { return u'/'; }
  bool IsSpecialProtocol() override { return ProtocolKind == 7; }
  // Inverts the settings' passive flag when the back-end switched; true then.
  bool SwitchToAlternateMode() override;
  bool SupportsRemoteMD5() override;

  // ---- Connecting (stand-in: one FTPConnect, no prompts, no extra
  // servers, no time-zone work) ----

  // Splits URL, copies Settings, hands the parameters to the back-end and
  // connects once. False with LastConnectError set on failure.
  bool Connect(const WideString& URL, bool Unattended, TFTPSettings& Settings, WideString* UserOut,
               WideString* PasswordOut, bool ExclusiveAccess, bool Interactive, bool IncludeSubfolders,
               bool ReturnPassword, bool StayInLoginFolder, bool MayPrompt, bool TryExtraServers,
               bool AllowTimezoneWork);
  // The back-end's FTPDisconnect; every exception swallowed.
  void Disconnect() override;
  bool IsRemote() const override { return true; }
  bool HasServerTrash() override { return BackEnd && BackEnd->UsesServerTrash(); }

  // ---- Names ----

  // The only conversions of names between the program's form and the
  // server's 8-bit form, by the settings' name flags. Never raise.
  std::string EncodeRemoteName(const WideString& Name) const;
  WideString DecodeRemoteName(const std::string& Name) const;
  WideString RestoreReplacedCharacters(const WideString& Name) const;
  // Whether Name, a listed name in the form the traverser serves it (after
  // trimming, decoding and the character replacements), may become a path
  // step here: not empty, not "." or "..", no "/" and no NUL. A refused name
  // is reported to the protocol log and the run log, and the entry skipped.
  bool AcceptServedName(const WideString& Name) const;

  // ---- Other operations ----

  // The back-end's GetFreeSpace; -1 without back-end.
  int64_t GetRemoteFreeSpace();
  bool IsHTTPListingBackEnd() const;
  // The checksum comparison's progress relay: true (go on) at once when
  // Traverser or the main window is absent or B <= 0; else true unless the
  // profile reports a cancel (false without profile).
  static bool ChecksumProgressRelay(void* Sender, tNxFTPFolderTraverse* Traverser, int64_t A, int64_t B);
  // The retry limit of this traverser's loops: FTPRetries, at least the
  // minimum the factory set.
  int32_t RetryLimit() const;

  // ---- Notices from the back-end (stand-ins until the progress display:
  // they only record) ----

  void StatusNotice(const WideString& Text, bool Flag);
  void WorkNotice(uint8_t Mode, int64_t Count, int64_t Second);
  void WorkBeginNotice(int64_t Value);

  // ---- Listing enumeration helpers ----

  void BuildFolderIndex();
  int32_t LocateListedFolder();
  bool ListingFolderMatch(int32_t Index, const TIdFTPListItem& Item, bool& PastEnd, WideString* SubFolder);
  int64_t ListingTimeToFileTime(TDateTime T) const;
  static bool HasTimeOfDay(TDateTime T);

  // ---- Fields ----

  int32_t ProtocolKind = 0;
  std::unique_ptr<TdmSyncFTP_Base> BackEnd;
  tSyncProfileRun* Profile = nullptr;  // not owned
  TFTPSettings Settings;
  WideString FirstURL;
  WideString URLPath;
  WideString ServerBasePath;
  std::string LastConnectError;
  bool ChangeFolders = false;
  bool IncludeSubfolders = false;
  bool ExclusiveAccess = false;
  bool UTCTimes = false;
  bool VMSPathMode = false;
  bool NotFoundTolerance = true;
  int64_t LastEntryTime = 0;
  int64_t LastEntrySize = 0;
  // Pairs of local form and server form; absent unless both replacement
  // flags are set at connect.
  std::unique_ptr<std::vector<WideString>> CustomReplacements;
  int32_t ListingCursor = 0;
  int32_t FolderIndexPos = 0;
  bool FolderIndexPosConsumed = false;
  bool ItemsDone = false;
  bool FoldersWanted = false;
  struct TFolderIndexEntry {
    WideString Folder;  // upper-cased, without leading "/"
    int32_t First;      // index of the run's first item
  };
  std::unique_ptr<std::vector<TFolderIndexEntry>> FolderIndex;
  std::vector<WideString> ListedFolderNames;
  // The name mask of the running enumeration ("" for a whole folder):
  // FindNext passes over entries it does not match.
  WideString ListingMask;
  WideString LastSynthesizedFolder;
  bool IsServU = false;
  bool MicrosoftListing = false;
  bool NormalListingWorked = false;
  bool ServerIgnoresMasks = false;
  bool FTPLogNamed = false;
  // Transfer state.
  TFileCopyClass* FileCopy = nullptr;  // not owned
  int64_t TransferCounter = 0;
  bool ProcessMessagesOnStatus = true;
  bool ListingDownloadActive = false;
  WideString PendingStatusText;
  bool StatusPending = false;
  int64_t WorkPosition = 0;
  int64_t WorkStart = 0;
  // The lowest retry limit of this traverser (10 for Google Docs).
  int32_t MinRetries = 0;

 private:
  int32_t FillEntry(PDirType& Entry);
  // One entry of the listing, without the mask.
  int32_t NextListed(PDirType& Entry);
  WideString AbsoluteFolder(const WideString& Folder) const;
};
