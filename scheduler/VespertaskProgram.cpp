// Vespertask's main body, its presenter, the branding file and the main
// program's location.
#include "scheduler/VespertaskProgram.h"

#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QSocketNotifier>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <utility>

#include "engine/profile/SyncProfileBaseClass_timerlog.h"
#include "foundation/NxAnsiStringUtils_markup.h"
#include "foundation/NxExceptionReport.h"
#include "foundation/NxFormatSettings.h"
#include "foundation/NxGlobal.h"
#include "gui/NxTranslateForms.h"
#include "gui/QtMainThread.h"
#include "gui/main/TarvCustomizeMain.h"
#include "gui/main/TarvMainFormCommon.h"
#include "host/TarvProfile.h"
#include "remote/net/httpsend.h"
#include "scheduler/SyncMain.h"

// Runs the scheduler process from start-up to exit and decides what its user gets to see.
// VespertaskBody sets up process-wide state, builds the Qt application, installs the main loop and
// presenter, and shows or silently starts the window. It then blocks in the event loop until told
// to quit and takes everything down in reverse dependency order. While MessagesSuppressed is true,
// the presenter logs messages instead of showing them, so an unattended run does not wait at a
// box.
std::atomic<bool> MessagesSuppressed{true};

namespace {

std::string ExecutableFolder() {
  // "/opt/v/Vespertask" gives "/opt/v/" and a bare "Vespertask" gives "./", so a file name can be
  // appended directly.
  const std::string Program = CommandLineProgram();
  const size_t Slash = Program.rfind('/');
  return Slash == std::string::npos ? std::string("./") : Program.substr(0, Slash + 1);
}

// SIGTERM ends the program as Quit does: the handler only writes a byte.
int gTermPipe[2] = {-1, -1};
// A signal handler may call only async-signal-safe functions such as write; the Qt work happens
// later, in the notifier's slot on the main thread.
void OnTerm(int) {
  const char B = 1;
  (void)!::write(gTermPipe[1], &B, 1);
}

}  // namespace

// ---- The presenter ----------------------------------------------------------------

void TSchedulerPresenter::ShowMessage(const WideString& Text, const WideString& Caption, TUserIcon Icon) {
  if (!MessagesSuppressed && inner_ != nullptr) {
    inner_->ShowMessage(Text, Caption, Icon);
    return;
  }
  ++suppressed_;
  const std::string Line = "Message not shown: " + WideToUtf8(Text);
  CheckPoint(Line);
  if (TimerLogLevel > 0) TimerLog(Line);
}

TUserAnswer TSchedulerPresenter::AskQuestion(const WideString&, const WideString&, bool DefaultAnswer, bool) {
  // Clears any cancel left by an earlier question, so the default answer is not taken for a
  // cancelled one.
  QuestionCancelled = false;
  return DefaultAnswer ? TUserAnswer::Yes : TUserAnswer::No;
}

TUserAnswer TSchedulerPresenter::AskTimedQuestion(const WideString&, bool DefaultAnswer, bool, int32_t) {
  QuestionCancelled = false;
  return DefaultAnswer ? TUserAnswer::Yes : TUserAnswer::No;
}

WideString TSchedulerPresenter::AskInput(const WideString&, int32_t, bool) { return {}; }

int32_t TSchedulerPresenter::AskChoice(const WideString&, const std::vector<WideString>&, bool, int32_t Default) {
  return Default;
}

// ---- Branding and the main program ----------------------------------------------

int LoadSchedulerBrandingFile() { return LoadSchedulerBrandingFileAt(ExecutableFolder() + "Halvory.brd"); }

