// Connecting a remote side and keeping it connected: Connect with its
// credential rules (URL, global account, the run's remembered pair, the
// credentials dialog on the main thread), extra servers from "presets.ini" or
// the settings, the server base path and the time-zone step; Reconnect,
// ReconnectWithRetries, CheckConnection, CheckConnWR and the classification
// of errors that retrying cannot cure.
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cmath>
#include <mutex>
#include <thread>

#include "engine/prepare/QuestionGate.h"
#include "engine/profile/SideScheme.h"
#include "filesystem/SyncFileStuff_displaypaths.h"
#include "foundation/Basics.h"
#include "foundation/NxExceptionReport.h"
#include "foundation/NxIniFiles.h"
#include "foundation/NxTranslate.h"
#include "foundation/NxUtils_settings.h"
#include "foundation/NxUtils_urltext.h"
#include "foundation/UserIO.h"
#include "foundation/NxGlobal.h"
#include "platform/MainThread.h"
#include "platform/Process.h"
#include "remote/SyncFTPTraverser.h"
#include "remote/SyncFTPTraverser_internal.h"
#include "remote/net/blcksock.h"
#include "remote/net/httpsend.h"

using namespace ftptrav;

thread_local bool InTimezoneCheck = false;
std::atomic<bool> RemoteErrorLogging{true};

namespace {

// gHooksMutex guards gHooks (set at start-up, read by every connect).
std::mutex gHooksMutex;
TRemoteConnectHooks gHooks;

// Credential prompts of worker threads, one at a time; gDialogShowing is set
// while a dialog is up (a second worker is refused, not queued).
std::mutex gPromptLock;
std::atomic<bool> gDialogShowing{false};

// RotateInParallel of section ExtraServers, read at each connect.
std::atomic<bool> gRotateInParallel{false};

// FTPTimeout (5..6000 s), FTPRetries (at least 2), MaxRemoteReplyMB (the
// limit of replies kept in memory, 1..4096 MiB) and RotateInParallel from
// the calling thread's settings; a value not stored keeps the one in force.
void LoadFTPGlobalSettings() {
  TNxCustomINIFile* Store = ThreadSettingsStore;
  if (!Store) return;
  try {
    if (!Store->ReadString("Main", "FTPTimeout", "").empty())
      FTPTimeout = std::clamp(Store->ReadInteger("Main", "FTPTimeout", 60), 5, 6000);
    if (!Store->ReadString("Main", "FTPRetries", "").empty())
      FTPRetries = std::max(Store->ReadInteger("Main", "FTPRetries", 2), 2);
    if (!Store->ReadString("Main", "MaxRemoteReplyMB", "").empty())
      HttpBufferedReplyLimit = int64_t{std::clamp(Store->ReadInteger("Main", "MaxRemoteReplyMB", 64), 1, 4096)} << 20;
    gRotateInParallel = Store->ReadBool("ExtraServers", "RotateInParallel", false);
  } catch (const std::exception& E) {
    ThreadLog(std::string("Reading the remote settings failed: ") + E.what());
  }
}

}  // namespace

