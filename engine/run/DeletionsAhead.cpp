// TDeletionsAhead: the removal threads, and the hand-over of each removal's
// result to the copy loop.
#include "engine/run/DeletionsAhead.h"

#include <cerrno>

#include "filesystem/SysUtilsW.h"
#include "platform/PosixFs.h"

// Runs file removals on worker threads and hands each result to the owning thread once. Start puts
// a job into the path index, the start-order list and the queue; Work takes it from the queue,
// removes the file and sets its state; Take waits for that state and drops the job from the other
// two. Lock_ guards the containers and job states but is not held during a removal.
bool deletions::ItemGone(const WideString& Path) {
  PosixStat St;
  // Only ENOENT counts as gone; after any other error the answer is false.
  return StatPath(WideToUtf8(Path), false, St) == ENOENT;
}

TDeletionsAhead::TDeletionsAhead(const std::atomic<int32_t>& Cancel, int32_t Threads)
    : Cancel_(Cancel), MaxThreads_(Threads < 1 ? 1 : Threads) {}

TDeletionsAhead::~TDeletionsAhead() { (void)Stop(); }

void TDeletionsAhead::Start(int32_t Key, const WideString& Path, const TListedDest& Listed) {
  std::lock_guard<std::mutex> Guard(Lock_);
  // A path stays known until Take or Stop forgets it, so a finished or dropped job also blocks a
  // second start.
  if (Stopping_ || ByPath_.count(Path) != 0) return;
  auto Job = std::make_shared<TJob>();
  Job->Key = Key;
  Job->Path = Path;
  Job->Listed = Listed;
  ByPath_.emplace(Path, Job);
  Started_.push_back(Job);
  Queue_.push_back(Job);
  // One more thread while the queue is longer than the threads that serve it.
  if (static_cast<int32_t>(Threads_.size()) < MaxThreads_ && Queue_.size() > Threads_.size())
    Threads_.emplace_back([this] { Work(); });
  WorkReady_.notify_one();
}

size_t TDeletionsAhead::Pending() const {
  std::lock_guard<std::mutex> Guard(Lock_);
  return Started_.size();
}

void TDeletionsAhead::Work() {
  std::unique_lock<std::mutex> Guard(Lock_);
  for (;;) {
    WorkReady_.wait(Guard, [this] { return Stopping_ || !Queue_.empty(); });
    if (Stopping_ || Cancel_.load() != 0) {
      for (const std::shared_ptr<TJob>& J : Queue_) J->State = TJob::Dropped;
      Queue_.clear();
      JobDone_.notify_all();
      if (Stopping_) return;
      // After a cancel the thread stays, so jobs started later are dropped too and Take does not
      // wait for them forever.
      continue;
    }
    std::shared_ptr<TJob> Job = Queue_.front();
    Queue_.pop_front();
    Job->State = TJob::Running;
    Guard.unlock();
    // The look, the unlink and the look after it share one walk to the
    // file's folder.
    bool Changed = false;
    bool Gone = false;
    const bool Removed = RemoveListedFile(Job->Path, Job->Listed, Changed, Gone);
    const int64_t Err = Removed || Changed ? 0 : FileLayerLastError();
    Guard.lock();
    // Changed is tested first, so a file left alone counts as Kept with Err 0, not as Failed.
    Job->State = Changed ? TJob::Kept : Removed ? TJob::Removed : TJob::Failed;
    Job->Gone = Gone;
    Job->Err = Err;
    JobDone_.notify_all();
  }
}

TDeletionsAhead::TTaken TDeletionsAhead::Take(const WideString& Path, bool& Gone, int64_t& Err) {
  std::unique_lock<std::mutex> Guard(Lock_);
  Gone = false;
  Err = 0;
  const auto Found = ByPath_.find(Path);
  if (Found == ByPath_.end()) return TTaken::NotStarted;
  std::shared_ptr<TJob> Job = Found->second;
  // The wait below releases the lock; the shared pointer keeps the unindexed job alive.
  ByPath_.erase(Found);
  JobDone_.wait(Guard, [&] { return Job->State != TJob::Queued && Job->State != TJob::Running; });
  for (auto It = Started_.begin(); It != Started_.end(); ++It)
    if (*It == Job) {
      Started_.erase(It);
      break;
    }
  Gone = Job->Gone;
  Err = Job->Err;
  switch (Job->State) {
    case TJob::Removed:
      return TTaken::Removed;
    case TJob::Kept:
      return TTaken::Kept;
    case TJob::Failed:
      return TTaken::Failed;
    // Only Dropped gets here, as the wait ruled out Queued and Running.
    default:
      return TTaken::NotStarted;
  }
}

bool TDeletionsAhead::Stopped() const {
  std::lock_guard<std::mutex> Guard(Lock_);
  return Stopping_;
}

std::vector<int32_t> TDeletionsAhead::Stop() {
  std::vector<std::thread> Ending;
  {
    std::lock_guard<std::mutex> Guard(Lock_);
    Stopping_ = true;
    for (const std::shared_ptr<TJob>& J : Queue_) J->State = TJob::Dropped;
    Queue_.clear();
    // The threads are joined outside the lock because a running job needs it to record its result.
    // A second Stop, as from the destructor, finds none left to join.
    Ending.swap(Threads_);
  }
  WorkReady_.notify_all();
  for (std::thread& T : Ending) T.join();
  // The removals that ran stay to be taken by the walk that books them; the
  // dropped ones are forgotten (the walk did not reach them).
  std::lock_guard<std::mutex> Guard(Lock_);
  std::vector<int32_t> Keys;
  std::deque<std::shared_ptr<TJob>> Done;
  for (const std::shared_ptr<TJob>& J : Started_) {
    if (J->State == TJob::Removed || J->State == TJob::Kept || J->State == TJob::Failed) {
      Keys.push_back(J->Key);
      Done.push_back(J);
    } else {
      // With the threads joined, this can only be a dropped job.
      ByPath_.erase(J->Path);
    }
  }
  Started_.swap(Done);
  return Keys;
}
