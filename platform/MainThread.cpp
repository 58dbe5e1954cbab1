// The main-thread interface and the plain loop used without a window.
#include "platform/MainThread.h"

#include <atomic>
#include <exception>
#include <memory>

namespace {

std::atomic<IMainThread*> gInstalled{nullptr};

PlainMainLoop& DefaultLoop() {
  static PlainMainLoop Loop;
  return Loop;
}

}  // namespace

IMainThread& MainThread() {
  IMainThread* Impl = gInstalled.load();
  return Impl ? *Impl : DefaultLoop();
}

void SetMainThread(IMainThread* Impl) { gInstalled.store(Impl); }

PlainMainLoop::PlainMainLoop() : mainId_(std::this_thread::get_id()) {}

PlainMainLoop::~PlainMainLoop() = default;

bool PlainMainLoop::IsMainThread() const { return std::this_thread::get_id() == mainId_; }

void PlainMainLoop::ProcessEvents() {
  if (IsMainThread()) (void)ProcessPending();
}

void PlainMainLoop::Post(std::function<void()> Call) {
  {
    std::lock_guard<std::mutex> Lock(mutex_);
    queue_.push_back(std::move(Call));
  }
  wake_.notify_all();
}

void PlainMainLoop::Send(const std::function<void()>& Call) {
  if (IsMainThread()) {
    Call();
    return;
  }
  struct Waiter {
    std::mutex M;
    std::condition_variable Done;
    bool Finished = false;
    std::exception_ptr Error;
  };
  auto W = std::make_shared<Waiter>();
  Post([W, &Call] {
    try {
      Call();
    } catch (...) {
      W->Error = std::current_exception();
    }
    std::lock_guard<std::mutex> Lock(W->M);
    W->Finished = true;
    W->Done.notify_all();
  });
  std::unique_lock<std::mutex> Lock(W->M);
  W->Done.wait(Lock, [&] { return W->Finished; });
  if (W->Error) std::rethrow_exception(W->Error);
}

TimerId PlainMainLoop::StartTimer(std::chrono::milliseconds Interval, bool Repeating,
                                  std::function<void()> Call) {
  TimerId Id;
  {
    std::lock_guard<std::mutex> Lock(mutex_);
    Id = nextId_++;
    timers_[Id] = Timer{Clock::now() + Interval, Interval, Repeating, std::move(Call)};
  }
  wake_.notify_all();
  return Id;
}

void PlainMainLoop::StopTimer(TimerId Id) {
  std::lock_guard<std::mutex> Lock(mutex_);
  timers_.erase(Id);
}

bool PlainMainLoop::TakeReady(std::function<void()>& Call) {
  if (!queue_.empty()) {
    Call = std::move(queue_.front());
    queue_.erase(queue_.begin());
    return true;
  }
  const auto Now = Clock::now();
  for (auto It = timers_.begin(); It != timers_.end(); ++It) {
    if (It->second.Due > Now) continue;
    if (It->second.Repeating) {
      Call = It->second.Call;
      It->second.Due = Now + It->second.Interval;
    } else {
      Call = std::move(It->second.Call);
      timers_.erase(It);
    }
    return true;
  }
  return false;
}

PlainMainLoop::Clock::time_point PlainMainLoop::NextDue() const {
  auto Next = Clock::time_point::max();
  for (const auto& Entry : timers_) Next = std::min(Next, Entry.second.Due);
  return Next;
}

int PlainMainLoop::ProcessPending(std::chrono::milliseconds MaxWait) {
  const auto Deadline = Clock::now() + MaxWait;
  std::unique_lock<std::mutex> Lock(mutex_);
  while (queue_.empty() && NextDue() > Clock::now()) {
    if (Clock::now() >= Deadline) return 0;
    wake_.wait_until(Lock, std::min(Deadline, NextDue()));
  }
  // Only what is ready now runs: the calls queued so far and the timers due
  // by now. Calls posted and timers that fall due meanwhile wait for the next
  // pass, so a call that posts itself or a timer slower than its interval
  // cannot keep this from returning.
  const auto Cutoff = Clock::now();
  const size_t Queued = queue_.size();
  std::vector<TimerId> DueTimers;
  for (const auto& Entry : timers_)
    if (Entry.second.Due <= Cutoff) DueTimers.push_back(Entry.first);

  int Count = 0;
  const auto RunUnlocked = [&](std::function<void()>& Call) {
    Lock.unlock();
    Call();  // an exception leaves with the lock released
    Lock.lock();
    ++Count;
  };
  for (size_t I = 0; I < Queued && !queue_.empty(); ++I) {
    std::function<void()> Call = std::move(queue_.front());
    queue_.erase(queue_.begin());
    RunUnlocked(Call);
  }
  for (const TimerId Id : DueTimers) {
    const auto It = timers_.find(Id);
    if (It == timers_.end() || It->second.Due > Cutoff) continue;  // stopped or restarted meanwhile
    std::function<void()> Call;
    if (It->second.Repeating) {
      Call = It->second.Call;
      It->second.Due = Clock::now() + It->second.Interval;
    } else {
      Call = std::move(It->second.Call);
      timers_.erase(It);
    }
    RunUnlocked(Call);
  }
  return Count;
}

void PlainMainLoop::Run() {
  for (;;) {
    std::function<void()> Call;
    {
      std::unique_lock<std::mutex> Lock(mutex_);
      while (!quit_ && !TakeReady(Call)) {
        const auto Next = NextDue();
        if (Next == Clock::time_point::max())
          wake_.wait(Lock);
        else
          wake_.wait_until(Lock, Next);
      }
      if (quit_ && !Call) {
        quit_ = false;
        return;
      }
    }
    Call();
  }
}

void PlainMainLoop::Quit() {
  {
    std::lock_guard<std::mutex> Lock(mutex_);
    quit_ = true;
  }
  wake_.notify_all();
}
