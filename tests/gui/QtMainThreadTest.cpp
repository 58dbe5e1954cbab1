// The Qt main loop: posted calls in order on the main thread, Send waiting
// and rethrowing, timers on the main thread, and the message boxes that
// answer the engine's questions.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QThread>
#include <QWidget>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

#include "host/TarvProfile.h"
#include "foundation/MacServices.h"
#include "foundation/NxExceptionReport.h"
#include "foundation/UserIO.h"
#include "gui/NxForm.h"
#include "gui/Choice.h"
#include "gui/GetInput.h"
#include "gui/QtMainThread.h"
#include "tests/foundation/RecordingPresenter.h"
#include "tests/gui/GuiTestSupport.h"

using namespace std::chrono_literals;

namespace {

// Runs the installed QtMainThread with real worker threads and checks on which thread, in what
// order and with what result the calls arrive. InstalledLoop puts the loop in place for one test
// and takes it out at the end of the scope. Queued work runs only while the main thread handles
// events, which guitest::WaitFor does and a thread's join does not. A worker that merely posts can
// therefore be joined first, but one that waits for an answer must be waited for with WaitFor and
// joined afterwards. Dialogs are answered by handlers registered through guitest::WhenModalShown
// before the question is asked.
bool OnQtMainThread() { return QThread::currentThread() == qApp->thread(); }

// Installs a QtMainThread (and Presenter) for the test's lifetime.
struct InstalledLoop {
  // Main is a member, so it exists before this body runs and is destroyed only after the
  // destructor's body has uninstalled it.
  explicit InstalledLoop(IUserPresenter* Presenter = nullptr) { InstallQtMainLoop(&Main, Presenter); }
  ~InstalledLoop() { UninstallQtMainLoop(); }
  QtMainThread Main;
};

}  // namespace

TEST(QtMainThread, ActivatingTheProgramFromAnyThreadRestoresAndRaisesItsWindows) {
  InstalledLoop Loop;
  QWidget Front, Minimized;
  Front.show();
  Minimized.showMinimized();
  ASSERT_TRUE(Minimized.isMinimized());
  std::thread Worker([] { ActivateThisApplication(); });
  // Joining handles no events, so the worker's request is still pending when the next line looks.
  Worker.join();
  EXPECT_TRUE(Minimized.isMinimized());  // queued for the main thread
  ASSERT_TRUE(guitest::WaitFor([&] { return !Minimized.isMinimized(); }));
  EXPECT_TRUE(Minimized.isVisible());
  EXPECT_TRUE(Front.isVisible());
}

TEST(QtMainThread, PostsFromWorkersRunInOrderOnTheMainThread) {
  InstalledLoop Loop;
  std::vector<int> Seen;  // touched on the main thread only
  std::atomic<bool> AllMain{true};
  std::thread Worker([&] {
    EXPECT_FALSE(MainThread().IsMainThread());
    for (int I = 0; I < 200; ++I)
      MainThread().Post([&, I] {
        if (!OnQtMainThread()) AllMain = false;
        Seen.push_back(I);
      });
  });
  Worker.join();
  EXPECT_TRUE(MainThread().IsMainThread());
  ASSERT_TRUE(guitest::WaitFor([&] { return Seen.size() == 200; }));
  EXPECT_TRUE(AllMain);
  for (int I = 0; I < 200; ++I) EXPECT_EQ(Seen[static_cast<size_t>(I)], I);
}

