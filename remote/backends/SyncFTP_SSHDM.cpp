// TdmSyncFTP_SSH: the shell on a pseudo-terminal, its set-up, the reply
// reader and command runner with scp and Base64 framing, and the file
// operations typed as shell commands.
#include "remote/backends/SyncFTP_SSHDM.h"

#include <atomic>
#include <chrono>
#include <thread>

#include "filesystem/SysUtilsW.h"
#include "foundation/Basics.h"
#include "foundation/NxGlobal.h"
#include "foundation/NxMacControls_text.h"
#include "foundation/NxTranslate.h"
#include "foundation/NxUtils_filetimes.h"
#include "foundation/NxUtils_urltext.h"
#include "foundation/TnTClasses.h"
#include "remote/SyncFTPTraverser.h"
#include "remote/net/blcksock.h"

namespace {

std::atomic<int32_t> gLiveShells{0};

void ThreadLog(const std::string& Text) { TBlockSocket::LogText(Text); }

// Standard Base64 without line ends; "" for text that is not Base64.
std::string DecodeBase64(const std::string& Text) {
  auto Value = [](char C) -> int {
    if (C >= 'A' && C <= 'Z') return C - 'A';
    if (C >= 'a' && C <= 'z') return C - 'a' + 26;
    if (C >= '0' && C <= '9') return C - '0' + 52;
    if (C == '+') return 62;
    if (C == '/') return 63;
    return -1;
  };
  std::string Clean;
  for (const char C : Text)
    if (C != '\r' && C != '\n') Clean += C;
  if (Clean.size() % 4 != 0) return {};
  std::string Out;
  for (size_t I = 0; I < Clean.size(); I += 4) {
    int V[4];
    int Pad = 0;
    for (int J = 0; J < 4; ++J) {
      const char C = Clean[I + static_cast<size_t>(J)];
      if (C == '=' && I + 4 == Clean.size() && J >= 2) {
        V[J] = 0;
        ++Pad;
      } else if ((V[J] = Value(C)) < 0 || Pad > 0) {
        return {};
      }
    }
    const uint32_t N = static_cast<uint32_t>(V[0] << 18 | V[1] << 12 | V[2] << 6 | V[3]);
    Out += static_cast<char>(N >> 16);
    if (Pad < 2) Out += static_cast<char>((N >> 8) & 255);
    if (Pad < 1) Out += static_cast<char>(N & 255);
  }
  return Out;
}

bool EndsWith(const std::string& S, const std::string& Tail) {
  return S.size() >= Tail.size() && S.compare(S.size() - Tail.size(), Tail.size(), Tail) == 0;
}

}  // namespace

TdmSyncFTP_SSH::TdmSyncFTP_SSH(bool AUseScp) : UseScp(AUseScp) { SSHInstanceNumber = ++gLiveShells; }

TdmSyncFTP_SSH::~TdmSyncFTP_SSH() {
  --gLiveShells;
  shell_.reset();
  session_.reset();
}

std::string TdmSyncFTP_SSH::TouchTimestamp(int64_t FileTime) {
  const int64_t Seconds = FileTime / 10000000 - 11644473600LL;
  const std::time_t T = static_cast<std::time_t>(Seconds);
  std::tm Utc{};
  ::gmtime_r(&T, &Utc);
  char Text[32];
  std::snprintf(Text, sizeof Text, "%04d%02d%02d%02d%02d.%02d", Utc.tm_year + 1900, Utc.tm_mon + 1, Utc.tm_mday,
                Utc.tm_hour, Utc.tm_min, Utc.tm_sec);
  return Text;
}

// ---- Connection ----

void TdmSyncFTP_SSH::FTPSetParameters(const std::string&, const std::string& Host, const std::string& User,
                                      const std::string& Password, const std::string&, int32_t TimeoutMs,
                                      const TFTPSettings& NewSettings, bool, bool& TimesAreUTC) {
  TimesAreUTC = false;
  SetConnectionParameters(Host, User, Password, TimeoutMs, NewSettings);
}