namespace {

// Whether a file next to the program may be trusted: a regular file in a
// folder, both owned by root or this user and writable by nobody else.
// Why not goes to Reason.
bool TrustedBesideProgram(const std::string& File, std::string& Reason) {
  const size_t Slash = File.rfind('/');
  const std::string Folder = Slash == std::string::npos ? std::string(".") : File.substr(0, std::max<size_t>(Slash, 1));
  for (const std::string& Item : {Folder, File}) {
    struct stat St {};
    if (::lstat(Item.c_str(), &St) != 0) {
      Reason = Item + " cannot be examined";
      return false;
    }
    const bool Owner = St.st_uid == 0 || St.st_uid == ::geteuid();
    if (!Owner || (St.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
      Reason = Item + " may be changed by other users";
      return false;
    }
    if (Item == File && !S_ISREG(St.st_mode)) {
      Reason = Item + " is not a plain file";
      return false;
    }
  }
  return true;
}

}  // namespace

void SetRemoteConnectHooks(TRemoteConnectHooks Hooks) {
  std::lock_guard<std::mutex> Lock(gHooksMutex);
  gHooks = std::move(Hooks);
}

TRemoteConnectHooks RemoteConnectHooks() {
  std::lock_guard<std::mutex> Lock(gHooksMutex);
  return gHooks;
}

// ---------------------------------------------------------------------------
// Error classification

bool IsAccessDeniedError(const std::string& Text) {
  return ContainsAny(UpperCaseStr(Text), {"FORBIDDEN", "AUTHORIZ", "DENIED"});
}

namespace {

// Whether Code stands in Text as a number of its own (not inside a longer
// number or a name such as "x550.txt").
bool HasCode(const std::string& Text, const std::string& Code) {
  for (size_t At = Text.find(Code); At != std::string::npos; At = Text.find(Code, At + 1)) {
    auto NamePart = [](char C) { return std::isalnum(static_cast<unsigned char>(C)) || C == '.' || C == '_' || C == '-'; };
    const bool Before = At > 0 && NamePart(Text[At - 1]);
    const size_t End = At + Code.size();
    const bool After = End < Text.size() && (std::isalnum(static_cast<unsigned char>(Text[End])) || Text[End] == '_' ||
                                             (Text[End] == '.' && End + 1 < Text.size() &&
                                              std::isalnum(static_cast<unsigned char>(Text[End + 1]))));
    if (!Before && !After) return true;
  }
  return false;
}

void RemoveAll(std::string& Text, const std::string& Part) {
  if (Part.empty()) return;
  for (size_t At = Text.find(Part); At != std::string::npos; At = Text.find(Part, At)) Text.erase(At, Part.size());
}

}  // namespace

bool IsFatalFTPError(const std::string& Text, int32_t ProtocolKind, bool NotFoundTolerance) {
  const std::string U = UpperCaseStr(Text);
  const bool Tolerant = NotFoundTolerance && (ProtocolKind == 3 || ProtocolKind == 11 || ProtocolKind == 12);
  if (!Tolerant && ContainsAny(U, {"NO SUCH", "NOT FOUND", "NOT EXIST"})) return true;
  if (ContainsAny(U, {"NOT SUPPORT", "REDIRECTION", "CANCEL", "ABORT", "ILLEGAL"})) return true;
  if (HasCode(U, "404") || HasCode(U, "505") || HasCode(U, "550")) return true;
  return IsAccessDeniedError(Text);
}

bool tNxFTPFolderTraverse::IsFatalText(const std::string& Text) const {
  return IsFatalFTPError(Text, ProtocolKind, NotFoundTolerance);
}

bool tNxFTPFolderTraverse::IsFatalError(const std::exception& E, const WideString& Path) const {
  if (dynamic_cast<const ENxFTPCanceled*>(&E) || dynamic_cast<const ENxFTPAccessDenied*>(&E)) return true;
  if (dynamic_cast<const ENxFTPReadTimeout*>(&E) || dynamic_cast<const ENxFTPSocketError*>(&E) ||
      dynamic_cast<const ENxFTPConnClosedGracefully*>(&E) || dynamic_cast<const ENxFTPNotConnected*>(&E))
    return false;
  if (const auto* F = dynamic_cast<const ENxFTPError*>(&E); F && F->ReplyCode > 0) {
    const int32_t Code = F->ReplyCode;
    if (Code == 550 || Code == 505 || Code == 404 || Code == 530 || Code == 553) return true;
    if (Code / 100 == 4) return false;
  }
  // The server's words, without the names it quotes.
  std::string Text = E.what();
  if (!Path.empty()) {
    RemoveAll(Text, EncodeRemoteName(Path));
    RemoveAll(Text, WideToUtf8(Path));
    const size_t Slash = Path.rfind(u'/');
    const WideString Name = Slash == WideString::npos ? Path : Path.substr(Slash + 1);
    if (Name.size() >= 3) {
      RemoveAll(Text, EncodeRemoteName(Name));
      RemoveAll(Text, WideToUtf8(Name));
    }
  }
  return IsFatalText(Text);
}

// ---------------------------------------------------------------------------
// Waiting and cancelling

void tNxFTPFolderTraverse::CheckCancel() {
  if (Profile && Profile->CheckCanceled(false, false)) throw ENxFTPCanceled(WideToUtf8(txtOperationCanceled()));
}

void tNxFTPFolderTraverse::WaitSteps(int32_t Steps) {
  for (int32_t I = 0; I < Steps; ++I) {
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    if (Profile && MainThread().IsMainThread()) Profile->ProcMsg();
    CheckCancel();
  }
}

// ---------------------------------------------------------------------------
// Connect

bool tNxFTPFolderTraverse::PromptCredentials(const WideString& URL, bool Mode, WideString& User,
                                             WideString& Password) {
  const TRemoteConnectHooks Hooks = RemoteConnectHooks();
  bool Entered = false;
  if (Hooks.CredentialsDialog) {
    gDialogShowing = true;
    try {
      Entered = Hooks.CredentialsDialog(URL, Mode, User, Password);
    } catch (...) {
      gDialogShowing = false;
      throw;
    }
    gDialogShowing = false;
  }
  if (!Entered) LastConnectError = "User name or password is missing";
  return Entered;
}

bool tNxFTPFolderTraverse::UseNextExtraServer(TFTPSettings& NewSettings) {
  ++ExtraServerNumber;
  std::unique_ptr<TNxMemIniFile> Presets;
  const std::string Exe = CurrentExecutablePath();
  const size_t Slash = Exe.rfind('/');
  if (Slash != std::string::npos) {
    const std::string File = Exe.substr(0, Slash + 1) + "presets.ini";
    struct stat St {};
    if (::lstat(File.c_str(), &St) == 0) {
      std::string Reason;
      if (TrustedBesideProgram(File, Reason)) {
        try {
          Presets = std::make_unique<TNxMemIniFile>(Utf8ToWide(File));
        } catch (const std::exception& E) {
          RunLogAny("presets.ini not read: " + std::string(E.what()));
        }
      } else {
        RunLogAny("presets.ini not read: " + Reason);
      }
    }
  }
  TNxCustomINIFile* Store = Presets ? Presets.get() : ThreadSettingsStore;
  if (!Store) return false;
  std::string HostKey;
  for (const char16_t C : ConnectHost) HostKey += C > 255 ? std::string("?") : WideToUtf8(WideString(1, C));
  std::string Value;
  try {
    Value = Store->ReadString("ExtraServers", "replace_" + HostKey + "-" + std::to_string(ExtraServerNumber), "");
  } catch (const std::exception& E) {
    ThreadLog(std::string("Reading ExtraServers failed: ") + E.what());
    return false;
  }
  if (Value.empty()) return false;
  const size_t Comma = Value.find(',');
  ConnectHost = Utf8ToWide(Value.substr(0, Comma));
  std::string Kind, Port;
  if (Comma != std::string::npos) {
    const std::string Rest = UpperCaseStr(Value.substr(Comma + 1));
    const size_t Second = Rest.find(',');
    Kind = TrimWhite(Rest.substr(0, Second));
    if (Second != std::string::npos) Port = TrimWhite(Rest.substr(Second + 1));
  }
  RunLogAny("Using extra server " + std::to_string(ExtraServerNumber));
  if (Kind == "FTP") {
    if (ProtocolKind > 2) CreateBackEnd(0);
  } else if (Kind == "WEBDAV") {
    if (ProtocolKind != 4) CreateBackEnd(4);
  } else if (Kind == "SSH") {
    CreateBackEnd(3);
  }
  if (!Port.empty()) {
    try {
      Settings.Port = std::stoi(Port);
    } catch (const std::exception&) {
    }
    NewSettings.Port = Settings.Port;
  }
  return true;
}

bool tNxFTPFolderTraverse::Connect(const WideString& URL, bool Unattended, TFTPSettings& NewSettings,
                                   WideString* UserOut, WideString* PasswordOut, bool NewExclusiveAccess,
                                   bool Interactive, bool NewIncludeSubfolders, bool ReturnPassword,
                                   bool StayInLoginFolder, bool MayPrompt, bool TryExtraServers,
                                   bool AllowTimezoneWork) {
  // 1. Per-connection state.
  VMSPathMode = false;
  DirectSizeFailures = 0;
  DirectSizeAllowance = 0;
  RemovalLooks.clear();
  NormalListingWorked = false;
  InTimezoneCheck = false;
  ExclusiveAccess = NewExclusiveAccess;
  if (UserOut) UserOut->clear();
  if (PasswordOut) PasswordOut->clear();
  LastConnectError.clear();
  LastConnectLoginRefused = false;
  if (FirstURL.empty()) FirstURL = URL;

  // 2, 3, 4. The URL's parts, the folder switch and the settings copy. A
  // port in the URL ("host:2121") wins over the settings' port.
  WideString Scheme, Host, Path, User, Password;
  SplitURL(URL, NewSettings.ExtraFlag, Scheme, Host, Path, User, Password);
  // "sftp://host/~/x": x in the login folder, as SSH clients read it.
  if (!NewSettings.ExtraFlag && (ProtocolKind == 3 || ProtocolKind == 11 || ProtocolKind == 12) &&
      (Path == u"~" || Path.rfind(u"~/", 0) == 0))
    Path.erase(0, Path.size() == 1 ? 1 : 2);
  ChangeFolders = NewIncludeSubfolders || !Path.empty() || !StayInLoginFolder;
  IncludeSubfolders = NewIncludeSubfolders;
  Settings = NewSettings;
  if (const size_t Colon = Host.rfind(u':'); Colon != WideString::npos && Host.find(u']') == WideString::npos) {
    const WideString Digits = Host.substr(Colon + 1);
    if (!Digits.empty() && std::all_of(Digits.begin(), Digits.end(), [](char16_t C) { return C >= u'0' && C <= u'9'; })) {
      Settings.Port = std::stoi(WideToUtf8(Digits));
      Host.erase(Colon);
    }
  }
  ConnectHost = Host;
  // The scheme rule holds wherever a side is connected (a run, the editor's
  // folder browser, a transfer of its own): a URL whose scheme the settings
  // do not speak, or a side that asked for TLS and would log in without
  // it, never reaches the server.
  if (const std::string Why = SideConnectRefusal(URL, Settings); !Why.empty()) {
    LastConnectError = Why;
    ThreadLog("Not connecting: " + Why);
    if (Profile) Profile->ResultMessage = Utf8ToWide(Why);
    return false;
  }
  if (!NewIncludeSubfolders) NonRecursiveListingMode(Settings.ListCommand);
  if (ProtocolKind == 6) Settings.Flags |= 0x0001;

  // 5. Whether the user may be asked: an interactive connect with a place
  // for the password, on a program not started silently.
  MayAsk = Interactive && MayPrompt && PasswordOut != nullptr && AnybodyMayBeAsked(Profile);
  if (!ReturnPassword && Password.empty()) PasswordOut = nullptr;

  // 6, 7. Extra servers.
  LoadFTPGlobalSettings();
  if (gRotateInParallel.load()) {
    ++NewSettings.ServerRotation;
    Settings.ServerRotation = NewSettings.ServerRotation;
    Settings.ServerIndex = NewSettings.ServerRotation - 1;
  }
  ExtraServerNumber = 0;
  if (Settings.ServerIndex > 0) {
    ExtraServerNumber = Settings.ServerIndex - 1;
    if (!UseNextExtraServer(NewSettings)) {
      if (!gRotateInParallel.load()) throw ENxFTPNotConnected("Replacement Server Processing Error");
      NewSettings.ServerRotation = Settings.ServerRotation = 1;
      NewSettings.ServerIndex = Settings.ServerIndex = 0;
      ExtraServerNumber = 0;
      ConnectHost = Host;
      RunLogAny("Using main server");
    }
  }

  // 8, 9. The global account, then what this run remembered.
  const TRemoteConnectHooks Hooks = RemoteConnectHooks();
  WideString AccountUser, AccountPassword;
  if (Hooks.GlobalAccount && Hooks.GlobalAccount(AccountUser, AccountPassword) &&
      (User.empty() || (User == AccountUser && Password.empty()))) {
    User = AccountUser;
    Password = AccountPassword;
  }
  if ((Password.empty() || User.empty()) && Profile && !Profile->RemoteRunPassword.empty()) {
    User = Profile->RemoteRunUser;
    Password = Profile->RemoteRunPassword;
  }

  // 10. Attempts. A cancel of the profile ends every wait on the server from
  // here on (the log-in, the first commands, the time-zone probe), not only
  // the next attempt.
  TSocketCancelScope CancelScope(Profile ? Profile->GetCancelFlagPtr() : nullptr);
  // The attempts at the server are counted here and nowhere below (see
  // SyncFTP_BaseDM.h): one overall deadline bounds them, and with them every
  // wait of the back-end on this thread.
  const int32_t Attempts = ConnectAttempts();
  const auto PhaseStart = std::chrono::steady_clock::now();
  TThreadDeadlineScope PhaseDeadline(ConnectPhaseMs());
  int32_t Attempt = 1;
  bool Result = false;
  bool Retry = false;
  bool Again = false;  // another attempt with the same credentials
  bool Asked = false;
  WideString EnteredUser, EnteredPassword;
  do {
    const int32_t KeyIndex =
        (ProtocolKind == 4 || ProtocolKind == 6) ? 0 : ClientCertificates.IndexOfName(Settings.ClientCertificate);
    const bool Needed = (Retry && Password.empty()) ||
                        (!Unattended && !IsHTTPListingBackEnd() && KeyIndex == 0 && (User.empty() || Password.empty()));
    // An unattended run logs in with what it has; a user without a password
    // would have been asked for one.
    if (!Needed && Unattended && !Retry && !IsHTTPListingBackEnd() && KeyIndex == 0 && !User.empty() &&
        Password.empty())
      LogUnaskedQuestion("User name and password for " + WideToUtf8(ConnectHost), "none given");
    if (Needed) {
      if (!MayPrompt) {
        if (!(Profile && !Profile->RemoteRunUser.empty() && !Profile->RemoteRunPassword.empty()))
          throw NxFTPPasswordMissingException("");
        User = Profile->RemoteRunUser;
        Password = Profile->RemoteRunPassword;
      } else if (MayAsk) {
        WideString U = User, P;
        bool Ok = false;
        if (MainThread().IsMainThread()) {
          Ok = PromptCredentials(URL, Unattended, U, P);
        } else if (CurrentRunThread != nullptr) {
          std::lock_guard<std::mutex> Lock(gPromptLock);
          if (gDialogShowing.load()) throw NxFTPPasswordMissingException("");
          MainThread().Send([&] { Ok = PromptCredentials(URL, true, U, P); });
        } else {
          // Nobody may be asked from this thread: the user runs the
          // profile by hand once.
          LastConnectError = "User name or password is missing";
          if (Profile)
            Profile->ResultMessage = u"User name or password is missing - please run the profile manually once.";
        }
        if (!Ok) return false;
        Asked = true;
        User = EnteredUser = U;
        Password = EnteredPassword = P;
        if (Profile) {
          Profile->RemoteRunUser = U;
          Profile->RemoteRunPassword = P;
        }
      } else {
        LogUnaskedQuestion("User name and password for " + WideToUtf8(ConnectHost), "none given");
      }
    }
    Retry = false;
    Again = false;
    bool TimesAreUTC = false;
    UTCTimes = false;
    WideString ExpandedUser = User;
    ExpandEnvironmentPathInPlace(ExpandedUser);
    const int32_t TimeoutMs = FTPTimeout.load() * 1000;
    try {
      BackEnd->FTPSetParameters(WideToUtf8(Scheme), WideToUtf8(ConnectHost), WideToUtf8(ExpandedUser),
                                WideToUtf8(Password), EncodeRemoteName(Path), TimeoutMs, Settings, ExclusiveAccess,
                                TimesAreUTC);
      if (TimesAreUTC) {
        UTCTimes = true;
        BackEnd->Settings.Flags |= 0x0200;
        Settings.Flags = BackEnd->Settings.Flags;
        BackEnd->Settings.ListingTimezoneOffset = 0;
        BackEnd->Settings.SettingTimezoneOffset = 0;
      }
      URLPath = Path;
      ThreadLog("\r\n\r\nNext FTP server: " + WideToUtf8(ConnectHost));
      if (BackEnd->FTPConnected()) Disconnect();
      ThreadLogTimed("FTPConnect with timeout = " + std::to_string(TimeoutMs));
      BackEnd->FTPConnect(TimeoutMs, Unattended, TryExtraServers);
      if (ExtraServerNumber > 0 && ProtocolKind == 4 && !FolderExists(Path, false))
        throw ENxFTPNotConnected("WebDAV Error");
      if (BackEnd->Settings.ExtraFlag) {
        ServerBasePath.clear();
        ThreadLogTimed("Path is absolute");
      } else {
        try {
          ServerBasePath = DecodeRemoteName(BackEnd->FTPCurrentDir());
          if (!BackEnd->ListingNamesAreUnicode()) ServerBasePath = TrimWhiteW(ServerBasePath);
        } catch (const std::exception&) {
          ServerBasePath.clear();
        }
        ThreadLogTimed("Server base path: " + WideToUtf8(ServerBasePath));
      }
      if (ServerBasePath == u"/") ServerBasePath.clear();
      if (!ServerBasePath.empty() && ServerBasePath[0] != u'/') {
        ServerBasePath.clear();
        ThreadLogTimed("Server base path cleared");
      }
      Result = true;
      NewSettings.ServerIndex = ExtraServerNumber;
      BackEnd->Settings.ServerIndex = ExtraServerNumber;
      Settings.ServerIndex = ExtraServerNumber;
      if (Asked) {
        if (PasswordOut) *PasswordOut = EnteredPassword;
        if (UserOut) *UserOut = EnteredUser;
      }
    } catch (const std::exception& E) {
      if (IsSeriousFault(E)) HandleCaughtException(E, "FTP Exception (3)");
      // The address of a throw means nothing to the user here: the text
      // names the operation and the server's reply.
      LastConnectError = E.what();
      if (Profile && RunLogOpen() && !Profile->CheckCanceled(false, false) && RemoteErrorLogging.load())
        (void)RunLog().WriteLn(ErrorLine(E.what()));
      const bool LoginFailed = FailureKindOf(E) == TFailureKind::fkRefusedLogin;
      if (LoginFailed) LastConnectLoginRefused = true;
      if (LoginFailed && ProtocolKind == 6) {
        const std::string S3Text =
            "Login failed. Please check your S3 access details.\n\nPlease note: in addition to creating an account "
            "with Amazon, you\nneed to explicitly sign up for the Amazon S3 web service. Please\nmake sure you have "
            "clicked on the button \"Sign Up For This Web\nService\" on the Amazon Simple Storage web page.\n\n"
            "Another possible cause is if your computer's clock or timezone are not set correctly.";
        RunLogAny(S3Text);
        if (MayAsk && MainThread().IsMainThread()) UserMessage(S3Text, false);
      }
      // Vespertask runs unwatched: a refused login keeps the stored password
      // and ends the connect with the server's error; it neither asks for
      // other credentials nor logs in again.
      if (LoginFailed && !Password.empty() && !AnybodyMayBeAsked(Profile))
        LogUnaskedQuestion("Login failed. The password is probably incorrect or it has been changed. Would you like "
                           "to try to enter the correct, current password?",
                           "No");
      if (MayAsk && LoginFailed && !IsSchedulerProgram()) {
        const bool Main = MainThread().IsMainThread();
        bool Again = true;
        if (!Password.empty() && Main)
          Again = UserDecision(u"Login failed. The password is probably incorrect or it has been changed.\n"
                               u"Would you like to try to enter the correct, current password?",
                               false, false, true, 60);
        if (Again) {
          Password.clear();
          Retry = true;
        }
      }
      if (!Retry && TryExtraServers) Retry = UseNextExtraServer(NewSettings);
      if (!Retry) Again = AttemptAgain(E, Attempt, Attempts, PhaseStart);
    }
  } while (Retry || Again);

  // 11. The user's own character replacements.
  if ((Settings.Flags & 0x0110) == 0x0110 && !CustomReplacements) {
    CustomReplacements = std::make_unique<std::vector<WideString>>();
    for (const std::string& Item : SplitCommaText(ReadSettingsString("CustomReplacements", "Main")))
      CustomReplacements->push_back(Utf8ToWide(Item));
  }

  // 12. The time zone.
  if (Result && (Settings.Flags & 0x0400) != 0) {
    if (UTCTimes) {
      NewSettings.ListingTimezoneOffset = NewSettings.SettingTimezoneOffset = 0;
      Settings.ListingTimezoneOffset = Settings.SettingTimezoneOffset = 0;
    } else if (AllowTimezoneWork) {
      const WideString ProbeFolder = Path.empty() || Path[0] == u'/' ? Path : u"/" + Path;
      if (Settings.OffsetsCheckedAt < std::floor(NowLocal())) {
        if (DetectTimezone(ProbeFolder)) {
          Settings.Flags |= 0x0200;
          BackEnd->Settings.Flags = Settings.Flags;
          Settings.OffsetsCheckedAt = NewSettings.OffsetsCheckedAt = NowLocal();
          NewSettings.ListingTimezoneOffset = Settings.ListingTimezoneOffset;
          NewSettings.SettingTimezoneOffset = Settings.SettingTimezoneOffset;
          NewSettings.Flags = Settings.Flags;
        } else {
          NewSettings = Settings;
        }
      } else {
        Settings.Flags |= 0x0200;
        BackEnd->Settings.Flags = Settings.Flags;
        RunLogAny("Timezone: listing offset " + std::to_string(Settings.ListingTimezoneOffset) +
                  ", timestamp setting offset " + std::to_string(Settings.SettingTimezoneOffset));
        if (Settings.Flags & 0x0800) {
          RunLogAny("This server needs to be prepared for UTC times on each run.");
          PrepareTimezone(ProbeFolder);
        }
      }
    }
  }
  ThreadLog(std::string("SyncFTPTraverser.Connect Result: ") + (Result ? "TRUE" : "FALSE"));
  return Result;
}

int32_t tNxFTPFolderTraverse::ConnectAttempts() { return std::max(FTPRetries.load(), 0) + 1; }

int32_t tNxFTPFolderTraverse::AttemptWaitMs(int32_t Attempt) { return std::min(Attempt, 4) * 1000; }

int64_t tNxFTPFolderTraverse::ConnectPhaseMs() {
  const int32_t Attempts = ConnectAttempts();
  int64_t Ms = int64_t{FTPTimeout.load()} * 1000 * Attempts;
  for (int32_t A = 1; A < Attempts; ++A) Ms += AttemptWaitMs(A);
  return Ms;
}

std::string ServerWaitText(const std::string& Server, std::chrono::steady_clock::duration Took, int32_t Attempts,
                           const std::string& Why) {
  const int64_t Tenths = std::chrono::duration_cast<std::chrono::milliseconds>(Took).count() / 100;
  return "Waiting for the server " + Server + " ended after " + std::to_string(Tenths / 10) + "." +
         std::to_string(Tenths % 10) + " s and " + std::to_string(Attempts) +
         (Attempts == 1 ? " attempt" : " attempts") + ": " + Why;
}

std::string tNxFTPFolderTraverse::ServerName() const {
  std::string Name = WideToUtf8(ConnectHost);
  if (Settings.Port > 0 && Name.find(':') == std::string::npos) Name += ":" + std::to_string(Settings.Port);
  return Name;
}

bool IsServerWaitFailure(const std::exception& E) {
  if (dynamic_cast<const NxFTPPasswordMissingException*>(&E)) return false;
  const TFailureKind Kind = FailureKindOf(E);
  if (RetryMends(Kind)) return true;
  // Past the deadline the socket layer cuts any wait short, whatever it
  // raises then; a refusal stays one.
  return Kind == TFailureKind::fkServerError && TThreadDeadlineScope::Passed();
}

bool tNxFTPFolderTraverse::GiveUpServer(std::chrono::steady_clock::time_point Start, int32_t Attempts,
                                        const std::exception& E, const std::string& What) {
  if ((Profile && Profile->CheckCanceled(false, false)) || !IsServerWaitFailure(E)) return false;
  const std::string Why = What + ": " + E.what();
  GivenUpText = ServerWaitText(ServerName(), std::chrono::steady_clock::now() - Start, Attempts, Why);
  RunLogAny(GivenUpText);
  ServerGivenUp = true;
  return true;
}

void tNxFTPFolderTraverse::CheckNotGivenUp() const {
  if (ServerGivenUp) throw ENxFTPNotConnected(GivenUpText);
}

void tNxFTPFolderTraverse::WithServerAttempts(const std::string& What, const std::function<void()>& Request) {
  CheckNotGivenUp();
  TThreadDeadlineScope Deadline(ConnectPhaseMs());
  const auto Start = std::chrono::steady_clock::now();
  const int32_t Attempts = RetryLimit() + 1;
  for (int32_t Attempt = 1;; ++Attempt) {
    try {
      Request();
      return;
    } catch (const ENxFTPCanceled&) {
      throw;
    } catch (const std::exception& E) {
      if (IsSeriousFault(E)) HandleCaughtException(E, "FTP Exception (" + What + ")");
      CheckCancel();
      if (InTimezoneCheck || !IsServerWaitFailure(E) || IsFatalError(E)) throw;
      const int64_t Left = TThreadDeadlineScope::RemainingMs();
      if (Attempt >= Attempts || (Left >= 0 && Left <= AttemptWaitMs(Attempt))) {
        (void)GiveUpServer(Start, Attempt, E, What);
        throw;
      }
      ThreadLog("Attempt " + std::to_string(Attempt) + " of " + std::to_string(Attempts) + " at " + What +
                " failed: " + E.what());
    }
    WaitSteps(AttemptWaitMs(Attempt) / 250);
    try {
      CheckConnection();
    } catch (const ENxFTPCanceled&) {
      throw;
    } catch (const std::exception&) {
      // The next try meets it and is counted.
    }
  }
}

bool tNxFTPFolderTraverse::AttemptAgain(const std::exception& E, int32_t& Attempt, int32_t Attempts,
                                        std::chrono::steady_clock::time_point PhaseStart) {
  if (dynamic_cast<const NxFTPPasswordMissingException*>(&E) || (Profile && Profile->CheckCanceled(false, false)))
    return false;
  const std::string Text = E.what();
  // The kind alone decides: the failure's text may quote anything. A
  // failure raised without a kind (a setting the back-end cannot use) ends
  // the connect as it is.
  if (!IsServerWaitFailure(E)) {
    if (!dynamic_cast<const TKindedFailure*>(&E)) return false;
    const std::string Line =
        "Connecting to " + ServerName() + " is not retried within this run: " + NotRetriedText(FailureKindOf(E));
    RunLogAny(Line);
    LastConnectError = Text + " - " + Line;
    return false;
  }
  const auto Took = std::chrono::steady_clock::now() - PhaseStart;
  const int64_t WaitMs = AttemptWaitMs(Attempt);
  const int64_t Left = TThreadDeadlineScope::RemainingMs();
  if (Attempt >= Attempts || (Left >= 0 && Left <= WaitMs)) {
    const std::string Line = ServerWaitText(ServerName(), Took, Attempt, Text);
    RunLogAny(Line);
    LastConnectError = Line;
    return false;
  }
  RunLogAny("Attempt " + std::to_string(Attempt) + " of " + std::to_string(Attempts) + " to connect to " +
            ServerName() + " failed: " + Text);
  WaitSteps(static_cast<int32_t>(WaitMs / 250));
  ++Attempt;
  return true;
}

void tNxFTPFolderTraverse::Disconnect() {
  try {
    if (BackEnd) BackEnd->FTPDisconnect();
  } catch (...) {
  }
}

// ---------------------------------------------------------------------------
// Keeping the connection

void tNxFTPFolderTraverse::Reconnect() {
  CheckCancel();
  CheckNotGivenUp();
  ThreadLog("tNxFTPFolderTraverse.Reconnect");
  BackEnd->SetTimeout(FTPTimeout.load() * 1000);
  Disconnect();
  if (Profile && MainThread().IsMainThread()) Profile->ProcMsg();
  CheckCancel();
  try {
    BackEnd->FTPRecover();
  } catch (const std::exception& E) {
    ThreadLog(std::string("tNxFTPFolderTraverse.Reconnect Exception ") + E.what());
    throw;
  }
  ThreadLog("tNxFTPFolderTraverse.Reconnect done");
}

void tNxFTPFolderTraverse::ReconnectWithRetries() {
  for (int32_t N = 0;; ++N) {
    ThreadLog("ReconnectWithRetries calling Reconnect, RetryCounter: " + std::to_string(N));
    try {
      Reconnect();
      return;
    } catch (const std::exception& E) {
      ThreadLog(std::string("ReconnectWithRetries Exception ") + E.what());
      if (N >= RetryLimit() || IsFatalError(E)) throw;
    }
    WaitSteps(std::min(N + 1, 20));
  }
}

void tNxFTPFolderTraverse::CheckConnection() {
  CheckCancel();
  BackEnd->SetTimeout(FTPTimeout.load() * 1000);
  try {
    if (!BackEnd->FTPConnected()) {
      ThreadLog("CheckConnection: not FTPConnected");
      throw ENxFTPNotConnected("not connected");
    }
    (void)BackEnd->FTPCurrentDir();
  } catch (const ENxFTPCanceled&) {
    throw;
  } catch (const std::exception& E) {
    ThreadLog(std::string("CheckConnection Exception ") + E.what());
    if (Profile && MainThread().IsMainThread()) Profile->ProcMsg();
    CheckCancel();
    Reconnect();
    CheckCancel();
    // The folder the server remembered is gone with the old connection.
    BackEnd->CurrentFolderValid = false;
    (void)BackEnd->FTPCurrentDir();
    ThreadLog("CheckConnection done after Reconnection");
  }
}

void tNxFTPFolderTraverse::CheckConnWR() {
  for (int32_t N = 0;; ++N) {
    try {
      CheckConnection();
      return;
    } catch (const std::exception& E) {
      if (IsSeriousFault(E)) HandleCaughtException(E, "FTP Exception (CheckConnWR)");
      if (dynamic_cast<const ENxFTPCanceled*>(&E)) throw;
      Disconnect();
      try {
        Reconnect();
      } catch (const ENxFTPCanceled&) {
        throw;
      } catch (const std::exception&) {
      }
      CheckCancel();
      if (N >= RetryLimit() || InTimezoneCheck || IsFatalError(E)) throw;
    }
    WaitSteps(std::min(N, 20));
  }
}
