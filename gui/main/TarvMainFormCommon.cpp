// TSyncMainSession and TFSyncMainCommon: program-wide values, creation and
// destruction, the global remote account and encryption phrase, and the
// remote transfer log.
#include "gui/main/TarvMainFormCommon.h"

#include <unistd.h>

#include <QApplication>

#include <mutex>

#include "engine/prepare/SyncProfilePrepClass.h"
#include "engine/profile/SyncProfileBaseClass_timerlog.h"
#include "gui/SyncFTPCredentials.h"
#include "foundation/ElUnicodeStrings.h"
#include "foundation/NxFormatSettings.h"
#include "foundation/NxAnsiStringUtils_markup.h"
#include "foundation/NxAnsiStringUtils_search.h"
#include "foundation/NxGlobal.h"
#include "foundation/NxIniFiles.h"
#include "foundation/NxScramble.h"
#include "foundation/NxTranslate.h"
#include "foundation/NxUtils_folders.h"
#include "foundation/NxUtils_settings.h"
#include "foundation/NxUtils_urltext.h"
#include "foundation/UserIO.h"
#include "gui/QtMainThread.h"
#include "gui/main/TarvCustomizeMain.h"

// Takes a program session from creation through showing to destruction, and holds the globals its
// steps share. CommonFormCreate resets the run state, applies the branding and parses the command
// line; CommonFormShow then opens the settings store and reads the logging and e-mail settings.
// That order matters, because the show step uses the parsed switches to decide whether the
// scheduler opens its pipe server. Branding decides whether the remote account and the encryption
// phrase are saved, and ConfigReadOnly stops writes that go through WriteMain. CommonFormDestroy
// sends the waiting digest and can be called before the destructor, which calls it again.
const char* const VersionText = "6 Beta 84";
std::atomic<bool> ConfigReadOnly{false};
std::atomic<bool> UsingIniFile{false};
std::atomic<bool> SettingsWritable{false};
std::atomic<bool> ProtectEditing{false};
std::atomic<bool> SettingsWriteBlocked{false};
TCommandLineFlags CommandLineFlags;
WideString GlobalFTPUser, GlobalFTPPassword, GlobalSubdomain, GlobalEncryptionPhrase;
TGlobalProgramSettings GlobalProgramSettings;
TBrandingValues Branding;
std::string MainExecutableName;

namespace {
std::mutex gVersionMutex;
std::string gDisplayVersion = VersionText;
}  // namespace

// Returns a copy made under the lock, so a later SetDisplayVersionText cannot change the text a
// caller is holding.
std::string DisplayVersionText() {
  std::lock_guard<std::mutex> Lock(gVersionMutex);
  return gDisplayVersion;
}

void SetDisplayVersionText(const std::string& Text) {
  std::lock_guard<std::mutex> Lock(gVersionMutex);
  gDisplayVersion = Text;
}

std::string MacUpdateCheckURL(const std::string& Url) { return ReplaceTextMatchCaseStr(Url, ".txt", "mac.txt"); }

std::string ReadMain(const std::string& Key) { return ReadSettingsString(Key, "Main"); }
void WriteMain(const std::string& Key, const std::string& Value) {
  if (!ConfigReadOnly) WriteSettingsString(Key, Value, "Main");
}

// Only the first character counts and nothing is trimmed: "Yes" and "1x" read as yes, while "",
// "0", "true" and " yes" read as no.
bool ReadsAsYes(const std::string& Text) {
  return !Text.empty() && std::string("1JYjy").find(Text[0]) != std::string::npos;
}

TSyncMainSession::TSyncMainSession() {
  // The identity the run logs' header prints.
  ProgramTitle = "Corvelle File Synchronizer";
  // The base class has members of the same names, which hide the globals here; without the leading
  // "::" each would be assigned to itself.
  tSyncMainFormBase::VersionText = ::VersionText;
  tSyncMainFormBase::BuildNumber = ::BuildNumber;
}

TFSyncMainCommon::TFSyncMainCommon(QWidget* Parent) : TNxMainWindow(Parent) {}

TFSyncMainCommon::~TFSyncMainCommon() = default;

void TFSyncMainCommon::ComeToFront() {
  raise();
  activateWindow();
}

void TFSyncMainCommon::PostToSession(std::function<void()> Call) {
  // The queued connection makes Call run from the event loop even when the caller is already on
  // the window's thread, so the caller's own work finishes first.
  QMetaObject::invokeMethod(
      this, [Call = std::move(Call)] { RunGuarded(Call, "PostToSession"); }, Qt::QueuedConnection);
}