void TdmSyncFTP_SSH::FTPConnect(int32_t TimeoutMs, bool, bool) {
  FTPDisconnect();
  ConnectWithFallback(TimeoutMs, [this, TimeoutMs] {
    TSSHSession S = OpenSession();
    TSSHChannel C(ssh_channel_new(S.get()));
    if (!C || ssh_channel_open_session(C.get()) != SSH_OK ||
        ssh_channel_request_pty_size(C.get(), "dumb", 200, 24) != SSH_OK ||
        ssh_channel_request_shell(C.get()) != SSH_OK)
      throw SoftException(ssh_get_error(S.get()));
    session_ = std::move(S);
    shell_ = std::move(C);
    // The log-in text: everything until the server is silent for a second.
    // The set-up gives the shell its prompt, no echo (a raw terminal for
    // scp), a locale every system has (English month names for "ls"), and
    // names that "ls" prints as they are, without quotes on a terminal.
    PromptMarker.clear();
    (void)ReadSSHReply(1000, false, false, false);
    PromptMarker = kShellPrompt;
    for (const std::string& Line :
         {std::string("PS1=") + kShellPrompt, std::string("unset PROMPT_COMMAND"),
          std::string(UseScp ? "stty raw -echo" : "stty -echo"), std::string("locale"),
          std::string("export LC_ALL=C.UTF-8"), std::string("export LANG=C.UTF-8"),
          std::string("export LOCALE=UTF-8"), std::string("export QUOTING_STYLE=literal"), std::string("locale")})
      (void)RunSSHCommand(Line, TimeoutMs, false, {}, nullptr, nullptr, false, false);
  });
  if (SSHInstanceNumber == 1) DoStatus(Utf8ToWide("SSH connected to " + ServerSoftware), false);
  ThreadLog(" SSH connected to " + ServerSoftware);
  CurrentFolderValid = false;
}

void TdmSyncFTP_SSH::FTPDisconnect() {
  MightBeConnected = false;
  shell_.reset();
  session_.reset();
}

bool TdmSyncFTP_SSH::FTPConnected() {
  return shell_ && session_ && ssh_is_connected(session_.get()) && ssh_channel_is_open(shell_.get()) &&
         !ssh_channel_is_eof(shell_.get());
}

void TdmSyncFTP_SSH::ReconnectShell() {
  FTPDisconnect();
  FTPConnect(Connection.SocketTimeout, true, false);
}

// ---- Reply reader and command runner ----

void TdmSyncFTP_SSH::SendText(const std::string& Text) {
  if (!shell_) throw ENxFTPNotConnected("SSH shell not connected");
  size_t Done = 0;
  while (Done < Text.size()) {
    const int N = ssh_channel_write(shell_.get(), Text.data() + Done, static_cast<uint32_t>(Text.size() - Done));
    if (N <= 0) throw ENxFTPConnClosedGracefully(std::string("SSH send failed: ") + ssh_get_error(session_.get()));
    Done += static_cast<size_t>(N);
  }
}

std::string TdmSyncFTP_SSH::ReadSSHReply(int32_t TimeoutMs, bool StopOnFirstData, bool Base64Progress,
                                         bool RaiseOnTimeout) {
  std::string Output;
  ErrorOutput.clear();
  if (!shell_) return Output;
  auto Last = std::chrono::steady_clock::now();
  char Buffer[65536];
  while (!Aborted) {
    if (std::chrono::steady_clock::now() - Last > std::chrono::milliseconds(TimeoutMs)) {
      const std::string Text = "SSH Timeout Exceeded (" + std::to_string(TimeoutMs / 1000) + "s)";
      ThreadLog(" " + Text);
      if (!RaiseOnTimeout) break;
      ThreadLog(" raising exception");
      throw SoftException(Text);
    }
    bool Any = false;
    for (const int IsError : {0, 1}) {
      const int N = ssh_channel_read_timeout(shell_.get(), Buffer, sizeof Buffer, IsError, IsError ? 0 : 500);
      if (N > 0) {
        (IsError ? ErrorOutput : Output).append(Buffer, static_cast<size_t>(N));
        Any = true;
      }
    }
    if (Any) {
      Last = std::chrono::steady_clock::now();
      if (Base64Progress) DoWork(0, static_cast<int64_t>(Output.size() / 4 * 3), 0);
      if (StopOnFirstData && !Output.empty()) break;
      if (!PromptMarker.empty() && EndsWith(Output, PromptMarker)) {
        // A prompt after "=" is the echo of the command that set it.
        if (Output.size() == PromptMarker.size() || Output[Output.size() - PromptMarker.size() - 1] != '=') break;
      }
    }
    if (!ssh_channel_is_open(shell_.get()) || ssh_channel_is_eof(shell_.get())) break;
  }
  return Output;
}