// Returns 0 without a file, else the number of the attempt that ended the loop. Success on the
// third try gives 3 after two waits of 250 ms; 10 can mean success or a final failure, which is
// reported.
int LoadSchedulerBrandingFileAt(const std::string& Path) {
  if (::access(Path.c_str(), F_OK) != 0) return 0;
  for (int Attempt = 1; Attempt <= 10; ++Attempt) {
    try {
      // When loading throws, the assignment is skipped and BrandingForm keeps its earlier value
      // for the next attempt.
      BrandingForm = LoadBrandingForm(Path, BrandingForm);
      return Attempt;
    } catch (const std::exception& E) {
      if (Attempt == 10) {
        UserMessage(E.what());
        return Attempt;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
  }
  return 10;
}

std::string LocateMainProgramBundle() {
  MessagesSuppressed = false;
  const std::string Path = ExecutableFolder() + "CorvelleSynchronizer";
  struct stat St {};
  // stat follows links, so a link to a regular file passes. The path is returned even when the
  // check fails.
  if (::stat(Path.c_str(), &St) != 0 || !S_ISREG(St.st_mode)) UserMessage("Missing Bundle: " + Path);
  MessagesSuppressed = false;
  return Path;
}

// ---- The main body ----------------------------------------------------------------

int VespertaskBody(int Argc, char** Argv) {
  SetHostRole(THostRole::Scheduler);
  // Must precede QApplication, which removes the options it knows from Argc and Argv.
  SetCommandLine(Argc, Argv);
  InstallHttpGetTextHook();
  ProcessLogStartUp(false);
  SetDefaultFormatSettings(FormatSettingsFromLocale());
  SetLogVersionText(VersionText);
  const char* Display = std::getenv("DISPLAY");
  const char* Wayland = std::getenv("WAYLAND_DISPLAY");
  const char* Platform = std::getenv("QT_QPA_PLATFORM");
  // A variable that is set but empty counts as missing. The test comes first because QApplication
  // aborts the process when it cannot open a display.
  if (!(Display && *Display) && !(Wayland && *Wayland) && !(Platform && *Platform)) {
    std::fprintf(stderr,
                 "Vespertask: no display found (DISPLAY and WAYLAND_DISPLAY are not set).\n"
                 "Start it on a desktop, with QT_QPA_PLATFORM=offscreen, or under xvfb-run.\n");
    return 1;
  }
  {
    QApplication App(Argc, Argv);
    QApplication::setApplicationName(QStringLiteral("Vespertask"));
    // The status window may hide; the program ends only when it is told to.
    QApplication::setQuitOnLastWindowClosed(false);
    CheckPoint("Application.Initialize");
    QtMainThread Main;
    QMessageBoxPresenter Boxes;
    TSchedulerPresenter Presenter(&Boxes);
    // The loop and presenter are locals of this block, so UninstallQtMainLoop must run before the
    // block ends.
    InstallQtMainLoop(&Main, &Presenter);
    InstallFormTranslator();
    ExceptionReportStartUp();
    QSocketNotifier* Notifier = nullptr;
    // The handler is installed only once the socket pair exists; if that fails, SIGTERM keeps its
    // default action.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, gTermPipe) == 0) {
      Notifier = new QSocketNotifier(gTermPipe[0], QSocketNotifier::Read, &App);
      QObject::connect(Notifier, &QSocketNotifier::activated, &App, [Notifier] {
        char B;
        (void)!::read(gTermPipe[0], &B, 1);
        Notifier->setEnabled(false);
        CheckPoint("SIGTERM");
        QCoreApplication::quit();
      });
      struct sigaction Act {};
      Act.sa_handler = OnTerm;
      sigemptyset(&Act.sa_mask);
      ::sigaction(SIGTERM, &Act, nullptr);
    }
    QApplication::setApplicationDisplayName(QStringLiteral("Vespertask"));
    LoadSchedulerBrandingFile();
    bool Show = false;
    for (const std::string& P : CommandLineParams())
      if (P == "/SHOW") Show = true;
    auto* Window = new vespertask::TFSyncMain(Show);
    if (Show)
      Window->show();
    else
      Window->FormShow();  // the whole start-up before the loop, hidden
    CheckPoint("Application.Run");
    App.exec();
    CheckPoint("Application.RunDone");
    ::signal(SIGTERM, SIG_DFL);
    // Widgets must be destroyed while the QApplication still exists.
    delete Window;
    CheckPoint("Application.FreeFSyncMainDone");
    for (int I = 0; I < 5; ++I) {
      QCoreApplication::processEvents();
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // The notifier goes before its descriptor is closed. Deleting it also detaches it from App,
    // which would otherwise delete it again.
    delete Notifier;
    for (int& Fd : gTermPipe)
      if (Fd >= 0) ::close(std::exchange(Fd, -1));
    delete BrandingForm;
    BrandingForm = nullptr;
    FreeSharedDialogs();
    UninstallQtMainLoop();
  }
  CheckPoint("Main Program: end.");
  ProcessLogShutDown();
  return 0;
}