bool TFSyncMainCommon::CloseResultsForTermination() {
  if (!CopyingResult || !CopyingResult->isVisible()) return false;
  // Set before the window is closed, so code that reacts to the closing already finds the mark.
  CloseAfterResults = true;
  CopyingResult->reject();
  return true;
}

TSyncMainSession::~TSyncMainSession() {
  // Must come before EmailModule is released, because the last digest is sent through that module.
  CommonFormDestroy();
  EmailModule.reset();
  // The store itself is freed with the members, after this body, so the shared pointers to it are
  // cleared first. The comparison leaves a pointer to some other store untouched.
  if (ThreadSettingsStore == store_.get()) ThreadSettingsStore = nullptr;
  if (MainSettingsStore.load() == store_.get()) MainSettingsStore = nullptr;
}

int32_t TSyncMainSession::CommandLineProfileCount() const { return RunList ? RunList->Count() : 0; }

void TSyncMainSession::CommonFormCreate() {
  CheckPoint("Build Number " + std::to_string(BuildNumber));
  RunIdCounter = 536870912;
  // The scheduler sets both counters to 268435456. TakeNextRunNumber adds one before use, so its
  // first run gets 268435457. In the main program NextRunNumber is not touched here.
  if (IsSchedulerProgram()) RunIdCounter = NextRunNumber = kSchedulerRunNumberStart;
  CloseAppNow = false;
  RunList.reset();
  RunListGiven = false;
  RunListIndex = 0;
  SchedulerProgramEnabled = true;
  ShutdownProfiles.clear();
  StartupProfiles.clear();
  if (BrandingForm) ApplyBr(BrandingForm);
  ProgramTitle = LongProductName();
  // The registry emulation is the "**REGISTRY**" section of the user's INI
  // file; its folder is made here, as the folder of the emulation's file.
  RegistryFilePath = WideToUtf8(UserPrefsIniPath(SettingsBaseName()));
  int32_t Created = 0;
  // Only the part before the last slash is created: "/a/b/x.ini" gives "/a/b". A failure is
  // ignored here, and a path without a slash creates nothing.
  const size_t Slash = RegistryFilePath.rfind('/');
  if (Slash != std::string::npos)
    (void)MakeSurePathExists(Utf8ToWide(RegistryFilePath.substr(0, Slash)), Created, nullptr);
  SettingsKeyPath = "Software\\" + SettingsBaseName();
  SettingsWriteBlocked = false;
  // Parsing has to follow the resets above, or they would wipe out the run list and switches it
  // has just filled in.
  ProcessParams();
  AfterParamsHook();
  // Remote connects ask for missing credentials through the dialog; with a
  // single remote account the pair entered becomes that account.
  InstallCredentialsDialog(
      [](WideString& User, WideString& Password) {
        // Without a single remote account the stored pair is not offered, and User and Password
        // stay as they were.
        if (!Branding.SingleRemoteAccount) return false;
        User = GlobalFTPUser;
        Password = GlobalFTPPassword;
        return true;
      },
      [this](const WideString& User, const WideString& Password) {
        GlobalFTPUser = User;
        GlobalFTPPassword = Password;
        // The pair is kept in memory in any case; it reaches the settings only with
        // SingleRemoteAccount set and ConfigReadOnly clear.
        SaveGlobalFTPAccount();
      });
  // A run without a widget application has no display name to set.
  if (WidgetApplication() != nullptr)
    QApplication::setApplicationDisplayName(
        QString::fromStdString(IsSchedulerProgram() ? std::string("Corvelle Vespertask") : LongProductName()));
}

void TSyncMainSession::CommonFormDestroy() {
  // The destructor calls this again after an explicit call; the mark keeps the digest from being
  // sent twice.
  if (destroyed_) return;
  destroyed_ = true;
  CheckPoint(CommandLineProgram());
  CheckPoint("TFSyncMainCommon.CommonFormDestroy");
  // What the digest queue still holds goes out now (forced).
  if (EmailModule) {
    // Also runs inside the destructor, where an escaping exception would end the process, so a
    // failed send is only logged and the cleanup goes on.
    try {
      EmailModule->SendDigest(true, false, false, NowLocal());
    } catch (const std::exception& E) {
      CheckPoint(std::string("CommonFormDestroy email ") + E.what());
    }
  }
  RunList.reset();
  ShutdownProfiles.clear();
  StartupProfiles.clear();
  if (GuiTimingFd >= 0) ::close(GuiTimingFd);
  // Back to the "no file" value, so the closed descriptor number, which the system may reuse, is
  // not used again.
  GuiTimingFd = -1;
}

// ---- Global remote account and encryption phrase ----------------------------

