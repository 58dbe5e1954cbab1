// TFTPSend: replies, login with TLS, data connections (EPSV, PASV to the
// control peer, PORT/EPRT) protected by TLS sessions resumed from the control
// connection, transfers with resume, listings and the single commands.
#include "remote/net/ftpsend.h"

#include <algorithm>
#include <cctype>
#include <vector>

#include "foundation/NxAnsiStringUtils_fixed.h"
#include "foundation/NxGlobal.h"
#include "platform/Socket.h"

namespace {

bool AllDigits(const std::string& S) {
  if (S.empty()) return false;
  for (const char C : S)
    if (!std::isdigit(static_cast<unsigned char>(C))) return false;
  return true;
}

// A decimal number of at most 18 digits; -1 otherwise.
int64_t ParseCount(const std::string& S) {
  if (!AllDigits(S) || S.size() > 18) return -1;
  return std::stoll(S);
}

// The port of an EPSV reply "(|||port|)": the delimiter is the character
// after "(", the port stands between its third and fourth occurrence.
std::string EpsvPort(const std::string& Reply) {
  const size_t Open = Reply.find('(');
  if (Open == std::string::npos || Open + 1 >= Reply.size()) return {};
  const char D = Reply[Open + 1];
  size_t P = Open + 1;
  for (int I = 0; I < 3; ++I) {
    P = Reply.find(D, I == 0 ? P : P + 1);
    if (P == std::string::npos) return {};
  }
  const size_t End = Reply.find(D, P + 1);
  if (End == std::string::npos) return {};
  return Reply.substr(P + 1, End - P - 1);
}

// The port of a PASV reply: the last two of the six comma-separated
// numbers after the reply code. The address numbers are not used: data goes
// to the control connection's peer.
std::string PasvPort(const std::string& Reply) {
  const size_t Start = Reply.find_first_of("0123456789", std::min<size_t>(4, Reply.size()));
  if (Start == std::string::npos) return {};
  std::vector<int64_t> Numbers;
  std::string Digits;
  for (size_t I = Start; I <= Reply.size(); ++I) {
    const char C = I < Reply.size() ? Reply[I] : '\0';
    if (std::isdigit(static_cast<unsigned char>(C))) {
      if (Digits.size() >= 3) return {};
      Digits += C;
    } else if (C == ',' && !Digits.empty()) {
      Numbers.push_back(std::stoll(Digits));
      Digits.clear();
    } else {
      if (!Digits.empty()) Numbers.push_back(std::stoll(Digits));
      break;
    }
  }
  if (Numbers.size() != 6 || Numbers[4] > 255 || Numbers[5] > 255) return {};
  return std::to_string(Numbers[4] * 256 + Numbers[5]);
}

bool ValidPort(const std::string& Port) {
  const int64_t N = ParseCount(Port);
  return N > 0 && N < 65536;
}

}  // namespace

TFTPSend::TFTPSend() {
  TargetPort = "21";
  sock_.ConvertLineEnd = true;
  sock_.MaxLineLength = 65536;
  FullResult.SetCaseSensitive(true);
}

TFTPSend::~TFTPSend() {
  try {
    CloseData();
    sock_.CloseConnection();
  } catch (...) {
  }
}

void TFTPSend::LogCommand(const std::string& Text) {
  if (Text.compare(0, 5, "PASS ") == 0 || Text == "PASS")
    TBlockSocket::LogText("-> PASS ***");
  else
    TBlockSocket::LogText("-> " + Text);
}

void TFTPSend::ApplyTimeout(TTCPBlockSocket& Socket) const {
  Socket.ConnectTimeout = Timeout > 0 ? Timeout : -1;
  Socket.NonblockSendTimeout = Timeout;
  Socket.SSL().HandshakeTimeout = Timeout;
}

void TFTPSend::FailLocally(const std::string& Text) {
  ResultCode = 0;
  ResultString = Text;
  FullResult.Clear();
  if (!Text.empty()) FullResult.Add(Text);
}

bool TFTPSend::SendCommand(const std::string& Text) { return SendCommands({Text}); }

bool TFTPSend::SendCommands(const std::vector<std::string>& Texts) {
  // Checked all before any is sent: none goes out unless all may.
  for (const std::string& Text : Texts)
    if (Text.find_first_of(std::string("\r\n\0", 3)) != std::string::npos) {
      FailLocally("Command refused: it holds a line break or NUL");
      TBlockSocket::LogText("-> (refused: a command with a line break or NUL)");
      return false;
    }
  if (sock_.Socket() < 0) {
    FailLocally("Not connected.");
    return false;
  }
  std::string Lines;
  for (const std::string& Text : Texts) {
    LogCommand(Text);
    Lines += Text + "\r\n";
  }
  ApplyTimeout(sock_);
  sock_.SendText(Lines);
  if (sock_.LastError() != 0) {
    FailLocally({});
    return false;
  }
  return true;
}

