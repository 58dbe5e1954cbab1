// The FTP and FTPS back-end TdmSyncFTP_Synapse over the project's FTP client
// (TFTPSend): login with features and UTF-8 names, folder changes with a
// remembered current folder, listings through the recursive FTP listing,
// transfers with resume and progress, times, MD5, and TLS certificates
// refused by the TLS layer checked through the SSL server trust.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "remote/backends/SyncFTP_BaseDM.h"
#include "remote/net/ftpsend.h"

// Used by the thread of its traverser. Every failure of the client becomes
// ENxFTPError from RaiseAnError, whose text names the operation, the
// server's reply and the socket errors (never the password).
class TdmSyncFTP_Synapse : public TdmSyncFTP_Base {
 public:
  TdmSyncFTP_Synapse();
  ~TdmSyncFTP_Synapse() override;

  void FTPList(const std::string& Path, bool ListFlag, bool Append, const std::string& Prefix,
               const std::string& ListCommand) override;
  TIdFTPListItems* DirectoryListing() override { return Listing.get(); }
  // "CWD"; the same folder again while the current folder is valid sends
  // nothing; an empty folder means "/".
  void FTPChangeDir(const std::string& Folder) override;
  void FTPListDirectory(const std::string& Path, int32_t ModeValue, bool ListFlag, bool Option,
                        bool KeepListMode) override;
  // Security mode 0 plain, 1 implicit TLS, 2 explicit TLS (above 0 also the
  // data connections). A client certificate known by name with a protected
  // connection raises SoftException "Client Certificates Not Supported By
  // FTP Method 1".
  void FTPSetParameters(const std::string& Protocol, const std::string& Host, const std::string& User,
                        const std::string& Password, const std::string& Path, int32_t TimeoutMs,
                        const TFTPSettings& Settings, bool ExclusiveAccess, bool& TimesAreUTC) override;
  void FTPConnect(int32_t TimeoutMs, bool Unattended, bool TryExtraServers) override;
  void FTPDisconnect() override;
  bool FTPConnected() override;
  std::string FTPCurrentDir() override;
  void DeleteFile(const std::string& Name) override;
  void CreateDir(const std::string& Name) override;
  void DeleteDir(const std::string& Name) override;
  void RenameFile(const std::string& OldName, const std::string& NewName) override;
  // RNFR and RNTO: servers on POSIX systems rename over a file in one step
  // (rename(2)). Once a server refused, false for the rest of this
  // back-end's life.
  bool ReplaceFile(const std::string& OldName, const std::string& NewName) override;
  // "SIZE" after "TYPE I"; -1 when the server gives no size.
  int64_t GetFileSize(const std::string& Name) override;
  bool CanGetFileSize() override { return true; }
  // One file's size and time without listing its folder, in the frame of
  // this connection's listings (the traverser turns both into file times
  // the same way): "MLST name" where folders are listed with "MLSD", else
  // "SIZE" and "MDTM name" where the listing takes its times from "MDTM".
  // The size (0 or more) with Time when the file is there. Never -1: an
  // FTP reply does not say "no such file" apart from "no access" (550), so
  // that and every other failure raises ENxFTPError (through RaiseAnError
  // for a refusal or a lost connection), as does an answer that does not
  // tell (a folder, a link, a reply not understood, a name "MDTM" would
  // read as a time to set); the caller lists the folder to tell whether
  // the file is missing.
  int64_t GetFileSizeAndTime(const std::string& Name, TDateTime& Time) override;
  // Whether GetFileSizeAndTime can answer on this connection: false before
  // the log-in, where neither query reads as the listing does (times from
  // "LIST" alone), and once the server refused the query it needs.
  bool CanGetFileSizeAndTime() override { return OneFileQuery() != kNoOneFileQuery; }
  void FTPGetToStream(const std::string& RemoteName, TStream& Target, bool Resume) override;
  // Downloads into the local file of that name (resume: appended to it).
  void FTPGet(const std::string& RemoteName, const WideString& LocalName, bool Resume) override;
  void FTPPut(TStream& Source, int64_t& ModificationTime, int64_t& CreationTime, const std::string& RemoteName,
              int64_t SourceSize, int64_t ResumeOffset, int64_t& ServerTime) override;
  void FTPPutFromFile(const WideString& LocalName, int64_t& ModificationTime, int64_t& CreationTime,
                      const std::string& RemoteName, int64_t SourceSize, int64_t ResumeOffset,
                      int64_t& ServerTime) override;
  void FTPAbort() override;
  int32_t GetBlockSize() override { return 32768; }
  void SetTimeout(int32_t Ms) override;
  // cstDefinitely with "MFMT" or "MDTM YYYYMMDDHHMMSS" in the features,
  // cstMight with "MDTM" until a time command failed, then cstNotAtAll.
  TCanSetTimestamp CanSetTimestamp() override;
  bool SupportsResume() override { return true; }
  bool SupportsRename() override { return Settings.MoveFolders; }
  bool ListingTimesExact() override { return false; }
  // "MFMT" (or "MDTM") with the file time as the server expects it; 213 and
  // 253 succeed. A failure makes CanSetTimestamp cstNotAtAll until the next
  // connect; nothing is raised.
  bool SetTimestamp(const std::string& Name, int64_t ModificationTime, int64_t CreationTime) override;
  bool ListPathBlanksAsWildcards() override { return true; }
  bool SwitchPassiveMode() override;
  bool SupportsRemoteMD5() override;
  // "MD5 name" or "XMD5 \"name\""; ENxFTPError "MD5 error" when neither is
  // offered or the reply is not 2xx.
  TMD5 GetRemoteMD5(const std::string& RemoteName) override;