std::string TdmSyncFTP_SSH::RunSSHCommand(const std::string& CommandIn, int32_t TimeoutMs, bool RaiseOnTimeout,
                                          const std::string& StdIn, TStream* Send, TStream* Receive,
                                          bool Base64Progress, bool SendLineFeedFirst) {
  std::string Result;
  if (CommandIn.empty()) return Result;
  if (!PromptMarker.empty() && SendLineFeedFirst) {
    SendText("\n");
    Result = ReadSSHReply(TimeoutMs, false, false, RaiseOnTimeout);
  }
  const bool Scp = CommandIn.rfind("scp ", 0) == 0;
  const bool ScpFetch = CommandIn.rfind("scp -f", 0) == 0;
  std::string Command = CommandIn;
  const char Last = Command.back();
  if (Last != '\x04' && Last != '\n' && Last != '\r') Command += '\n';
  // Whatever a reply left behind (a late prompt) would be taken for this
  // command's answer.
  for (char Stale[4096]; shell_ && ssh_channel_poll(shell_.get(), 0) > 0;)
    if (ssh_channel_read_nonblocking(shell_.get(), Stale, sizeof Stale, 0) <= 0) break;
  CommandLog += Command;
  if (CommandLog.size() > 65536) CommandLog.erase(0, CommandLog.size() - 65536);
  ThreadLog(" SSH COMMAND: " + Command);
  SendText(Command);
  if (ScpFetch) SendText(std::string(1, '\0'));
  if (!StdIn.empty()) {
    SendText(StdIn);
    if (Scp && Send) Result = ReadSSHReply(TimeoutMs, true, false, RaiseOnTimeout);
  }
  if (Send && (!Scp || Result == std::string(1, '\0'))) {
    const int64_t Size = Send->Size();
    Send->SetPosition(0);
    std::vector<char> Chunk(262144);
    for (int64_t Done = 0; Done < Size;) {
      if (Aborted) return {};
      const int64_t N = Send->Read(Chunk.data(), std::min<int64_t>(Size - Done, 262144));
      if (N <= 0) throw ENxFTPAccessDenied("CANNOT OPEN SOURCE FILE: short read");
      SendText(std::string(Chunk.data(), static_cast<size_t>(N)));
      Done += N;
      DoWork(0, Done, 0);
    }
    if (Scp) {
      // The end of the file's data, then the end of the transfer.
      SendText(std::string(1, '\0'));
      Result = ReadSSHReply(TimeoutMs, true, false, RaiseOnTimeout);
      if (Result != std::string(1, '\0'))
        throw SoftException("scp upload error " + (Result.empty() ? std::string() : Result.substr(1)));
      SendText("E\n");
    }
  }
  Result = ReadSSHReply(TimeoutMs, Scp, Base64Progress && !Scp, RaiseOnTimeout);
  if (ScpFetch) {
    // scp's header line ("C0644 size name") may come in pieces.
    while ((Result.empty() || Result[0] == 'C') && Result.find('\n') == std::string::npos && !Aborted) {
      const std::string More = ReadSSHReply(TimeoutMs, true, false, RaiseOnTimeout);
      if (More.empty()) break;
      Result += More;
    }
    std::string Header = Result.substr(0, Result.find('\n'));
    int64_t Size = -1;
    if (!Header.empty() && Header[0] == 'C' && Header.find(' ') != std::string::npos) {
      Header.erase(0, Header.find(' ') + 1);
      const size_t Blank = Header.find(' ');
      if (Blank != std::string::npos) {
        try {
          Size = std::stoll(Header.substr(0, Blank));
        } catch (const std::exception&) {
          Size = -1;
        }
      }
    }
    // A header with a newline may arrive with data behind it.
    std::string Pending;
    if (const size_t Eol = Result.find('\n'); Size >= 0 && Eol != std::string::npos) Pending = Result.substr(Eol + 1);
    if (Size >= 0) {
      SendText(std::string(1, '\0'));
      int64_t Received = 0;
      std::string Rest;
      while (Received < Size && !Aborted) {
        std::string Data = Pending.empty() ? ReadSSHReply(TimeoutMs, true, false, RaiseOnTimeout) : Pending;
        Pending.clear();
        if (Data.empty()) break;
        const int64_t Take = std::min<int64_t>(Size - Received, static_cast<int64_t>(Data.size()));
        if (Receive) Receive->WriteBuffer(Data.data(), Take);
        Received += Take;
        DoWork(0, Received, 0);
        if (Take < static_cast<int64_t>(Data.size())) Rest = Data.substr(static_cast<size_t>(Take));
      }
      if (Received < Size) throw SoftException("scp reception error");
      Result = Rest.empty() ? ReadSSHReply(TimeoutMs, true, false, RaiseOnTimeout) : Rest;
      if (Result.empty() || Result[0] != '\0') throw SoftException("scp reception error");
      Result.erase(0, 1);
      SendText(std::string(1, '\0'));
      if (!EndsWith(Result, PromptMarker)) Result += ReadSSHReply(TimeoutMs, false, false, RaiseOnTimeout);
    }
  }
  if (!PromptMarker.empty()) {
    // scp ends by itself: its prompt is waited for, never asked for with a
    // line feed, which would leave a second prompt behind.
    if (Scp && !EndsWith(Result, PromptMarker)) Result += ReadSSHReply(TimeoutMs, false, false, RaiseOnTimeout);
    if (!EndsWith(Result, PromptMarker)) {
      SendText("\n");
      Result += ReadSSHReply(TimeoutMs, false, false, RaiseOnTimeout);
    }
    while (EndsWith(Result, PromptMarker)) {
      Result.erase(Result.size() - PromptMarker.size());
      while (!Result.empty() && (Result.back() == '\r' || Result.back() == '\n')) Result.pop_back();
    }
  }
  ThreadLog(" SSH Cleaned Result: " + Result);
  return Result;
}