bool TFTPSend::ReadResult() {
  FullResult.Clear();
  ResultCode = 0;
  ResultString.clear();
  // A reply trickled line by line or byte by byte still ends in time.
  TSocketDeadline Deadline(sock_, Timeout);
  std::string Line = sock_.ReceiveLine(Timeout);
  if (sock_.LastError() != 0) return false;
  FullResult.Add(Line);
  TBlockSocket::LogText("<- " + Line);
  const std::string Code = Line.substr(0, 3);
  if (Line.size() > 3 && Line[3] == '-' && AllDigits(Code)) {
    for (;;) {
      if (FullResult.Count() >= MaxReplyLines) {
        // A reply without end: the control stream cannot be trusted any more.
        sock_.CloseConnection();
        FailLocally("Reply too long (more than " + std::to_string(MaxReplyLines) + " lines)");
        return false;
      }
      Line = sock_.ReceiveLine(Timeout);
      if (sock_.LastError() != 0) return false;
      FullResult.Add(Line);
      TBlockSocket::LogText("<- " + Line);
      if (Line == Code || Line.compare(0, 4, Code + " ") == 0) break;
    }
  }
  ResultString = Line;
  ResultCode = AllDigits(Code) ? std::stoi(Code) : 0;
  return ResultCode > 0;
}

void TFTPSend::ForgetTypeAfter(const std::string& Text) {
  // A type or session change sent by the caller: the type is asked for again.
  if (Text.compare(0, 4, "TYPE") == 0 || Text.compare(0, 4, "REIN") == 0) type_ = 0;
}

int32_t TFTPSend::FTPCommand(const std::string& Text) {
  ForgetTypeAfter(Text);
  if (!SendCommand(Text)) return 0;
  ReadResult();
  return ResultCode;
}

bool TFTPSend::FTPCommands(const std::vector<std::string>& Texts,
                           const std::function<void(size_t Index, int32_t Code)>& OnReply) {
  for (const std::string& Text : Texts) ForgetTypeAfter(Text);
  if (!SendCommands(Texts)) return false;
  for (size_t I = 0; I < Texts.size(); ++I) {
    if (!ReadResult() && sock_.LastError() != 0) {
      sock_.CloseConnection();
      return false;
    }
    OnReply(I, ResultCode);
  }
  return true;
}

bool TFTPSend::Login() {
  CloseData();
  sock_.CloseConnection();
  greeting_.clear();
  type_ = 0;
  epsvRefused_ = false;
  ownServerNoted_ = false;
  abortRequested_ = false;
  sock_.StopFlag = false;
  FailLocally({});

  ApplyTimeout(sock_);
  sock_.BindLocal(IPInterface, "0");
  if (sock_.LastError() == 0) sock_.Connect(TargetHost, TargetPort);
  if (sock_.LastError() != 0) return false;

  auto StartTls = [this] {
    TCustomSSL& Ssl = sock_.SSL();
    sock_.SSLDoConnect();
    if (sock_.LastError() == 0) return true;
    FailLocally("TLS: " + Ssl.LastErrorText());
    return false;
  };
  if (FullSSL && !StartTls()) return false;
  if (!ReadResult()) return false;
  for (int32_t I = 0; I < FullResult.Count(); ++I) greeting_ += (I > 0 ? "\r\n" : "") + FullResult.Strings(I);
  if (ResultCode / 100 != 2) return false;
  if (AutoTLS && !FullSSL) {
    // No silent fall-back to a plain session when TLS was asked for.
    if (FTPCommand("AUTH TLS") != 234) return false;
    if (!StartTls()) return false;
  }

  int32_t Code = FTPCommand("USER " + (UserName.empty() ? std::string("anonymous") : UserName));
  if (Code == 331) Code = FTPCommand("PASS " + (Password.empty() ? std::string("anonymous@") : Password));
  if (Code / 100 != 2) return false;
  if (sock_.SSL().SSLEnabled()) {
    if (FTPCommand("PBSZ 0") / 100 != 2) return false;
    if (FTPCommand(TLSonData ? "PROT P" : "PROT C") / 100 != 2) return false;
  }
  return true;
}

