// The built-in rsync's early copy: the rsync of a run's one-way copy started
// while the run still lists and compares, waiting for its names on a pipe of
// ours (a FIFO in a private folder), so that its start, its connection and
// its log-on on the server overlap the making of the plan. The first batch
// whose command line it has hands it the names of its list file and takes
// its output and its end as a run of its own would give them.
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine/copy/ExternalToolManager.h"
#include "engine/run/SyncProfileRunClass.h"
#include "foundation/NxGlobal.h"
#include "platform/ToolProcess.h"

class TEarlyCopy {
 public:
  // Starts Argv in a thread of its own; Holder is our end of the FIFO
  // (read and write, so that rsync's opening of it never waits), Tag the
  // word of its report lines.
  TEarlyCopy(std::vector<std::string> Argv, std::vector<std::string> Env, std::string Folder, std::string Fifo,
             int Holder, std::string Tag, std::shared_ptr<TSshMaster> Master, int KillGraceMs)
      : argv_(std::move(Argv)), folder_(std::move(Folder)), fifo_(std::move(Fifo)), tag_(std::move(Tag)),
        holder_(Holder), master_(std::move(Master)) {
    TToolProcessOptions O;
    O.Variables = std::move(Env);
    O.KillGraceMs = KillGraceMs;
    O.OnOutput = [this](const std::string& Piece) {
      std::unique_lock<std::mutex> Lock(lock_);
      // rsync names its connection once it has read its options (and has
      // opened the list): from then on our end of the FIFO may close.
      if (!opened_) {
        seen_ += Piece;
        opened_ = seen_.find("opening ") != std::string::npos;
        if (seen_.size() > 4096) seen_.erase(0, seen_.size() - 16);
        if (opened_) changed_.notify_all();
      }
      // What it says goes to the batch's own thread, whose run log gets its
      // lines; it asks nothing (no replies).
      if (!taken_) {
        if (early_.size() < 65536) early_ += Piece;
        return std::string();
      }
      pieces_.push_back(Piece);
      changed_.notify_all();
      return std::string();
    };
    O.KeepWaiting = [this] {
      std::lock_guard<std::mutex> Lock(lock_);
      if (stop_) return false;
      if (deadline_ && std::chrono::steady_clock::now() > *deadline_) return false;
      return !keepWaiting_ || keepWaiting_();
    };
    // The copy ends with this process also when it is killed outright:
    // it would otherwise wait on its list for ever.
    std::vector<std::string> Spawned = argv_;
    TExternalToolManager::EndWithStarter(Spawned);
    thread_ = std::thread([this, O, Spawned] {
      if (master_) (void)TExternalToolManager::SshMasterReady(*master_, O.KeepWaiting);
      const TToolProcessResult R = RunToolProcess(Spawned, O);
      std::lock_guard<std::mutex> Lock(lock_);
      result_ = R;
      ended_ = true;
      changed_.notify_all();
    });
  }
  ~TEarlyCopy() {
    {
      std::lock_guard<std::mutex> Lock(lock_);
      if (!taken_) stop_ = true;
    }
    if (thread_.joinable()) thread_.join();
    if (holder_ >= 0) ::close(holder_);
    (void)::unlink(fifo_.c_str());
    (void)::rmdir(folder_.c_str());
  }
  TEarlyCopy(const TEarlyCopy&) = delete;
  TEarlyCopy& operator=(const TEarlyCopy&) = delete;

  const std::vector<std::string>& Argv() const { return argv_; }
  const std::string& Fifo() const { return fifo_; }
  const std::string& Tag() const { return tag_; }
  // It ended before any batch took it (rsync's own time-out while the run
  // still listed, say): it has copied nothing.
  bool Ended() {
    std::lock_guard<std::mutex> Lock(lock_);
    return ended_;
  }
  // It had opened its list: it may have copied some of the names.
  bool Opened() {
    std::lock_guard<std::mutex> Lock(lock_);
    return opened_;
  }