std::string TdmSyncFTP_SSH::RunListingCommand(const std::string& Line) {
  std::string Output = RunSSHCommand(Line, Connection.SocketTimeout, false, {}, nullptr, nullptr, false, true);
  for (size_t At; !PromptMarker.empty() && (At = Output.find(PromptMarker)) != std::string::npos;)
    Output.erase(0, At + PromptMarker.size());
  while (!Output.empty() && (Output[0] == '\r' || Output[0] == '\n')) Output.erase(0, 1);
  return Output;
}

// The trimmed reply of a command that prints nothing when it works.
std::string TdmSyncFTP_SSH::Command(const std::string& Line) {
  return TrimWhite(RunSSHCommand(Line, Connection.SocketTimeout, false, {}, nullptr, nullptr, false, true));
}

void TdmSyncFTP_SSH::Expect(const std::string& Line) {
  const std::string Reply = Command(Line);
  if (!Reply.empty()) throw ENxFTPError(Reply);
}

// ---- Operations ----

void TdmSyncFTP_SSH::FTPChangeDir(const std::string& Folder) {
  Aborted = false;
  const std::string Full = MakeFullPath(Folder);
  if (CurrentFolderValid && CurrentFolder == Full) return;
  const std::string Reply = Command("cd " + EscapeShellChars(Full));
  if (!Reply.empty()) throw ENxFTPError(Reply);
  (void)Command("pwd");
  CurrentFolder = Full;
  CurrentFolderValid = true;
}

std::string TdmSyncFTP_SSH::FTPCurrentDir() {
  std::string Reply = Command("pwd");
  // Only the last line: a shell may greet before it.
  if (const size_t Eol = Reply.find_last_of("\r\n"); Eol != std::string::npos) Reply.erase(0, Eol + 1);
  return TrimWhite(Reply);
}

void TdmSyncFTP_SSH::FTPListDirectory(const std::string& Path, int32_t, bool, bool, bool) {
  RecursiveComplete = false;
  const bool Recursive = Owner && Owner->IncludeSubfolders;
  Listing = std::make_unique<TIdFTPListItems>();
  const bool Ok = DirectListing(Path == "*" ? std::string() : Path, false, Recursive);
  // "No such file" is a missing folder, never an empty one.
  if (Ok && Listing && Listing->Count() == 0) throw ENxFTPError("No such file or directory: " + CurrentFolder);
  if (!Ok) throw ENxFTPError("Cannot list directory " + CurrentFolder);
  RecursiveComplete = Recursive;
}

void TdmSyncFTP_SSH::DeleteFile(const std::string& Name) { Expect("rm " + MakeFullPath(Name, true)); }
void TdmSyncFTP_SSH::CreateDir(const std::string& Name) { Expect("mkdir " + MakeFullPath(Name, true)); }
void TdmSyncFTP_SSH::DeleteDir(const std::string& Name) { Expect("rmdir " + MakeFullPath(Name, true)); }
void TdmSyncFTP_SSH::RenameFile(const std::string& OldName, const std::string& NewName) {
  Expect("mv " + MakeFullPath(OldName, true) + " " + MakeFullPath(NewName, true));
}

bool TdmSyncFTP_SSH::SetTimestamp(const std::string& Name, int64_t ModificationTime, int64_t) {
  try {
    return Command("touch -t " + TouchTimestamp(ModificationTime) + " " + MakeFullPath(Name, true)).empty();
  } catch (const std::exception& E) {
    ThreadLog(std::string("Exception setting the timestamp: ") + E.what());
    return false;
  }
}