  std::unique_ptr<TFTPSend> FTPClient;
  bool TimestampCmdFailed = false;
  // The server refused "MDTM name" on this connection: times stay the
  // listing's (minutes).
  bool TimeQueryFailed = false;
  // The "MDTM" questions of a listing sent together.
  static constexpr size_t kTimeQueryWindow = 16;
  // The server refused "MLSD" or sent a machine listing that is not sound:
  // folders are listed with the listing command until the next connect.
  bool MachineListingFailed = false;
  // The server refused "MLST" on this connection: one file's time is not
  // asked until the next connect.
  bool MachineLookFailed = false;
  bool IsFritzBox = false;
  bool Incoming = false;
  bool TransferStartPending = false;
  bool ExclusiveAccess = false;
  int64_t ReadCount = 0;
  int64_t WriteCount = 0;
  // SHA-256 fingerprint of the certificate VerifyPeer accepted last.
  std::string AcceptedCertificate;

 protected:
  // Raises ENxFTPError: the time, Context, the last reply's lines as "FTP
  // Error (...) ", "Socket Error " + code (the control connection is then
  // closed), "Data Socket Error " + code, or "Unspecified FTP Error".
  [[noreturn]] void RaiseAnError(const std::string& Context);

 private:
  void CheckConnected();
  // The listed files from First on get their "MDTM" time (to the second)
  // when the server offers it; the questions go out kTimeQueryWindow at a
  // time (answers are read in turn).
  void TakeExactTimes(size_t First);
  // A whole folder is listed with "MLSD" (one request, times to the second)
  // where the features offer it with type, size and modify facts, and the
  // listing mode is one of the LIST forms.
  bool ListsByMachine() const;
  // How GetFileSizeAndTime asks, so that the time reads as the listing's:
  // "MLST" where folders are listed with "MLSD" (both UTC), "SIZE" and
  // "MDTM" where the listing's times come from "MDTM", else not at all.
  enum TOneFileQuery { kNoOneFileQuery, kMachineLook, kSizeAndTimeQuery };
  TOneFileQuery OneFileQuery() const;
  // "MLSD" of the current folder into the listing. False, with nothing
  // added, when the server refuses the command or its listing is not sound
  // (MachineListingFailed is then set); other failures raise as a listing
  // does.
  bool ListByMachine(bool Append, const std::string& Prefix);
  // One listing command (Path after it when not empty) into the client's
  // DataStream (parsed into FtpList with Parse), with the listing's
  // progress and flags, logged as Shown. Raises ENxFTPIncomplete when it
  // was cut short; false when the server refused it.
  bool RunListing(const std::string& Path, bool Parse, bool Recursive, const std::string& Command,
                  const std::string& Shown);
  void DataSocketStatus(THookSocketReason Reason, const std::string& Value);
  bool VerifyPeer(TCustomSSL& Ssl);
  int64_t startPosition_ = 0;  // resume position of the running transfer
  bool renameOverRefused_ = false;
};

// The three FTP choices of a side; they behave as TdmSyncFTP_Synapse.
class TdmSyncFTP_CIS : public TdmSyncFTP_Synapse {};
class TdmSyncFTP_ICS : public TdmSyncFTP_Synapse {};
class TdmSyncFTP_Indy10 : public TdmSyncFTP_Synapse {};
