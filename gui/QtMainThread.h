// The main-thread interface over Qt's event loop, the message boxes that show
// the engine's messages and questions, and the one call that installs both
// (with the event pump of AppProcessMessages) when a windowed program starts.
#pragma once

#include <QObject>
#include <QPointer>

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <set>

#include "foundation/UserIO.h"
#include "platform/MainThread.h"

class QTimer;

// Constructed on the thread of the QApplication, after it; that thread is the
// main thread. Any thread may Post, Send and start or stop timers. Calls and
// timer handlers run on the main thread; an exception from a posted call or a
// timer goes to the exception report, one from a sent call to the sender.
// mutex_ guards live_ and nextId_; timers_ is touched on the main thread only.
// Destroy it only after the worker threads that use it have ended.
class QtMainThread : public IMainThread {
 public:
  QtMainThread();
  ~QtMainThread() override;
  QtMainThread(const QtMainThread&) = delete;
  QtMainThread& operator=(const QtMainThread&) = delete;

  // Queued: calls run in the order they were posted.
  void Post(std::function<void()> Call) override;
  // On the main thread Call runs at once; elsewhere the caller waits for it
  // and gets its exception.
  void Send(const std::function<void()>& Call) override;
  TimerId StartTimer(std::chrono::milliseconds Interval, bool Repeating,
                     std::function<void()> Call) override;
  // After StopTimer returns the timer's call is not started again.
  void StopTimer(TimerId Id) override;
  bool IsMainThread() const override;
  // Raises and activates the visible top-level windows, the active one last.
  void ActivateApplication() override;
  void ProcessEvents() override;

 private:
  void CreateTimer(TimerId Id, std::chrono::milliseconds Interval, bool Repeating,
                   std::function<void()> Call);
  void DestroyTimer(TimerId Id);
  bool IsLive(TimerId Id);

  QObject* context_;  // lives on the main thread; queued calls are its events
  std::map<TimerId, QTimer*> timers_;
  std::mutex mutex_;
  std::set<TimerId> live_;
  TimerId nextId_ = 1;
};

// The engine's messages and questions as Qt message boxes, on the main
// thread. Every box is a modal phase (Quit is off) and stays on top.
class QMessageBoxPresenter : public IUserPresenter {
 public:
  void ShowMessage(const WideString& Text, const WideString& Caption, TUserIcon Icon) override;
  TUserAnswer AskQuestion(const WideString& Question, const WideString& Caption, bool DefaultAnswer,
                          bool CancelAllowed) override;
  // The question dialog of AskQ, which counts down to DefaultAnswer.
  TUserAnswer AskTimedQuestion(const WideString& Question, bool DefaultAnswer, bool CancelAllowed,
                               int32_t TimeOutSeconds) override;
  WideString AskInput(const WideString& Prompt, int32_t MaxLength, bool Masked) override;
  // The choice dialog (TFChoice) with Default selected; without AllowCancel
  // it is shown again until an item is chosen.
  int32_t AskChoice(const WideString& Message, const std::vector<WideString>& Items, bool AllowCancel,
                    int32_t Default) override;
  bool BusyCursorShown() override;
  void SetBusyCursor(bool On) override;
};

// Installs Main as the process's main thread, an event pump for
// AppProcessMessages (processEvents, errno kept) and Presenter (may be
// nullptr: the headless presenter stays). Call on the main thread right
// after creating the QApplication; UninstallQtMainLoop before it goes.
void InstallQtMainLoop(QtMainThread* Main, IUserPresenter* Presenter);
void UninstallQtMainLoop();

// Frees the shared dialogs of the main thread (progress, choice and
// notification window); call before the QApplication goes.
void FreeSharedDialogs();

// Runs Call, handing any exception to the exception report with Where; for
// slots and event handlers, which no exception may leave.
void RunGuarded(const std::function<void()>& Call, const char* Where) noexcept;