TEST(QtMainThread, SendWaitsAndRethrows) {
  InstalledLoop Loop;
  bool Inline = false;
  // Queueing this and waiting would hang, since the main thread would be waiting for itself.
  MainThread().Send([&] { Inline = OnQtMainThread(); });  // on the main thread: at once
  EXPECT_TRUE(Inline);
  std::atomic<int> Value{0};
  std::atomic<bool> Done{false};
  std::atomic<bool> Rethrown{false};
  std::thread Worker([&] {
    MainThread().Send([&] {
      EXPECT_TRUE(OnQtMainThread());
      Value = 42;
    });
    EXPECT_EQ(Value.load(), 42);  // set before Send returned
    try {
      // Thrown on the main thread and caught in the worker under its own type, with the text
      // intact.
      MainThread().Send([] { throw SoftException("from the main thread"); });
    } catch (const SoftException& E) {
      Rethrown = std::string(E.what()) == "from the main thread";
    }
    Done = true;
  });
  // Events must be handled before the join: the worker sits in Send until the main thread runs its
  // call, so joining first would deadlock.
  ASSERT_TRUE(guitest::WaitFor([&] { return Done.load(); }));
  Worker.join();
  EXPECT_TRUE(Rethrown);
}

TEST(QtMainThread, TimersFireOnTheMainThreadAndStopFromAnyThread) {
  InstalledLoop Loop;
  std::atomic<int> OneShot{0};
  std::atomic<int> Repeats{0};
  std::atomic<bool> AllMain{true};
  std::atomic<TimerId> Repeating{0};
  std::thread Worker([&] {
    // The starting thread ends right away; the timers must not depend on it or on an event loop of
    // its own.
    MainThread().StartTimer(5ms, false, [&] {
      if (!OnQtMainThread()) AllMain = false;
      ++OneShot;
    });
    Repeating = MainThread().StartTimer(2ms, true, [&] {
      if (!OnQtMainThread()) AllMain = false;
      ++Repeats;
    });
  });
  Worker.join();
  ASSERT_TRUE(guitest::WaitFor([&] { return Repeats.load() >= 3 && OneShot.load() == 1; }));
  std::thread Stopper([&] { MainThread().StopTimer(Repeating.load()); });
  Stopper.join();
  const int AtStop = Repeats.load();
  // The condition never holds, so this handles events for the whole time given, long enough for a
  // live 2 ms timer to raise the count.
  guitest::WaitFor([] { return false; }, 60);
  EXPECT_EQ(Repeats.load(), AtStop);  // no call started after StopTimer returned
  EXPECT_EQ(OneShot.load(), 1);
  EXPECT_TRUE(AllMain);
  MainThread().StopTimer(Repeating.load());  // again: ignored
  MainThread().StopTimer(987654);            // unknown: ignored

  // A timer stopped on the main thread before it was due never fires.
  bool Fired = false;
  const TimerId Id = MainThread().StartTimer(1ms, false, [&] { Fired = true; });
  // No events are handled between start and stop, so the timer can't fire first even if its 1 ms
  // has already passed.
  MainThread().StopTimer(Id);
  guitest::WaitFor([] { return false; }, 30);
  EXPECT_FALSE(Fired);
}

TEST(QtMainThread, ExceptionsOfPostedCallsGoToTheReport) {
  // Declared before the loop, so it is destroyed after it; the loop is handed its address.
  RecordingPresenter Presenter;
  InstalledLoop Loop(&Presenter);
  bool After = false;
  MainThread().Post([] { throw SoftException("posted failure"); });
  // Posts run in order, so once this one has run the failure before it has been dealt with. It
  // also shows that the loop survives the exception.
  MainThread().Post([&] { After = true; });
  ASSERT_TRUE(guitest::WaitFor([&] { return After; }));
  ASSERT_EQ(Presenter.Messages.size(), 1u);
  EXPECT_NE(Presenter.Messages[0].find("posted failure"), std::string::npos);
}

TEST(QtMainThread, PumpKeepsErrno) {
  InstalledLoop Loop;
  bool Ran = false;
  MainThread().Post([&] {
    Ran = true;
    errno = EIO;
  });
  // Set after the post and just before the pump, so the EIO of the queued call is the value that
  // must not leak out.
  errno = ENOENT;
  AppProcessMessages();
  EXPECT_TRUE(Ran);
  EXPECT_EQ(errno, ENOENT);
}

