// TdmSyncFTP_SSH: the shell on a pseudo-terminal, its set-up, the reply
// reader and command runner with scp and Base64 framing, and the file
// operations typed as shell commands.
#include "remote/backends/SyncFTP_SSHDM.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include <openssl/rand.h>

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

bool EndsWith(const std::string& S, const std::string& Tail) {
  return S.size() >= Tail.size() && S.compare(S.size() - Tail.size(), Tail.size(), Tail) == 0;
}

// The last line of a command's reply, trimmed: a shell may greet before it.
std::string LastReplyLine(std::string Reply) {
  if (const size_t Eol = Reply.find_last_of("\r\n"); Eol != std::string::npos) Reply.erase(0, Eol + 1);
  return TrimWhite(Reply);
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
  connecting_ = true;
  struct Done {
    bool& Flag;
    ~Done() { Flag = false; }
  } Connecting{connecting_};
  ConnectWithFallback(TimeoutMs, [this, TimeoutMs] {
    TSSHSession S = OpenSession();
    TSSHChannel C(ssh_channel_new(S.get()));
    if (!C || ssh_channel_open_session(C.get()) != SSH_OK ||
        ssh_channel_request_pty_size(C.get(), "dumb", 200, 24) != SSH_OK ||
        ssh_channel_request_shell(C.get()) != SSH_OK)
      throw ENxFTPConnClosedGracefully(ssh_get_error(S.get()));
    session_ = std::move(S);
    shell_ = std::move(C);
    // The log-in text: everything until the server is silent for a second.
    // The set-up gives the shell its prompt, no echo (a raw terminal for
    // scp), a locale every system has (English month names for "ls"), and
    // names that "ls" prints as they are, without quotes on a terminal.
    PromptMarker.clear();
    outOfStep_ = false;
    (void)ReadSSHReply(1000, false, false, false);
    const std::string Prompt = NewShellPrompt();
    PromptMarker = Prompt;
    for (const std::string& Line :
         {"PS1=\"$(printf '\\n" + Prompt + "')\"", std::string("unset PROMPT_COMMAND"),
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

std::string TdmSyncFTP_SSH::NewShellPrompt() {
  unsigned char Bytes[12];
  if (RAND_bytes(Bytes, sizeof Bytes) != 1) throw SoftException("SSH: no random bytes for the shell prompt");
  std::string Word = "Cv";
  for (const unsigned char B : Bytes) {
    Word += static_cast<char>('a' + (B >> 4));
    Word += static_cast<char>('a' + (B & 15));
  }
  return Word + "$";
}

size_t TdmSyncFTP_SSH::FindPromptAtLineStart(const std::string& Text, const std::string& Prompt, size_t At) {
  if (Prompt.empty()) return std::string::npos;
  for (At = Text.find(Prompt, At); At != std::string::npos; At = Text.find(Prompt, At + 1))
    if (At == 0 || Text[At - 1] == '\n' || Text[At - 1] == '\r') return At;
  return std::string::npos;
}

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
      throw ENxFTPReadTimeout(Text);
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
      // Only a prompt at a line start ends the reply (the echo of the
      // command that set it holds the word after "\n" as two characters).
      if (!PromptMarker.empty() && EndsWith(Output, PromptMarker) &&
          FindPromptAtLineStart(Output, PromptMarker, Output.size() - PromptMarker.size()) != std::string::npos)
        break;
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
  // A reply that never reached its prompt leaves the shell one reply ahead
  // of us: a fresh shell is the only way back in step.
  if (outOfStep_ && !connecting_) ReconnectShell();
  if (!PromptMarker.empty() && SendLineFeedFirst && !connecting_ && !Synchronize(TimeoutMs)) {
    ReconnectShell();
    if (!Synchronize(TimeoutMs)) {
      outOfStep_ = true;
      throw ENxFTPReadTimeout("SSH Timeout Exceeded (" + std::to_string(TimeoutMs / 1000) + "s): the shell does not answer");
    }
  }
  const bool Scp = CommandIn.rfind("scp ", 0) == 0;
  std::string Command = CommandIn;
  const char Last = Command.back();
  if (Last != '\x04' && Last != '\n' && Last != '\r') Command += '\n';
  // Whatever a reply left behind (a late prompt) would be taken for this
  // command's answer.
  for (char Stale[4096]; shell_ && ssh_channel_poll(shell_.get(), 0) > 0;)
    if (ssh_channel_read_nonblocking(shell_.get(), Stale, sizeof Stale, 0) <= 0) break;
  if (Scp) return RunScp(Command, TimeoutMs, StdIn, Send, Receive);
  CommandLog += Command;
  if (CommandLog.size() > 65536) CommandLog.erase(0, CommandLog.size() - 65536);
  ThreadLog(" SSH COMMAND: " + Command);
  SendText(Command);
  if (!StdIn.empty()) SendText(StdIn);
  if (Send) {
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
  }
  Result = ReadSSHReply(TimeoutMs, false, Base64Progress, RaiseOnTimeout);
  return FinishReply(Result, TimeoutMs, RaiseOnTimeout);
}

// Brings the shell in step before a command: a numbered "echo" whose word
// must come back right before a prompt. Prompts of earlier replies that
// came late are passed over; false when the shell stays silent.
bool TdmSyncFTP_SSH::Synchronize(int32_t TimeoutMs) {
  const std::string Word = "WjpSync" + std::to_string(++syncNumber_);
  SendText("echo " + Word + "\n");
  std::string Reply;
  for (;;) {
    const std::string More = ReadSSHReply(TimeoutMs, false, false, false);
    if (More.empty() || Aborted) return false;
    Reply += More;
    if (!EndsWith(Reply, PromptMarker)) continue;
    std::string Before = Reply.substr(0, Reply.size() - PromptMarker.size());
    while (!Before.empty() && (Before.back() == '\r' || Before.back() == '\n')) Before.pop_back();
    if (EndsWith(Before, Word)) return true;
  }
}

// Waits for the prompt after a reply (asking for it with a line feed when
// the reply did not end with it) and cuts it off. A reply that still ends
// without the prompt timed out: the shell is out of step.
std::string TdmSyncFTP_SSH::FinishReply(std::string Result, int32_t TimeoutMs, bool RaiseOnTimeout) {
  LastReplyTimedOut = false;
  if (!PromptMarker.empty()) {
    if (!EndsWith(Result, PromptMarker)) {
      SendText("\n");
      Result += ReadSSHReply(TimeoutMs, false, false, RaiseOnTimeout);
    }
    if (!EndsWith(Result, PromptMarker) && !Aborted) {
      LastReplyTimedOut = true;
      outOfStep_ = true;
    }
    while (EndsWith(Result, PromptMarker) &&
           FindPromptAtLineStart(Result, PromptMarker, Result.size() - PromptMarker.size()) != std::string::npos) {
      Result.erase(Result.size() - PromptMarker.size());
      while (!Result.empty() && (Result.back() == '\r' || Result.back() == '\n')) Result.pop_back();
    }
  }
  ThreadLog(" SSH Cleaned Result: " + Result);
  return Result;
}

// Adds to Pending what the shell sends until it holds at least Count bytes.
// A silence of TimeoutMs, a closed channel or an abort raises: in the middle
// of an scp exchange nothing else can go on.
void TdmSyncFTP_SSH::ReadAtLeast(std::string& Pending, size_t Count, int32_t TimeoutMs) {
  auto Last = std::chrono::steady_clock::now();
  char Buffer[65536];
  while (Pending.size() < Count) {
    if (Aborted) throw ENxFTPCanceled(WideToUtf8(txtOperationCanceled()));
    if (!shell_ || !ssh_channel_is_open(shell_.get()) || ssh_channel_is_eof(shell_.get()))
      throw ENxFTPConnClosedGracefully("SSH shell closed during scp");
    if (std::chrono::steady_clock::now() - Last > std::chrono::milliseconds(TimeoutMs))
      throw ENxFTPReadTimeout("SSH Timeout Exceeded (" + std::to_string(TimeoutMs / 1000) + "s)");
    const int N = ssh_channel_read_timeout(shell_.get(), Buffer,
                                           static_cast<uint32_t>(std::min(sizeof Buffer, Count - Pending.size())),
                                           0, 500);
    if (N == SSH_ERROR) throw ENxFTPConnClosedGracefully(std::string("SSH read failed: ") + ssh_get_error(session_.get()));
    if (N > 0) {
      Pending.append(Buffer, static_cast<size_t>(N));
      Last = std::chrono::steady_clock::now();
    }
  }
}

// One acknowledgement of the remote scp: a zero byte, or 1 or 2 followed by
// its message and a line feed, which is returned ("" for the zero byte).
std::string TdmSyncFTP_SSH::ReadScpAck(std::string& Pending, int32_t TimeoutMs) {
  ReadAtLeast(Pending, 1, TimeoutMs);
  const char Code = Pending[0];
  if (Code == '\0') {
    Pending.erase(0, 1);
    return {};
  }
  if (Code != '\1' && Code != '\2') return "unexpected reply " + Pending;
  size_t Eol;
  while ((Eol = Pending.find('\n')) == std::string::npos) ReadAtLeast(Pending, Pending.size() + 1, TimeoutMs);
  std::string Message = TrimWhite(Pending.substr(1, Eol - 1));
  Pending.erase(0, Eol + 1);
  return Message.empty() ? std::string("scp error") : Message;
}

// The scp exchange in the raw terminal. The shell reads its input in
// blocks there: anything typed before the remote scp runs could be taken by
// the shell instead of scp. The sink (upload) announces itself with its
// first acknowledgement; the source (download) is preceded by a marker the
// shell prints once it has read the command line. Every further byte goes to
// scp, counted acknowledgement by acknowledgement; then the prompt follows.
std::string TdmSyncFTP_SSH::RunScp(const std::string& Command, int32_t TimeoutMs, const std::string& Header,
                                   TStream* Send, TStream* Receive) {
  try {
    return ScpExchange(Command, TimeoutMs, Header, Send, Receive);
  } catch (...) {
    // Cut off in the middle: scp may still run and wait for bytes.
    outOfStep_ = true;
    throw;
  }
}

std::string TdmSyncFTP_SSH::ScpExchange(const std::string& Command, int32_t TimeoutMs, const std::string& Header,
                                        TStream* Send, TStream* Receive) {
  const bool Fetch = Command.rfind("scp -f", 0) == 0;
  const std::string Marker = "WjpBufebo701scp";
  const std::string Line = Fetch ? "echo " + Marker + "; " + Command : Command;
  CommandLog += Line;
  ThreadLog(" SSH COMMAND: " + Line);
  SendText(Line);
  std::string Pending;
  // Output of the shell instead of scp (no such program, a bad folder):
  // everything up to the prompt is the answer.
  const auto ShellAnswer = [&]() {
    return FinishReply(Pending + ReadSSHReply(TimeoutMs, false, false, false), TimeoutMs, false);
  };
  if (Fetch) {
    const std::string Expected = Marker + "\n";
    while (Pending.size() < Expected.size()) {
      ReadAtLeast(Pending, Pending.size() + 1, TimeoutMs);
      if (Expected.compare(0, Pending.size(), Pending) != 0) return ShellAnswer();
    }
    Pending.clear();
    SendText(std::string(1, '\0'));
    ReadAtLeast(Pending, 1, TimeoutMs);
    std::string Error;
    if (Pending[0] == 'C') {
      size_t Eol;
      while ((Eol = Pending.find('\n')) == std::string::npos) ReadAtLeast(Pending, Pending.size() + 1, TimeoutMs);
      // "C0644 <size> <name>"
      const std::string Head = Pending.substr(0, Eol);
      Pending.erase(0, Eol + 1);
      const size_t Blank = Head.find(' ');
      const size_t Blank2 = Blank == std::string::npos ? Blank : Head.find(' ', Blank + 1);
      int64_t Size = -1;
      if (Blank2 != std::string::npos) {
        try {
          Size = std::stoll(Head.substr(Blank + 1, Blank2 - Blank - 1));
        } catch (const std::exception&) {
          Size = -1;
        }
      }
      if (Size < 0) throw SoftException("scp reception error: " + Head);
      SendText(std::string(1, '\0'));
      int64_t Received = 0;
      while (Received < Size) {
        if (Pending.empty()) ReadAtLeast(Pending, static_cast<size_t>(std::min<int64_t>(Size - Received, 65536)), TimeoutMs);
        const int64_t Take = std::min<int64_t>(Size - Received, static_cast<int64_t>(Pending.size()));
        if (Receive) Receive->WriteBuffer(Pending.data(), Take);
        Pending.erase(0, static_cast<size_t>(Take));
        Received += Take;
        DoWork(0, Received, 0);
      }
      Error = ReadScpAck(Pending, TimeoutMs);
      if (!Error.empty()) throw SoftException("scp reception error: " + Error);
      SendText(std::string(1, '\0'));
    } else {
      Error = ReadScpAck(Pending, TimeoutMs);
      if (Error.empty()) Error = "scp reception error";
    }
    const std::string Rest = ShellAnswer();
    if (!Error.empty()) return Error + (Rest.empty() ? "" : "\n" + Rest);
    return Rest;
  }
  // Upload: the sink's readiness, the header, the data and its end, "E".
  ReadAtLeast(Pending, 1, TimeoutMs);
  if (Pending[0] != '\0') return ShellAnswer();
  Pending.erase(0, 1);
  const auto Step = [&](const std::string& What) {
    const std::string Error = ReadScpAck(Pending, TimeoutMs);
    if (!Error.empty()) throw SoftException("scp upload error " + Error + (What.empty() ? "" : " (" + What + ")"));
  };
  SendText(Header);
  Step("header");
  if (Send) {
    const int64_t Size = Send->Size();
    Send->SetPosition(0);
    std::vector<char> Chunk(262144);
    for (int64_t Done = 0; Done < Size;) {
      if (Aborted) throw ENxFTPCanceled(WideToUtf8(txtOperationCanceled()));
      const int64_t N = Send->Read(Chunk.data(), std::min<int64_t>(Size - Done, 262144));
      if (N <= 0) throw ENxFTPAccessDenied("CANNOT OPEN SOURCE FILE: short read");
      SendText(std::string(Chunk.data(), static_cast<size_t>(N)));
      Done += N;
      DoWork(0, Done, 0);
    }
  }
  SendText(std::string(1, '\0'));
  Step({});
  SendText("E\n");
  Step({});
  return ShellAnswer();
}

// A listing cut off by the time-out would read as a folder without the
// rest of its files.
std::string TdmSyncFTP_SSH::RunListingCommand(const std::string& Line) {
  std::string Output = RunSSHCommand(Line, Connection.SocketTimeout, false, {}, nullptr, nullptr, false, true);
  FailIfTimedOut(Line, {});
  // Prompts of replies that came late stand before the listing, each at a
  // line start.
  for (size_t At; !PromptMarker.empty() && (At = FindPromptAtLineStart(Output, PromptMarker)) != std::string::npos;)
    Output.erase(0, At + PromptMarker.size());
  while (!Output.empty() && (Output[0] == '\r' || Output[0] == '\n')) Output.erase(0, 1);
  return Output;
}

// The trimmed reply of a command that prints nothing when it works.
std::string TdmSyncFTP_SSH::Command(const std::string& Line) {
  return TrimWhite(RunSSHCommand(Line, Connection.SocketTimeout, false, {}, nullptr, nullptr, false, true));
}

// A command that prints nothing when it works: any output is its error,
// and so is a reply that never came (silence is no success).
void TdmSyncFTP_SSH::Expect(const std::string& Line) {
  const std::string Reply = Command(Line);
  FailIfTimedOut(Line, Reply);
  if (!Reply.empty()) throw ENxFTPError(Reply);
}

void TdmSyncFTP_SSH::FailIfTimedOut(const std::string& Line, const std::string& Reply) const {
  if (!LastReplyTimedOut) return;
  throw ENxFTPReadTimeout("SSH Timeout Exceeded (" + std::to_string(Connection.SocketTimeout / 1000) +
                    "s) waiting for the answer to \"" + Line.substr(0, Line.find(' ')) + "\"" +
                    (Reply.empty() ? std::string() : ": " + Reply));
}

// ---- Operations ----

void TdmSyncFTP_SSH::FTPChangeDir(const std::string& Folder) {
  Aborted = false;
  const std::string Full = MakeFullPath(Folder);
  if (CurrentFolderValid && CurrentFolder == Full) return;
  Expect("cd " + EscapeShellChars(Full));
  (void)Command("pwd");
  CurrentFolder = Full;
  CurrentFolderValid = true;
}

std::string TdmSyncFTP_SSH::FTPCurrentDir() {
  return LastReplyLine(Command("pwd"));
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
    Expect("touch -t " + TouchTimestamp(ModificationTime) + " " + MakeFullPath(Name, true));
    return true;
  } catch (const std::exception& E) {
    ThreadLog(std::string("Exception setting the timestamp: ") + E.what());
    return false;
  }
}

bool TdmSyncFTP_SSH::GetItemMode(const std::string& Name, uint32_t& Mode) {
  try {
    const std::string Line = "stat -c %a " + MakeFullPath(Name, true);
    const std::string Full = Command(Line);
    FailIfTimedOut(Line, Full);
    const std::string Reply = LastReplyLine(Full);
    if (Reply.empty() || Reply.size() > 4 || Reply.find_first_not_of("01234567") != std::string::npos) return false;
    Mode = static_cast<uint32_t>(std::stoul(Reply, nullptr, 8)) & 07777;
    return true;
  } catch (const std::exception& E) {
    ThreadLog(std::string("Exception reading the permissions: ") + E.what());
    return false;
  }
}

bool TdmSyncFTP_SSH::SetItemModeAndTime(const std::string& Name, uint32_t Mode, int64_t ModificationTime) {
  try {
    char Octal[8];
    (void)std::snprintf(Octal, sizeof Octal, "%04o", static_cast<unsigned>(Mode & 07777));
    Expect("chmod " + std::string(Octal) + " " + MakeFullPath(Name, true));
  } catch (const std::exception& E) {
    ThreadLog(std::string("Exception setting the permissions: ") + E.what());
    return false;
  }
  return ModificationTime == 0 || SetTimestamp(Name, ModificationTime, 0);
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
  // A reply cut off at a line end still decodes: to the start of the file.
  FailIfTimedOut("base64", {});
  std::string Bytes;
  if (!DecodeBase64Text(Reply, Bytes) || (Bytes.empty() && !TrimWhite(Reply).empty()))
    throw ENxFTPError("Get error: " + TrimWhite(Reply));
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
        "C0644 " + std::to_string(Source.Size()) + " " + RemoteName.substr(RemoteName.rfind('/') + 1) + "\n";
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
    if (Aborted) break;
    // A chunk whose answer never came may not have been written.
    FailIfTimedOut(Line, Reply);
    if (!Reply.empty()) break;
    if (Chunks > 1) DoWork(0, I == Chunks - 1 ? Size : (I + 1) * 2048, 0);
  }
  if (Aborted) throw ENxFTPCanceled(WideToUtf8(txtOperationCanceled()));
  if (!Reply.empty()) throw ENxFTPError("Put error: " + Reply);
}