bool TFTPSend::Logout() {
  if (sock_.Socket() >= 0 && sock_.LastError() == 0) (void)FTPCommand("QUIT");
  CloseData();
  sock_.CloseConnection();
  return true;
}

bool TFTPSend::SetType(bool Binary) {
  const char Type = Binary ? 'I' : 'A';
  if (type_ == Type) return true;
  if (FTPCommand(Binary ? "TYPE I" : "TYPE A") / 100 != 2) return false;
  type_ = Type;
  return true;
}

void TFTPSend::CloseData() { dsock_.CloseConnection(); }

bool TFTPSend::DataSocket() {
  CloseData();
  dsock_.StopFlag = false;
  abortRequested_ = false;
  ApplyTimeout(dsock_);
  // In active mode only the peer's address tells the server's data
  // connection from another's. A server at one of this machine's own
  // addresses shares that address with every local user, any of whom could
  // connect to the listening port first: its data connections go passive,
  // and a server that refuses passive mode gets no transfer at all.
  dataPassive_ = PassiveMode;
  const bool OwnServer = !PassiveMode && SockIsOwnAddress(sock_.GetRemoteSinIP());
  if (OwnServer) {
    dataPassive_ = true;
    if (!ownServerNoted_) {
      ownServerNoted_ = true;
      const std::string Note = "FTP: the server " + TargetHost + ":" + TargetPort +
                               " is on this machine: its data connections use passive mode (in active mode"
                               " another local user could connect first)";
      TBlockSocket::LogText(Note);
      RunLogWriteLn(Note);
    }
  }
  if (dataPassive_) {
    const auto Refused = [&] {
      if (OwnServer && ResultCode > 0)
        FailLocally("Transfer refused: the server " + TargetHost + ":" + TargetPort +
                    " is on this machine and refused passive mode (" + ResultString +
                    "); in active mode its data connection could not be told from another local user's");
      return false;
    };
    std::string Port;
    if (!epsvRefused_) {
      const int32_t Code = FTPCommand("EPSV");
      if (Code == 0) return false;
      if (Code == 229)
        Port = EpsvPort(ResultString);
      else
        epsvRefused_ = true;
    }
    if (Port.empty()) {
      if (FTPCommand("PASV") != 227) return Refused();
      Port = PasvPort(ResultString);
    }
    if (!ValidPort(Port)) {
      FailLocally("Invalid passive reply: " + ResultString);
      return false;
    }
    // The data connection goes to the control connection's peer, whatever
    // address the reply names.
    dsock_.Connect(sock_.GetRemoteSinIP(), Port);
    return dsock_.LastError() == 0;
  }
  const std::string Ip = sock_.GetLocalSinIP();
  dsock_.BindLocal(Ip, "0");
  if (dsock_.LastError() == 0) dsock_.Listen();
  if (dsock_.LastError() != 0) return false;
  const int32_t Port = dsock_.GetLocalSinPort();
  std::string Command;
  if (Ip.find(':') != std::string::npos) {
    Command = "EPRT |2|" + Ip + "|" + std::to_string(Port) + "|";
  } else {
    Command = "PORT " + Ip + "," + std::to_string(Port / 256) + "," + std::to_string(Port % 256);
    for (char& C : Command)
      if (C == '.') C = ',';
  }
  return FTPCommand(Command) / 100 == 2;
}

bool TFTPSend::AcceptDataSocket() {
  if (!dataPassive_) {
    // Only the server the control connection reached may deliver or take
    // the data: another local user could otherwise connect to the listening
    // port first.
    PosixFd Fd = dsock_.AcceptFrom(sock_.GetRemoteSinIP(), Timeout);
    if (!Fd.IsOpen()) return false;
    dsock_.SetDescriptor(std::move(Fd));
  }
  if (TLSonData) {
    TCustomSSL& Ssl = dsock_.SSL();
    Ssl.CopySessionFrom(sock_.SSL());
    Ssl.SNIHost = TargetHost;
    dsock_.SSLDoConnect();
    if (dsock_.LastError() != 0) return false;
  }
  return true;
}

bool TFTPSend::StartTransfer(const std::string& Command) {
  if (!SendCommand(Command) || !ReadResult() || ResultCode / 100 != 1) {
    CloseData();
    return false;
  }
  bool Ready = false;
  try {
    Ready = AcceptDataSocket();
  } catch (...) {
    // A refused certificate: the server still answers the transfer.
    CloseData();
    (void)ReadResult();
    throw;
  }
  if (Ready) return true;
  const std::string Why = dsock_.SSL().LastErrorText();
  CloseData();
  (void)ReadResult();
  if (!Why.empty()) FullResult.Add("TLS: " + Why);
  return false;
}