void TdmSyncFTP_SSH::FTPGetToStream(const std::string& RemoteName, TStream& Target, bool) {
  const std::string Path = MakeFullPath(RemoteName, true);
  DoWorkBegin(0, 0);
  if (UseScp) {
    const std::string Left = TrimWhite(RunSSHCommand("scp -fq " + Path, Connection.SocketTimeout, false, {}, nullptr,
                                                     &Target, true, true));
    // Anything else the exchange left is scp's complaint, not file data.
    if (!Left.empty()) throw ENxFTPError("Get error: " + Left);
    return;
  }
  const std::string Reply =
      RunSSHCommand("base64 " + Path, Connection.SocketTimeout, false, {}, nullptr, nullptr, true, true);
  const std::string Bytes = DecodeBase64(Reply);
  if (Bytes.empty() && !TrimWhite(Reply).empty()) throw ENxFTPError("Get error: " + TrimWhite(Reply));
  Target.WriteBuffer(Bytes.data(), static_cast<int64_t>(Bytes.size()));
}

void TdmSyncFTP_SSH::FTPGet(const std::string& RemoteName, const WideString& LocalName, bool Resume) {
  TTnTFileStream File(FileNameToMacForm(LocalName), Resume ? (fmOpenReadWrite | fmShareDenyWrite) : fmCreate);
  if (Resume) File.Seek(0, soEnd);
  FTPGetToStream(RemoteName, File, Resume);
}

void TdmSyncFTP_SSH::FTPPutFromFile(const WideString& LocalName, int64_t& ModificationTime, int64_t& CreationTime,
                                    const std::string& RemoteName, int64_t SourceSize, int64_t ResumeOffset,
                                    int64_t& ServerTime) {
  TTnTFileStream File(FileNameToMacForm(LocalName), fmOpenRead | fmShareDenyWrite);
  FTPPut(File, ModificationTime, CreationTime, RemoteName, SourceSize, ResumeOffset, ServerTime);
}

void TdmSyncFTP_SSH::FTPPut(TStream& Source, int64_t&, int64_t&, const std::string& RemoteName, int64_t SourceSize,
                            int64_t, int64_t&) {
  const std::string Path = MakeFullPath(RemoteName, true);
  DoWorkBegin(0, 0);
  if (SourceSize == 0) {
    Expect("touch " + Path);
    return;
  }
  if (UseScp) {
    const std::string Header =
        "C0644 " + std::to_string(Source.Size()) + " " + ExtractURLLastPart(RemoteName) + "\n";
    // The folder part of the quoted path; the name travels in the header.
    const std::string Folder = Path.substr(0, Path.rfind('/') + 1);
    std::string Reply = RunSSHCommand("scp -qt " + Folder + "\n", Connection.SocketTimeout, false, Header, &Source,
                                      nullptr, true, true);
    size_t Skip = 0;
    while (Skip < Reply.size() && static_cast<unsigned char>(Reply[Skip]) < 32) ++Skip;
    Reply.erase(0, Skip);
    if (!Reply.empty()) {
      ReconnectShell();
      throw ENxFTPError("Put error: " + Reply);
    }
    return;
  }
  const int64_t Size = Source.Size();
  const int64_t Chunks = (Size - 1) / 2048 + 1;
  Source.SetPosition(0);
  std::string Reply;
  for (int64_t I = 0; I < Chunks; ++I) {
    int64_t Length = 2048;
    if (I == Chunks - 1) Length = Size % 2048 == 0 && Size > 0 ? 2048 : Size % 2048;
    std::string Bytes(static_cast<size_t>(Length), '\0');
    Source.ReadBuffer(Bytes.data(), Length);
    const std::string Text = EncodeBase64Text(Bytes) + "\x04\x04";
    const std::string Line = std::string(I == 0 ? "base64 -d >" : "base64 -d >>") + Path + "\n";
    Reply = TrimWhite(RunSSHCommand(Line, Connection.SocketTimeout, false, Text, nullptr, nullptr, false, true));
    for (int Retry = 1; !Reply.empty() && Reply.find("invalid input") != std::string::npos && Retry < 4; ++Retry) {
      ReconnectShell();
      Reply = TrimWhite(RunSSHCommand(Line, Connection.SocketTimeout, false, Text, nullptr, nullptr, false, true));
    }
    if (!Reply.empty() || Aborted) break;
    if (Chunks > 1) DoWork(0, I == Chunks - 1 ? Size : (I + 1) * 2048, 0);
  }
  if (Aborted) throw ENxFTPCanceled(WideToUtf8(txtOperationCanceled()));
  if (!Reply.empty()) throw ENxFTPError("Put error: " + Reply);
}