  // Takes the copy over for a batch: what it said so far and all it says
  // from now go to Sink on the calling thread, the names of List go to it,
  // and its end is awaited (with the batch's time-out from now and
  // KeepWaiting). False when the names could not be handed over (the copy
  // is stopped then).
  bool Run(const std::string& List, const std::function<std::string(const std::string&)>& Sink,
           const std::function<bool()>& KeepWaiting, int64_t TimeoutSeconds, TToolProcessResult& Result) {
    {
      std::lock_guard<std::mutex> Lock(lock_);
      keepWaiting_ = KeepWaiting;
      if (TimeoutSeconds > 0) deadline_ = std::chrono::steady_clock::now() + std::chrono::seconds(TimeoutSeconds);
      taken_ = true;
      if (!early_.empty()) pieces_.insert(pieces_.begin(), std::move(early_));
      early_.clear();
    }
    bool Handed = Write(List);
    if (Handed) {
      // Our end closes (the end of the list for rsync) once rsync has the
      // FIFO open: a FIFO that nobody holds loses what it holds.
      std::unique_lock<std::mutex> Lock(lock_);
      changed_.wait(Lock, [this] { return opened_ || ended_; });
      Handed = opened_;
    }
    ::close(holder_);
    holder_ = -1;
    std::unique_lock<std::mutex> Lock(lock_);
    if (!Handed) stop_ = true;
    for (;;) {
      changed_.wait(Lock, [this] { return ended_ || !pieces_.empty(); });
      if (pieces_.empty()) break;
      std::vector<std::string> Pieces;
      Pieces.swap(pieces_);
      Lock.unlock();
      {
        // What came since the last look reaches the log in one write.
        TTextLogBlock Block(RunLog());
        for (const std::string& Piece : Pieces) (void)Sink(Piece);
      }
      Lock.lock();
    }
    Result = result_;
    return Handed;
  }

 private:
  // All of List into the FIFO while rsync runs (it reads as it goes).
  bool Write(const std::string& List) {
    for (size_t At = 0; At < List.size();) {
      const ssize_t N = ::write(holder_, List.data() + At, List.size() - At);
      if (N > 0) {
        At += static_cast<size_t>(N);
        continue;
      }
      if (N < 0 && errno != EAGAIN && errno != EINTR) return false;
      {
        std::unique_lock<std::mutex> Lock(lock_);
        if (ended_ || stop_) return false;
        if (deadline_ && std::chrono::steady_clock::now() > *deadline_) return false;
      }
      pollfd P{holder_, POLLOUT, 0};
      (void)::poll(&P, 1, 20);
    }
    return true;
  }

  const std::vector<std::string> argv_;
  const std::string folder_, fifo_, tag_;
  int holder_;
  std::shared_ptr<TSshMaster> master_;
  std::mutex lock_;
  std::condition_variable changed_;
  std::function<bool()> keepWaiting_;
  // Output that came after the takeover, for the batch's thread.
  std::vector<std::string> pieces_;
  std::optional<std::chrono::steady_clock::time_point> deadline_;
  std::string early_, seen_;
  bool opened_ = false, stop_ = false, ended_ = false, taken_ = false;
  TToolProcessResult result_;
  std::thread thread_;
};

namespace {

std::mutex EarlyLock;
std::map<const void*, std::shared_ptr<TEarlyCopy>>& EarlyCopies() {
  static std::map<const void*, std::shared_ptr<TEarlyCopy>> Copies;
  return Copies;
}

// The base folder as a path below which the copy engine names its files.
std::string Below(std::string Base, const char* Name) {
  if (!Base.empty() && Base.back() != '/') Base += '/';
  return Base + Name;
}

}  // namespace

bool TExternalToolManager::StartEarlyCopy() {
  if (!builtIn_ || !Profile || Profile->LeftToRight == Profile->RightToLeft) return false;
  const bool LeftToRight = Profile->LeftToRight;
  {
    std::lock_guard<std::mutex> Lock(EarlyLock);
    if (EarlyCopies().count(Profile)) return false;
  }
  const std::string& From = LeftToRight ? LeftBase : RightBase;
  const std::string& To = LeftToRight ? RightBase : LeftBase;
  if (From.empty() || To.empty()) return false;
  // A file of the base folders stands for the batch: the command line
  // names the folders only. Its list file is not used.
  std::vector<std::string> Argv =
      ExpandPlaceholders({{Below(From, "f"), Below(To, "f"), 0, false}}, LeftToRight, false, false);
  const std::string ListFile = listFile_;
  RemoveListFile();
  // Over ssh only: there the start and the log-on are what an early start
  // saves. A daemon's costs come after the file list, and a second
  // connection at once could meet the daemon's connection limit and fail
  // the run's listing.
  if (!sshMaster_) return false;
  const std::string Word = "--files-from=" + ListFile;
  const auto It = std::find(Argv.begin(), Argv.end(), Word);
  if (ListFile.empty() || It == Argv.end()) return false;
  const std::string Folder = NewPrivateFolder();
  if (Folder.empty()) return false;
  const std::string Fifo = Folder + "/list";
  const int Holder = ::mkfifo(Fifo.c_str(), 0600) == 0 ? ::open(Fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC) : -1;
  if (Holder < 0) {
    (void)::unlink(Fifo.c_str());
    (void)::rmdir(Folder.c_str());
    return false;
  }
  *It = "--files-from=" + Fifo;
  ToolStarted = true;
  auto Copy = std::make_shared<TEarlyCopy>(Argv, ToolEnvironment(), Folder, Fifo, Holder, reportTag_, sshMaster_,
                                           KillGraceMs);
  std::lock_guard<std::mutex> Lock(EarlyLock);
  EarlyCopies()[Profile] = std::move(Copy);
  return true;
}

