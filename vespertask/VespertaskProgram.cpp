// Vespertask's main body, its presenter, the branding file and the main
// program's location.
#include "vespertask/VespertaskProgram.h"

#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QSocketNotifier>

#include <atomic>
#include <chrono>
#include <memory>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <utility>
#include <vector>

#include "engine/copy/DurableRenames.h"
#include "engine/profile/SyncProfileBaseClass_timerlog.h"
#include "foundation/MacServices.h"
#include "foundation/NxAnsiStringUtils_markup.h"
#include "foundation/NxExceptionReport.h"
#include "foundation/NxFormatSettings.h"
#include "foundation/NxGlobal.h"
#include "foundation/ShortStrings.h"
#include "foundation/ProgramSwitches.h"
#include "gui/Decision.h"
#include "gui/NxTranslateForms.h"
#include "gui/Progress.h"
#include "host/SchedulerNotice.h"
#include "gui/ProgramSignals.h"
#include "gui/QtMainThread.h"
#include "gui/main/MainProgram.h"
#include "gui/main/TarvCustomizeMain.h"
#include "gui/main/TarvMainFormCommon.h"
#include "host/TarvProfile.h"
#include "remote/net/httpsend.h"
#include "scheduling/CheckNetwork.h"
#include "vespertask/SyncMain.h"

std::atomic<bool> MessagesSuppressed{true};

