// The main-thread interface: post a call to the main thread (and wait or not),
// one-shot and repeating timers, and "am I the main thread". The windowed
// programs install an implementation over Qt's event loop; headless runs and
// tests use PlainMainLoop.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

using TimerId = uint64_t;

class IMainThread {
 public:
  virtual ~IMainThread() = default;

  // Queues Call to run on the main thread and returns at once.
  virtual void Post(std::function<void()> Call) = 0;

  // Runs Call on the main thread and returns when it has run. On the main
  // thread itself Call runs at once. The caller must hold no lock that the
  // main thread may need. An exception thrown by Call is rethrown here.
  virtual void Send(const std::function<void()>& Call) = 0;

  // Starts a timer whose Call runs on the main thread after Interval, once or
  // every Interval until stopped. Returns an id that is never 0.
  virtual TimerId StartTimer(std::chrono::milliseconds Interval, bool Repeating,
                             std::function<void()> Call) = 0;

  // Stops a timer; an unknown or already-fired one-shot id is ignored.
  virtual void StopTimer(TimerId Id) = 0;

  virtual bool IsMainThread() const = 0;

  // Brings the program's windows to the front; any thread may ask, the work
  // is queued to the main thread. A loop without windows has nothing to do.
  virtual void ActivateApplication() {}

  // On the main thread: runs the events and calls that are waiting now and
  // returns (a long piece of work on the main thread keeps the windows
  // alive with it). Elsewhere it does nothing.
  virtual void ProcessEvents() {}
};

// The process's implementation. Until one is installed, a process-wide
// PlainMainLoop owned by the thread that first asks serves.
IMainThread& MainThread();

// Installs Impl (not owned) as the process's main thread; nullptr goes back to
// the default plain loop. Call at start-up, before any worker thread runs.
void SetMainThread(IMainThread* Impl);

// A main loop of our own for headless runs and tests. The thread that
// constructs it is its main thread. Any thread may Post, Send and start or
// stop timers; only the main thread runs ProcessPending and Run.
// mutex_ guards queue_, timers_, nextId_ and quit_.
class PlainMainLoop : public IMainThread {
 public:
  PlainMainLoop();
  ~PlainMainLoop() override;

  void Post(std::function<void()> Call) override;
  void Send(const std::function<void()>& Call) override;
  TimerId StartTimer(std::chrono::milliseconds Interval, bool Repeating,
                     std::function<void()> Call) override;
  void StopTimer(TimerId Id) override;
  bool IsMainThread() const override;
  // ProcessPending without waiting, on the loop's own thread.
  void ProcessEvents() override;

  // Runs queued calls and due timers until Quit is called.
  void Run();
  // Runs the calls queued and the timers due when the first item is ready,
  // waiting at most MaxWait for it; what is posted or falls due while they
  // run waits for the next call, so this always returns. Returns the number
  // of calls and timers run.
  int ProcessPending(std::chrono::milliseconds MaxWait = std::chrono::milliseconds(0));
  // Makes Run return after the call in progress. Any thread may call it.
  void Quit();

 private:
  using Clock = std::chrono::steady_clock;
  struct Timer {
    Clock::time_point Due;
    std::chrono::milliseconds Interval;
    bool Repeating;
    std::function<void()> Call;
  };

  // Takes the next queued call or due timer; false when none is ready.
  bool TakeReady(std::function<void()>& Call);
  Clock::time_point NextDue() const;

  std::thread::id mainId_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::vector<std::function<void()>> queue_;
  std::map<TimerId, Timer> timers_;
  TimerId nextId_ = 1;
  bool quit_ = false;
};