namespace {
void WriteScrambled(const char* Key, const WideString& Value) {
  // Converted to INI text first and scrambled second, so a reader has to undo the two steps in
  // reverse order.
  WriteMain(Key, ScrambleString(WideToIniValue(Value), true));
}
}  // namespace

void TSyncMainSession::SaveGlobalFTPAccount() {
  if (Branding.SingleRemoteAccount) {
    WriteScrambled("GlobalFTPUser", GlobalFTPUser);
    WriteScrambled("GlobalFTPPassword", GlobalFTPPassword);
  }
  // Saved whatever SingleRemoteAccount says. An empty subdomain is not written, so a stored one
  // remains, whereas an empty user or password above does overwrite the stored value.
  if (!GlobalSubdomain.empty()) WriteScrambled("GlobalSubdomain", GlobalSubdomain);
}

void TSyncMainSession::SaveGlobalEncryptionPhrase() {
  if (Branding.SingleEncryptionPhrase) WriteScrambled("GlobalEncryptionPhrase", GlobalEncryptionPhrase);
}

// ---- Remote transfer log ------------------------------------------------------

void TSyncMainSession::OpenFTPLog() {
  OpenMainProtocolLog(WideToUtf8(LogFolder), LongProductName(), DisplayVersionText(),
                      IsSchedulerProgram() ? "ftplog-scheduler.txt" : "ftplog.txt");
}

void TSyncMainSession::CloseFTPLog() { CloseMainProtocolLog(); }

// ---- The shared show work ---------------------------------------------------------

void TSyncMainSession::CommonFormShow() {
  CheckPoint("CommonFormShow 1");
  // A run log that went elsewhere than asked is said where the command was typed.
  SetRunLogPlaceNotice([](const std::string& Text) { ReportOnStderr(Text); });
  // Cleared first, so that a successful open does not leave the message of an earlier failure
  // behind.
  SettingsOpenProblem.clear();
  try {
    // A failure is kept in SettingsOpenProblem and shown to the user, but does not end the show
    // work; the steps below still run.
    OpenINIFile(false);
  } catch (const std::exception& E) {
    SettingsOpenProblem = E.what();
    CheckPoint(std::string("CommonFormShow 2 ") + E.what());
    UserMessage(std::string("Cannot open configuration file: ") + E.what());
  }
  CheckPoint("CommonFormShow 3");
  try {
    ApplyCPUAffinity();
  } catch (const std::exception& E) {
    CheckPoint(std::string("CPUAffinity: ") + E.what());
  }
  if (!CloseAppNow) {
    try {
      // Comes first because the level tested next is read here. If it throws, the global profile
      // options are skipped too, but the scheduler's channel is still tried.
      ReadLoggingOptions();  // the timer log's file and level
      if (TimerLogLevel > 0)
        TimerLog(FormatDateTime("c", NowLocal()) + " " + LongProductName() + " v" + DisplayVersionText() +
                 ", build " + std::to_string(BuildNumber));
      // The program-wide profile options of Main ("RemoveFromFileNames" and others).
      ReadGlobalProfileOptions();
    } catch (const std::exception& E) {
      CheckPoint(std::string("CommonFormShow 5 ") + E.what());
    }
    // The main program leaves CommunicationOK as it is. In the scheduler, either
    // SeparateProcessMode or a given run list is enough to make it false without calling
    // StartSchedulerChannel.
    if (IsSchedulerProgram()) {
      // Runs named on the command line and runs handed over ("/P") need no
      // pipe server: another scheduler may own it.
      CommunicationOK = SeparateProcessMode || CommandLineRunMode() ? false : StartSchedulerChannel();
      CheckPoint(std::string("CommonFormShow 6, CommunicationOK:") + (CommunicationOK ? "Y" : "N"));
      if (TimerLogLevel >= 10) TimerLog(std::string("CommunicationOK:") + (CommunicationOK ? "Y" : "N"));
    }
  }
  CheckPoint("CommonFormShow 7");
  if (!CloseAppNow) {
    // The process's e-mail module, made once and loaded at once.
    if (FSyncEmail.load() == nullptr) {
      // EmailModule owns the object and FSyncEmail only points to it. If FSyncEmail was already
      // set, EmailModule stays as it is and only the settings are loaded again.
      EmailModule = std::make_unique<TFSyncEmail>(this);
      FSyncEmail = EmailModule.get();
    }
    try {
      FSyncEmail.load()->LoadEmailSettings();
    } catch (const std::exception& E) {
      CheckPoint(std::string("CommonFormShow email ") + E.what());
    }
  }
  // Not tied to CloseAppNow: the branding is applied even when the program is about to end.
  if (BrandingForm) ApplyBrandingOnShow(BrandingForm);
  CheckPoint("CommonFormShow 10");
}