namespace {

std::string ExecutableFolder() { return CommandLineProgramFolder(); }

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

int LoadSchedulerBrandingFileAt(const std::string& Path) {
  if (::access(Path.c_str(), F_OK) != 0) return 0;
  for (int Attempt = 1; Attempt <= 10; ++Attempt) {
    try {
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
  if (::stat(Path.c_str(), &St) != 0 || !S_ISREG(St.st_mode)) UserMessage("Missing Bundle: " + Path);
  MessagesSuppressed = false;
  return Path;
}

// ---- The main body ----------------------------------------------------------------

std::string VespertaskHelpText() {
  return "Usage: Vespertask [switches]\n"
         "\n"
         "Runs the stored profiles of CorvelleSynchronizer when their schedules say, from a status item.\n"
         "\n"
         "  /SHOW                show the status window at start (needs a display)\n"
         "  /STARTUP             the start at login\n"
         "  /NOSTART             start with the timer stopped\n"
         "  /RUN=<name>          run the stored profile <name> (a final * stands for every name beginning so)\n"
         "  /RUNX=<name>         run it as a separate run\n"
         "  /S                   ask nothing and show no message (silent)\n"
         "  /I                   ignore the profiles' time windows\n"
         "  /INI=<file>          use this settings file\n"
         "  /LOGPATH=<folder>    write the run logs there;  /LOGFILE=<file>  the run log's file\n"
         "  /STOPTIMER           ask a running Vespertask to quit, then end\n"
         "  --help               show this text;  --version  show the version\n"
         "\n"
         "Without a display every switch but /SHOW works; no status item is shown then.\n"
         "Switches may stand in any order.\n"
         "Exit status: 0 done, 1 /STOPTIMER not taken by a running Vespertask, 2 a command line that could not be\n"
         "carried out, 51 the lock folder cannot be used or the settings file cannot be read, or a profile of /RUN=\n"
         "or /RUNX= that is not stored or whose run failed.\n";
}

bool IsVespertaskSwitch(const std::string& Param) {
  if (IsMainProgramSwitch(Param)) return true;
  const std::string U = UpperCaseStr(Param);
  return U == "/STARTUP" || U == "/NOSTART";
}

int VespertaskBody(int Argc, char** Argv) {
  SetHostRole(THostRole::Scheduler);
  SetCommandLine(Argc, Argv);
  {
    // Before anything else, also without a display: --help, --version and
    // mistyped switches. After a shell word the words that follow are a
    // profile's settings.
    const int Served =
        ServeProgramCommandLine("Vespertask", VersionText, VespertaskHelpText(), CommandLineParams(), IsVespertaskSwitch);
    if (Served >= 0) return Served;
  }
  // The descriptor table of the runs' copies, grown while the process has
  // one thread: later it would wait for the kernel's readers of the old one.
  ReserveDescriptors(TDurableRenames::DescriptorsReserved());
  // A switch counts wherever it stands: "/INI=<file> /STOPTIMER" stops too.
  bool StopOther = false;
  for (const std::string& P : CommandLineParams())
    if (UpperCaseStr(P) == "/STOPTIMER") StopOther = true;
  // The scheduler's volume checks match share URLs: the matching checks
  // itself before anything relies on it, as in the main program.
  try {
    CheckAFPURLMatching();
  } catch (const std::exception& E) {
    std::fprintf(stderr, "Vespertask: %s\n", E.what());
    return 1;
  }
  InstallHttpGetTextHook();
  InstallNetworkVolumeMounter();
  ProcessLogStartUp(false);
  SetDefaultFormatSettings(FormatSettingsFromLocale());
  SetLogVersionText(VersionText);
  // Without a display the scheduler runs on Qt's offscreen platform, its
  // messages in the logs; only the status window needs a screen.
  const bool WithoutDisplay = !DisplayAvailable();
  if (WithoutDisplay && HasCommandLineSwitch("/SHOW")) {
    ProcessLogShutDown();
    return RefuseWithoutDisplay("Vespertask");
  }
  int Status = 0;
  {
    TQtArguments QtArgs(Argc, Argv, WithoutDisplay);
    QApplication App(QtArgs.Argc(), QtArgs.Argv());
    QtArgs.Restore();
    QApplication::setApplicationName(QStringLiteral("Vespertask"));
    // The status window may hide; the program ends only when it is told to.
    QApplication::setQuitOnLastWindowClosed(false);
    CheckPoint("Application.Initialize");
    // Without a display nothing is shown: no window is made, not even a
    // hidden one.
    TWindowStatistics WindowStatistics;
    QtMainThread Main;
    QMessageBoxPresenter Boxes;
    TSchedulerPresenter Presenter(WithoutDisplay ? nullptr : &Boxes);
    InstallQtMainLoop(&Main, &Presenter);
    if (WithoutDisplay) {
      InstallProgressWindow(false);
      InstallDecisions(false);
    }
    InstallFormTranslator();
    ExceptionReportStartUp();
    if (StopOther) {
      // A running scheduler quits on msgEndTimerProcess over its main pipe;
      // none listening is nothing to stop. One that listens but does not
      // take the request is still running: that is a failure.
      const TSchedulerDelivery Delivery =
          DeliverSchedulerRecord(SchedulerConfigRecord(kSchedulerEndTimerProcess, ""), true);
      CheckPoint(std::string("StopTimer: msgEndTimerProcess ") +
                 (Delivery == TSchedulerDelivery::Sent          ? "sent"
                  : Delivery == TSchedulerDelivery::NoScheduler ? "not sent (no scheduler)"
                                                                : "not taken"));
      if (Delivery == TSchedulerDelivery::NotTaken)
        std::fprintf(stderr, "Vespertask: the running scheduler did not take the request to quit (%s)\n",
                     SchedulerSocketPath().c_str());
      UninstallQtMainLoop();
      ProcessLogShutDown();
      return Delivery == TSchedulerDelivery::NotTaken ? 1 : 0;
    }
    // SIGTERM and SIGINT end the program as Quit does, after cancelling the
    // runs; one that the start-up's waits handle before the main loop runs
    // keeps the loop from starting. SIGHUP reads the settings again.
    static std::atomic<bool> Terminated{false};
    vespertask::TSchedulerSession* Session = nullptr;
    auto TermWatch = std::make_unique<TTermSignalWatch>(
        &App,
        [&Session] {
          CheckPoint("SIGTERM");
          Terminated = true;
          if (Session != nullptr)
            Session->TerminateOnSignal();
          else
            QCoreApplication::quit();
        },
        true,
        [&Session] {
          CheckPoint("SIGHUP");
          if (Session != nullptr) Session->ReloadSettings();
        });
    QApplication::setApplicationDisplayName(QStringLiteral("Vespertask"));
    LoadSchedulerBrandingFile();
    const bool Show = HasCommandLineSwitch("/SHOW");
    std::unique_ptr<vespertask::TSchedulerSession> Owner;
    if (WithoutDisplay) {
      Owner = std::make_unique<vespertask::TWindowlessScheduler>();
      Owner->FormShow();
    } else {
      auto* Window = new vespertask::TFSyncMain(Show);
      Owner.reset(Window);
      if (Show)
        Window->show();
      else
        Window->FormShow();  // the whole start-up before the loop, hidden
    }
    Session = Owner.get();
    CheckPoint("Application.Run");
    // A quit asked during the start-up (a signal, or /STOPTIMER handled
    // while the start-up waited on a channel) came before the loop could
    // end: the loop does not start then.
    if (!Terminated && !Session->ClosedForGood()) App.exec();
    CheckPoint("Application.RunDone");
    Status = Session->ExitStatus;
    Session = nullptr;
    Owner.reset();
    CheckPoint("Application.FreeFSyncMainDone");
    for (int I = 0; I < 5; ++I) {
      QCoreApplication::processEvents();
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    TermWatch.reset();
    delete BrandingForm;
    BrandingForm = nullptr;
    FreeSharedDialogs();
    UninstallQtMainLoop();
  }
  CheckPoint("Main Program: end.");
  ProcessLogShutDown();
  return Status;
}