bool TFTPSend::FinishTransfer(bool DataOk) {
  const bool Aborted = abortRequested_.exchange(false);
  if (Aborted) (void)SendCommand("ABOR");
  bool Ok = ReadResult() && ResultCode / 100 == 2;
  if (Aborted) {
    // The transfer's own reply (426, or 226 when it had ended) and the
    // answer to ABOR.
    const std::string First = ResultString;
    (void)ReadResult();
    FailLocally("Transfer aborted (" + First + ")");
    Ok = false;
  }
  return Ok && DataOk;
}

namespace {

// The largest piece of a data connection's stream taken in one receive.
constexpr size_t kReceivePiece = size_t{1} << 20;

// Whether the final reply of a listing, though 2xx, says that the folder
// could not be read.
bool ListingReplySaysFailed(const std::string& Reply) {
  std::string L = Reply;
  for (char& C : L) C = static_cast<char>(std::tolower(static_cast<unsigned char>(C)));
  for (const char* Text : {"failed to open", "could not open", "cannot open", "can't open", "permission denied"})
    if (L.find(Text) != std::string::npos) return true;
  return false;
}

// Receives the data connection's stream into Stream until the server
// closes it: true when it ended by the close. With Limit >= 0 it stops after
// Limit bytes and sets Truncated.
// As much as has arrived is taken at a time, up to a large Piece: one
// receive and one write for it, with no copy between.
bool ReceiveAll(TTCPBlockSocket& Data, TStream& Stream, int32_t Timeout, int64_t Limit, bool& Truncated,
                std::vector<char>& Piece) {
  int64_t Written = 0;
  Truncated = false;
  TSocketDeadline Deadline(Data, Timeout);
  if (Piece.size() < kReceivePiece) Piece.resize(kReceivePiece);
  for (;;) {
    const int32_t Got = Data.RecvPacketInto(Piece.data(), static_cast<int32_t>(kReceivePiece), Timeout);
    const int32_t Error = Data.LastError();
    if (Error == SockError::ConnReset) {
      // The server closed the connection: the end of the data, no error.
      Data.SetLastError(0);
      return true;
    }
    if (Error != 0) return false;
    auto Count = static_cast<int64_t>(Got);
    if (Limit >= 0 && Written + Count > Limit) {
      Count = Limit - Written;
      Truncated = true;
    }
    if (Count > 0) Stream.WriteBuffer(Piece.data(), Count);
    Written += Count;
    if (Truncated) return true;
  }
}

}  // namespace

bool TFTPSend::List(const std::string& Folder, bool NameList, bool Parse, bool Recursive, const std::string& Command) {
  ListingTruncated = false;
  DataStream.Clear();
  FtpList.Lines.Clear();
  FtpList.Items.clear();
  FtpList.MissedFolders.clear();
  if (!SetType(false) || !DataSocket()) return false;
  std::string Line = Command.empty() ? std::string("LIST") : Command;
  if (!Folder.empty()) Line += " " + Folder;
  if (!StartTransfer(Line)) return false;
  bool Truncated = false;
  bool DataOk = false;
  try {
    DataOk = ReceiveAll(dsock_, DataStream, Timeout, MaxListingSize, Truncated, receivePiece_);
  } catch (...) {
    CloseData();
    (void)ReadResult();
    throw;
  }
  CloseData();
  bool Ok = FinishTransfer(DataOk);
  if (Ok && ListingReplySaysFailed(ResultString)) {
    // A 2xx that says the folder could not be read ("226 Transfer done (but
    // failed to open directory)") ends a listing that is not the folder's.
    FailLocally("The server could not list the folder: " + ResultString);
    Ok = false;
  }
  if (Truncated) {
    // A listing cut at the limit is not the folder's: it fails, whatever the
    // server answered after it.
    ListingTruncated = true;
    TBlockSocket::LogText("Listing truncated after " + std::to_string(MaxListingSize) + " bytes");
    FailLocally("Listing truncated after " + std::to_string(MaxListingSize) + " bytes");
    return false;
  }
  if (!Ok) return false;
  if (Parse) {
    FtpList.Lines.SetText(DataStream.DataString());
    FtpList.ParseLines(Recursive);
  }
  return true;
}

