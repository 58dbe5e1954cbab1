// The FTP client over TTCPBlockSocket (plain, explicit "AUTH TLS" and
// implicit TLS, protected data connections resuming the control session,
// EPSV/PASV and PORT/EPRT) and its parser of "ls -l" and DOS style listings,
// with the folder headers and missed folders of recursive listings.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "foundation/Basics.h"
#include "foundation/NxIniFiles.h"
#include "foundation/TnTClasses.h"
#include "remote/net/blcksock.h"

// One parsed listing line. FileName carries the folder prefix of a recursive
// listing ("sub/x.txt"); LinkTarget is empty for entries that are not links.
struct TFTPListRec {
  std::string FileName;
  std::string LinkTarget;
  bool Directory = false;
  int64_t FileSize = 0;
  // Server time as listed. A listing that gives only the date carries the
  // time of day 00:00:00.999, the mark of a date without a time.
  TDateTime FileTime = 0.0;
  // FileTime is the server's UTC time to the second (a machine listing).
  bool TimeExact = false;
};

// The listing parser. Lines are Unix "ls -l" lines or DOS/IIS lines; "total
// N" lines and empty lines are no entries. With Recursive, a line that ends
// with ":" and is no entry is a folder header: entries after it get the
// header's folder ("./sub:" and "sub:" both give "sub/", ".:" gives none) in
// front of their names, and a folder announced by a header that shows no
// entry line at all is noted in MissedFolders (only when the listing showed
// a "." or ".." entry somewhere, which tells that every listed folder shows
// entries). Used by one thread at a time.
class TFTPList {
 public:
  TStringList Lines;
  std::vector<TFTPListRec> Items;
  std::vector<std::string> MissedFolders;  // folder paths without trailing "/"

  // Items and MissedFolders made anew from Lines.
  void ParseLines(bool Recursive);
  // One line into Rec; false when it is no entry. Now is the local time the
  // year of a "Mon DD HH:MM" date is guessed against.
  static bool ParseLine(const std::string& Line, TDateTime Now, TFTPListRec& Rec);

  // Items made anew from Lines read as a machine listing ("MLSD"). False,
  // with no items, when one line is not a sound entry: the listing is then
  // not the folder's, and the caller lists it another way.
  [[nodiscard]] bool ParseMachineLines();
  // One machine-listing line (without its line end): facts "name=value;"
  // up to the first blank, the name after it, whatever it holds. Fact names
  // are matched without case; "type" and "modify" (UTC
  // YYYYMMDDHHMMSS[.fraction], taken to the second) are required, and so is
  // "size" for a file. "type=cdir" and "type=pdir" (the folder itself, its
  // parent) are sound but no entries: Listed is then false. Every other
  // fact is accepted as the server gives it. False for anything else: no
  // blank, an empty name, a fact without "=" or given twice, a size that
  // is not decimal digits within 64 bits, an impossible time, an unknown
  // type.
  static bool ParseMachineLine(const std::string& Line, TFTPListRec& Rec, bool& Listed);
};

// One FTP session: a control connection Sock and a data connection DSock.
// Used by one thread; Abort may come from another. Operations answer
// success; the last reply is in ResultCode, ResultString (its last line) and
// FullResult (all its lines). Replies are bounded (MaxReplyLines lines of at
// most 64 KiB each) and so are listings (MaxListingSize bytes). Commands
// holding CR, LF or NUL are never sent. The password never reaches the
// protocol log, which shows "PASS ***".
class TFTPSend : public TSynaClient {
 public:
  TFTPSend();
  ~TFTPSend() override;
  TFTPSend(const TFTPSend&) = delete;
  TFTPSend& operator=(const TFTPSend&) = delete;

  // Active mode (false) is used only towards a server that is not at one
  // of this machine's own addresses: there the data connection is accepted
  // from the server's address only. Towards this machine's addresses every
  // data connection goes passive, as the run log says once per session;
  // when the server refuses passive mode, the transfer fails with that
  // reason.
  bool PassiveMode = true;
  bool BinaryMode = true;
  bool AutoTLS = false;    // "AUTH TLS" after the greeting (refused: Login fails)
  bool FullSSL = false;    // TLS from the start of the connection (implicit)
  bool TLSonData = false;  // protect the data connections ("PROT P")
  int32_t MaxReplyLines = 10000;
  int64_t MaxListingSize = 256 * 1024 * 1024;

  int32_t ResultCode = 0;
  std::string ResultString;
  TStringList FullResult;
  TMemoryStream DataStream;       // the raw data of the last listing
  TFTPList FtpList;               // the parsed listing
  bool ListingTruncated = false;  // the last listing stopped at MaxListingSize (List failed)

  TTCPBlockSocket& Sock() { return sock_; }
  TTCPBlockSocket& DSock() { return dsock_; }
  // The whole first reply after connecting, lines joined with CR LF.
  const std::string& GreetingText() const { return greeting_; }
  // Where the running or last download resumed (0 without resume).
  int64_t RestartPosition() const { return restartPos_; }