TEST(QMessageBoxPresenter, QuestionsFromAWorkerAndQuitOffMeanwhile) {
  QMessageBoxPresenter Boxes;
  InstalledLoop Loop(&Boxes);
  std::atomic<bool> Done{false};
  std::atomic<bool> Answer{false};
  bool QuitWasOff = false;
  QString SeenText;
  // Registered before the worker starts, because the box opens inside the WaitFor below and blocks
  // there until it is answered.
  guitest::WhenModalShown([&](QWidget* Modal) {
    auto* Box = qobject_cast<QMessageBox*>(Modal);
    ASSERT_NE(Box, nullptr);
    SeenText = Box->text();
    QuitWasOff = !QuitAction()->isEnabled();
    Box->button(QMessageBox::Yes)->click();
  });
  std::thread Worker([&] {
    Answer = UserDecisionBox(u"Delete 3 files?", false, true, false, -1);
    Done = true;
  });
  ASSERT_TRUE(guitest::WaitFor([&] { return Done.load(); }));
  Worker.join();
  EXPECT_TRUE(Answer);
  EXPECT_EQ(SeenText, QStringLiteral("Delete 3 files?"));
  EXPECT_TRUE(QuitWasOff);
  EXPECT_TRUE(QuitAction()->isEnabled());

  // Cancel sets QuestionCancelled; the timed box takes the default by itself.
  guitest::WhenModalShown([](QWidget* Modal) {
    qobject_cast<QMessageBox*>(Modal)->button(QMessageBox::Cancel)->click();
  });
  EXPECT_FALSE(UserDecisionBox(u"Go on?", true, true, false, -1));
  // No would return false as well; this flag is what tells Cancel apart.
  EXPECT_TRUE(QuestionCancelled);
  // No handler is registered here, so only the timeout closes the box, and the default of true
  // comes back as Yes.
  EXPECT_EQ(Boxes.AskTimedQuestion(u"Timed?", true, false, 1), TUserAnswer::Yes);

  guitest::WhenModalShown([](QWidget* Modal) {
    auto* Dialog = qobject_cast<TfGetInput*>(Modal);
    ASSERT_NE(Dialog, nullptr);
    TElEdit* Edit = Dialog->edStdEdit;
    EXPECT_EQ(Edit->echoMode(), QLineEdit::Password);
    EXPECT_EQ(Edit->maxLength(), 4);
    // A line edit cuts text set by code to its maximum length, so six characters become the four
    // in the answer.
    Edit->setText(QStringLiteral("abcdef"));
    Dialog->accept();
  });
  EXPECT_EQ(Boxes.AskInput(u"PIN:", 4, true), u"abcd");

  // The choice dialog preselects the default; the answer is the item's number.
  ForgetRememberedChoice();
  int Preselected = -1;
  guitest::WhenModalShown([&Preselected](QWidget* Modal) {
    auto* Dialog = qobject_cast<TFChoice*>(Modal);
    ASSERT_NE(Dialog, nullptr);
    Preselected = Dialog->rgChoice->ItemIndex();
    Dialog->rgChoice->SetItemIndex(1);
    Dialog->btOK->click();
  });
  // Answers count from 1 but ItemIndex from 0: default 3 preselects index 2, and the handler's
  // index 1 comes back as 2, beta.
  EXPECT_EQ(Boxes.AskChoice(u"Pick one", {u"alpha", u"beta", u"gamma"}, true, 3), 2);
  EXPECT_EQ(Preselected, 2);
  guitest::WhenModalShown([](QWidget* Modal) { qobject_cast<QDialog*>(Modal)->reject(); });
  // Rejecting gives 0, which is no item's number, and not the default of 1.
  EXPECT_EQ(Boxes.AskChoice(u"Pick one", {u"alpha", u"beta"}, true, 1), 0);
  Boxes.SetBusyCursor(true);
  EXPECT_TRUE(Boxes.BusyCursorShown());
  Boxes.SetBusyCursor(false);
  EXPECT_FALSE(Boxes.BusyCursorShown());
}