void TExternalToolManager::DropEarlyCopy(const void* Run) {
  std::shared_ptr<TEarlyCopy> Copy;
  {
    std::lock_guard<std::mutex> Lock(EarlyLock);
    const auto It = EarlyCopies().find(Run);
    if (It == EarlyCopies().end()) return;
    Copy = std::move(It->second);
    EarlyCopies().erase(It);
  }
  // Stopped and awaited as it goes.
  Copy.reset();
}

int64_t TExternalToolManager::RunBatchTool(const std::vector<std::string>& Argv, int64_t TimeoutSeconds) {
  std::shared_ptr<TEarlyCopy> Copy;
  if (builtIn_ && Profile) {
    std::lock_guard<std::mutex> Lock(EarlyLock);
    const auto It = EarlyCopies().find(Profile);
    if (It != EarlyCopies().end()) {
      Copy = std::move(It->second);
      EarlyCopies().erase(It);
    }
  }
  if (Copy && Copy->Ended()) Copy.reset();
  if (!Copy) return RunTool(Argv, TimeoutSeconds);
  // The same command line but for the list's FIFO and the report's tag.
  const std::string Tag = Copy->Tag();
  bool Same = Copy->Argv().size() == Argv.size() && !Tag.empty();
  for (size_t I = 0; Same && I < Argv.size(); ++I) {
    const std::string& Mine = Argv[I];
    const std::string& Its = Copy->Argv()[I];
    if (Its == "--files-from=" + Copy->Fifo()) {
      Same = !listFile_.empty() && Mine == "--files-from=" + listFile_;
    } else if (Mine.rfind("--out-format=" + reportTag_ + " ", 0) == 0) {
      Same = Its == "--out-format=" + Tag + Mine.substr(13 + reportTag_.size());
    } else {
      Same = Mine == Its;
    }
  }
  if (!Same) {
    Copy.reset();
    return RunTool(Argv, TimeoutSeconds);
  }
  std::string List;
  bool Read = false;
  if (const int Fd = ::open(listFile_.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC); Fd >= 0) {
    char Buffer[65536];
    ssize_t N;
    while ((N = ::read(Fd, Buffer, sizeof Buffer)) > 0 || (N < 0 && errno == EINTR))
      if (N > 0) List.append(Buffer, static_cast<size_t>(N));
    Read = N == 0;
    ::close(Fd);
  }
  if (!Read) {
    Copy.reset();
    return RunTool(Argv, TimeoutSeconds);
  }
  // Its lines are read with its tag while it runs.
  const std::string Own = reportTag_;
  reportTag_ = Tag;
  struct TRestore {
    std::string& Tag;
    std::string Own;
    ~TRestore() { Tag = Own; }
  } Restore{reportTag_, Own};
  std::function<bool()> Keep;
  if (Profile) Keep = [this] { return !Profile->CheckCanceled(); };
  ToolStarted = true;
  TToolProcessResult R;
  const bool Handed = Copy->Run(List, [this](const std::string& Piece) { return HandleToolOutput(Piece); }, Keep,
                                TimeoutSeconds, R);
  if (!Handed && !Copy->Opened()) {
    // It ended before it opened its list, so it copied nothing: the batch
    // gets an rsync of its own.
    Copy.reset();
    reportTag_ = Own;
    return RunTool(Argv, TimeoutSeconds);
  }
  if (!Handed) RunLogWriteLn("The names could not be handed to rsync.");
  RemoveListFile();
  CommitLogToDisk();
  Copy.reset();
  // A copy that ended on its own before it had the names says why.
  return Handed || R.Ended ? ToolResult(R, Argv, TimeoutSeconds) : 1;
}