  // Connects (TLS first with FullSSL), reads the greeting, "AUTH TLS" with
  // AutoTLS, "USER"/"PASS", "PBSZ 0" and "PROT P"/"PROT C" when the control
  // connection is protected, and the transfer type. A refused certificate's
  // exception from the TLS hooks passes on.
  [[nodiscard]] bool Login();
  // "QUIT" when connected, then both connections are closed.
  bool Logout();

  // Sends Command (empty: "LIST"), with " " + Folder when Folder is not
  // empty, reads the listing into DataStream and, with Parse, parses it
  // into FtpList (Recursive: with folder headers). NameList is not used.
  [[nodiscard]] bool List(const std::string& Folder, bool NameList, bool Parse, bool Recursive,
                          const std::string& Command);
  // Downloads Name into Stream. With Resume: from Stream's end on ("REST"
  // must answer 3xx); without: written from Stream's position.
  [[nodiscard]] bool RetrieveFile(const std::string& Name, bool Resume, TStream& Stream);
  // Uploads Stream: with Resume, "REST Offset" and the data from Offset on;
  // without, the data from Stream's position on.
  [[nodiscard]] bool StoreFile(const std::string& Name, bool Resume, int64_t Offset, TStream& Stream);
  // "SIZE": the size, -1 when the server gives none.
  int64_t FileSize(const std::string& Name);
  [[nodiscard]] bool ChangeWorkingDir(const std::string& Dir);
  // "PWD": the quoted folder of the reply ("" on failure).
  std::string GetCurrentDir();
  [[nodiscard]] bool DeleteFile(const std::string& Name);
  [[nodiscard]] bool CreateDir(const std::string& Name);
  [[nodiscard]] bool DeleteDir(const std::string& Name);
  // "RNFR" and "RNTO" sent together; false when either is refused (the
  // reply kept is the refusal).
  [[nodiscard]] bool RenameFile(const std::string& OldName, const std::string& NewName);
  // "TYPE I" (Binary) or "TYPE A", sent only when the connection is not in
  // that type already (a new connection, or a "TYPE" or "REIN" the caller
  // sent itself, asks again).
  [[nodiscard]] bool SetType(bool Binary);
  // Sends one command line and reads its reply: the reply code, or 0 when
  // nothing was sent or no reply came (a command with CR, LF or NUL is
  // refused with the reply text "Command refused: it holds a line break or
  // NUL").
  int32_t FTPCommand(const std::string& Text);
  // The command lines sent together (none holding CR, LF or NUL; nothing
  // is sent otherwise), their replies read in turn: OnReply(I, Code) for
  // the reply to Texts[I], with the reply in ResultString and FullResult.
  // False when they were not sent, or when a reply did not come: the
  // control connection is closed then (later replies could not be told
  // apart).
  [[nodiscard]] bool FTPCommands(const std::vector<std::string>& Texts,
                                 const std::function<void(size_t Index, int32_t Code)>& OnReply);
  // Any thread: stops the running transfer; the thread that runs it sends
  // "ABOR" and reads its replies when the transfer ends.
  void Abort();

 private:
  bool ReadResult();
  bool SendCommand(const std::string& Text);
  // Text, a command of the caller's, changes the type or the session: the
  // next transfer asks for its type again.
  void ForgetTypeAfter(const std::string& Text);
  // The command lines in one write, for replies the caller then reads in
  // turn; nothing is sent when any of them holds CR, LF or NUL.
  bool SendCommands(const std::vector<std::string>& Texts);

  // Opens the data connection (passive) or the listener (active) before
  // the transfer command.
  bool DataSocket();
  // After the transfer command's 1xx reply: accepts (active) and starts TLS
  // on the data connection.
  bool AcceptDataSocket();
  // Sends Command after the data connection is prepared and checks its 1xx
  // reply (with the data connection ready afterwards).
  bool StartTransfer(const std::string& Command);
  // Reads the reply that ends a transfer (and the ABOR reply after an
  // abort); true for 2xx.
  bool FinishTransfer(bool DataOk);
  void CloseData();
  // Every wait of Socket (connecting, room to send, TLS hand-shakes) ends
  // after Timeout; receives take Timeout as they go.
  void ApplyTimeout(TTCPBlockSocket& Socket) const;
  void LogCommand(const std::string& Text);
  void FailLocally(const std::string& Text);

  TTCPBlockSocket sock_;
  TTCPBlockSocket dsock_;
  // The pieces a data connection's stream is received in (made at its
  // first use, kept for the connection's next transfers).
  std::vector<char> receivePiece_;
  std::string greeting_;
  char type_ = 0;  // the transfer type set on this connection ('A', 'I'); 0 not known
  int64_t restartPos_ = 0;
  bool epsvRefused_ = false;
  // The data connection being made is passive (PassiveMode, or a server at
  // one of this machine's addresses).
  bool dataPassive_ = false;
  // The run log was told once per session that a server on this machine
  // gets passive data connections.
  bool ownServerNoted_ = false;
  std::atomic<bool> abortRequested_{false};
};
