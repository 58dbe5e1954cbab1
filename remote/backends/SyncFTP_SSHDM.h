// The shell-command back-end TdmSyncFTP_SSH (protocol kinds 11 and 12): one
// interactive shell on a pseudo-terminal with a prompt of its own, every
// operation typed as a command ("cd", "pwd", "ls", "rm", "mkdir", "rmdir",
// "mv", "touch", "stat", "chmod") and files moved by scp in a raw terminal (kind 11) or as
// Base64 text in line mode (kind 12).
#pragma once

#include <cstdint>
#include <string>

#include "remote/backends/SyncFTP_SSHBase.h"

class TdmSyncFTP_SSH : public TdmSyncFTP_SSHBase {
 public:
  // A new shell prompt for each connection: a line start, then a word of
  // random letters no listed name can know, then "$" (the text the reply
  // reader waits for, without its line start).
  static std::string NewShellPrompt();
  // Where the prompt stands at the start of a line in Text, from At on; npos
  // when nowhere.
  static size_t FindPromptAtLineStart(const std::string& Text, const std::string& Prompt, size_t At = 0);

  explicit TdmSyncFTP_SSH(bool UseScp);
  ~TdmSyncFTP_SSH() override;

  TIdFTPListItems* DirectoryListing() override { return Listing.get(); }
  void FTPChangeDir(const std::string& Folder) override;
  // "ls" of the folder (recursive with the owner's subfolders); a folder
  // that does not exist raises "No such file or directory".
  void FTPListDirectory(const std::string& Path, int32_t ModeValue, bool ListFlag, bool Option,
                        bool KeepListMode) override;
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
  void FTPGetToStream(const std::string& RemoteName, TStream& Target, bool Resume) override;
  void FTPGet(const std::string& RemoteName, const WideString& LocalName, bool Resume) override;
  void FTPPut(TStream& Source, int64_t& ModificationTime, int64_t& CreationTime, const std::string& RemoteName,
              int64_t SourceSize, int64_t ResumeOffset, int64_t& ServerTime) override;
  void FTPPutFromFile(const WideString& LocalName, int64_t& ModificationTime, int64_t& CreationTime,
                      const std::string& RemoteName, int64_t SourceSize, int64_t ResumeOffset,
                      int64_t& ServerTime) override;
  void FTPAbort() override { Aborted = true; }
  int32_t GetBlockSize() override { return 32768; }
  void SetTimeout(int32_t Ms) override { Connection.SocketTimeout = Ms; }
  TCanSetTimestamp CanSetTimestamp() override { return cstDefinitely; }
  bool SupportsRename() override { return true; }
  bool ListingTimesExact() override { return true; }
  // "touch -t" with the modification time; true when the shell answered
  // with nothing but its prompt.
  bool SetTimestamp(const std::string& Name, int64_t ModificationTime, int64_t CreationTime) override;
  // "stat -c %a" of the item itself (a link is not followed); false where
  // the shell answers anything but octal permission bits.
  bool GetItemMode(const std::string& Name, uint32_t& Mode) override;
  bool KeepsModes() override { return true; }
  // "chmod", then "touch -t" unless ModificationTime is 0; false where the
  // shell answered anything but its prompt.
  bool SetItemModeAndTime(const std::string& Name, uint32_t Mode, int64_t ModificationTime) override;

  // "YYYYMMDDhhmm.ss" of a file time, without any zone change.
  static std::string TouchTimestamp(int64_t FileTime);
  // Reads what the shell sends until the prompt ends it (see the source).
  std::string ReadSSHReply(int32_t TimeoutMs, bool StopOnFirstData, bool Base64Progress, bool RaiseOnTimeout);
  // Types Command (with a line feed) and returns its output without the
  // prompt; StdIn, Send and Receive carry the data of base64 and scp.
  std::string RunSSHCommand(const std::string& Command, int32_t TimeoutMs, bool RaiseOnTimeout,
                            const std::string& StdIn, TStream* Send, TStream* Receive, bool Base64Progress,
                            bool SendLineFeedFirst);
  std::string RunListingCommand(const std::string& Command) override;

  bool UseScp;
  // The last command's reply ended without the prompt: it timed out.
  bool LastReplyTimedOut = false;
  int32_t SSHInstanceNumber = 0;
  // Every command typed, in order (for the logs).
  std::string CommandLog;

 private:
  std::string Command(const std::string& Line);
  void Expect(const std::string& Line);
  // Raises when the reply to Line ended at the time-out, not at the prompt.
  void FailIfTimedOut(const std::string& Line, const std::string& Reply) const;
  void SendText(const std::string& Text);
  void ReconnectShell();
  std::string FinishReply(std::string Result, int32_t TimeoutMs, bool RaiseOnTimeout);
  std::string RunScp(const std::string& Command, int32_t TimeoutMs, const std::string& Header, TStream* Send,
                     TStream* Receive);
  std::string ScpExchange(const std::string& Command, int32_t TimeoutMs, const std::string& Header, TStream* Send,
                          TStream* Receive);
  void ReadAtLeast(std::string& Pending, size_t Count, int32_t TimeoutMs);
  std::string ReadScpAck(std::string& Pending, int32_t TimeoutMs);
  bool Synchronize(int32_t TimeoutMs);
  bool outOfStep_ = false;
  int64_t syncNumber_ = 0;
  bool connecting_ = false;
  TSSHSession session_;
  TSSHChannel shell_;
};