bool TFTPSend::RetrieveFile(const std::string& Name, bool Resume, TStream& Stream) {
  restartPos_ = 0;
  if (!SetType(BinaryMode)) return false;
  if (Resume) {
    restartPos_ = Stream.Size();
    Stream.Seek(0, soEnd);
  }
  if (!DataSocket()) return false;
  if (restartPos_ > 0 && FTPCommand("REST " + std::to_string(restartPos_)) / 100 != 3) {
    CloseData();
    return false;
  }
  if (!StartTransfer("RETR " + Name)) return false;
  bool Truncated = false;
  bool DataOk = false;
  try {
    DataOk = ReceiveAll(dsock_, Stream, Timeout, -1, Truncated, receivePiece_);
  } catch (...) {
    // The local file cannot be written: stop the transfer.
    Abort();
    CloseData();
    (void)FinishTransfer(false);
    throw;
  }
  CloseData();
  return FinishTransfer(DataOk);
}

bool TFTPSend::StoreFile(const std::string& Name, bool Resume, int64_t Offset, TStream& Stream) {
  if (!SetType(BinaryMode) || !DataSocket()) return false;
  if (Resume && Offset > 0) {
    if (FTPCommand("REST " + std::to_string(Offset)) / 100 != 3) {
      CloseData();
      return false;
    }
    Stream.SetPosition(Offset);
  }
  if (!StartTransfer("STOR " + Name)) return false;
  // A server that takes the data ever more slowly must not hold the
  // upload without end.
  TSocketDeadline Deadline(dsock_, Timeout);
  try {
    dsock_.SendStreamData(Stream);
  } catch (...) {
    // The source cannot be read: the server must not keep a short file as
    // if it were complete, so the connection is cut rather than closed.
    Abort();
    dsock_.ReleaseSocket();
    (void)FinishTransfer(false);
    throw;
  }
  const bool DataOk = dsock_.LastError() == 0;
  if (DataOk)
    CloseData();
  else
    dsock_.ReleaseSocket();
  return FinishTransfer(DataOk);
}

int64_t TFTPSend::FileSize(const std::string& Name) {
  if (FTPCommand("SIZE " + Name) != 213) return -1;
  const size_t Blank = ResultString.find(' ');
  return Blank == std::string::npos ? -1 : ParseCount(TrimWhite(ResultString.substr(Blank + 1)));
}

bool TFTPSend::ChangeWorkingDir(const std::string& Dir) {
  return FTPCommand(Dir == ".." ? std::string("CDUP") : "CWD " + Dir) / 100 == 2;
}

std::string TFTPSend::GetCurrentDir() {
  if (FTPCommand("PWD") != 257) return {};
  const size_t Open = ResultString.find('"');
  if (Open == std::string::npos) return {};
  std::string Result;
  for (size_t I = Open + 1; I < ResultString.size(); ++I) {
    if (ResultString[I] != '"') {
      Result += ResultString[I];
      continue;
    }
    if (I + 1 < ResultString.size() && ResultString[I + 1] == '"') {
      Result += '"';
      ++I;
      continue;
    }
    break;
  }
  return Result;
}

bool TFTPSend::DeleteFile(const std::string& Name) { return FTPCommand("DELE " + Name) / 100 == 2; }
bool TFTPSend::CreateDir(const std::string& Name) { return FTPCommand("MKD " + Name) / 100 == 2; }
bool TFTPSend::DeleteDir(const std::string& Name) { return FTPCommand("RMD " + Name) / 100 == 2; }

bool TFTPSend::RenameFile(const std::string& OldName, const std::string& NewName) {
  // Both commands go out together: the server answers them in turn, and a
  // refused RNFR leaves nothing for RNTO to rename (its reply is read all
  // the same, so the session stays in step). Saves a round trip per rename.
  int32_t FromCode = 0, ToCode = 0;
  std::string FromText;
  TStringList FromLines;
  if (!FTPCommands({"RNFR " + OldName, "RNTO " + NewName}, [&](size_t I, int32_t Code) {
        if (I == 0) {
          FromCode = Code;
          FromText = ResultString;
          FromLines = FullResult;
        } else {
          ToCode = Code;
        }
      }))
    return false;
  if (FromCode == 350) return ToCode / 100 == 2;
  // The reply that counts is the refusal of RNFR, not RNTO's answer to it.
  ResultCode = FromCode;
  ResultString = std::move(FromText);
  FullResult = std::move(FromLines);
  return false;
}

void TFTPSend::Abort() {
  abortRequested_ = true;
  dsock_.StopFlag = true;
}
