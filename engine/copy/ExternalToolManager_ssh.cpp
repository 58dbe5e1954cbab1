// The ssh connection that the built-in rsync's children share: a master of
// ours (ssh -M -N) with its control socket in a private folder, started when
// the first child needs it and stopped, with its folder removed, when the
// last manager of the run that uses it goes.
#include "engine/copy/ExternalToolManager.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <mutex>
#include <thread>

#include "foundation/NxGlobal.h"
#include "platform/ToolProcess.h"

namespace {

// Room in a socket address: ssh binds a temporary name (the path and 17
// more characters) before it renames it to the path.
constexpr size_t kLongestControlPath = 80;
// Starts a program that receives SIGTERM when the thread that started it
// goes (util-linux, on every Debian system).
constexpr const char* kSetpriv = "/usr/bin/setpriv";

bool IsSocket(const std::string& Path) {
  struct stat St {};
  return ::lstat(Path.c_str(), &St) == 0 && S_ISSOCK(St.st_mode);
}

std::mutex RegistryLock;
std::map<std::string, std::weak_ptr<TSshMaster>>& Registry() {
  static std::map<std::string, std::weak_ptr<TSshMaster>> Masters;
  return Masters;
}

}  // namespace

class TSshMaster {
 public:
  TSshMaster(std::string Folder, std::vector<std::string> Argv)
      : folder_(std::move(Folder)), path_(folder_ + "/m"), argv_(std::move(Argv)) {
    for (const char* Word : {"-o", "ControlMaster=yes", "-o", "ControlPersist=no", "-N"})
      argv_.insert(argv_.end() - 1, Word);
    argv_.insert(argv_.end() - 1, "-o");
    argv_.insert(argv_.end() - 1, "ControlPath=" + ControlPathOption());
    // The master ends with this process also when it is killed outright
    // (it would otherwise stay logged on with nobody to stop it).
    TExternalToolManager::EndWithStarter(argv_);
  }
  ~TSshMaster() {
    {
      std::lock_guard<std::mutex> Lock(lock_);
      stop_ = true;
    }
    if (thread_.joinable()) thread_.join();
    (void)::unlink(path_.c_str());
    (void)::rmdir(folder_.c_str());
  }
  TSshMaster(const TSshMaster&) = delete;
  TSshMaster& operator=(const TSshMaster&) = delete;

  // The socket path as ssh's ControlPath option: "%" stands for itself.
  std::string ControlPathOption() const {
    std::string Out;
    for (const char C : path_) Out += C == '%' ? std::string("%%") : std::string(1, C);
    return Out;
  }

  // Starts the master once; true when its socket is there. Waits while the
  // master logs on, until it has ended or KeepWaiting says stop (the master
  // stays for later children then).
  bool Ready(const std::function<bool()>& KeepWaiting) {
    std::unique_lock<std::mutex> Lock(lock_);
    if (state_ == kIdle) {
      state_ = kStarting;
      thread_ = std::thread([this] { Serve(); });
    }
    const auto Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (state_ == kStarting) {
      if (IsSocket(path_)) {
        state_ = kUp;
        break;
      }
      if (ended_ || std::chrono::steady_clock::now() > Deadline) {
        state_ = kFailed;
        // The children connect on their own and report why.
        RunLogWriteLn("No shared ssh connection: " + (output_.empty() ? std::string("no answer") : output_));
        break;
      }
      if (KeepWaiting && !KeepWaiting()) return false;
      changed_.wait_for(Lock, std::chrono::milliseconds(10));
    }
    return state_ == kUp && !ended_;
  }

 private:
  void Serve() {
    TToolProcessOptions O;
    O.KeepWaiting = [this] {
      std::lock_guard<std::mutex> Lock(lock_);
      return !stop_;
    };
    O.OnOutput = [this](const std::string& Piece) {
      std::lock_guard<std::mutex> Lock(lock_);
      if (output_.size() < 2000) output_ += Piece;
      return std::string();
    };
    O.KillGraceMs = 3000;
    (void)RunToolProcess(argv_, O);
    std::lock_guard<std::mutex> Lock(lock_);
    ended_ = true;
    changed_.notify_all();
  }

  const std::string folder_, path_;
  std::vector<std::string> argv_;
  std::mutex lock_;
  std::condition_variable changed_;
  enum { kIdle, kStarting, kUp, kFailed } state_ = kIdle;
  bool stop_ = false, ended_ = false;
  std::string output_;
  std::thread thread_;
};

std::shared_ptr<TSshMaster> TExternalToolManager::SharedSshMaster(const void* Run,
                                                                  const std::vector<std::string>& Argv) {
  std::string Key = std::to_string(reinterpret_cast<uintptr_t>(Run));
  for (const std::string& Word : Argv) Key += '\0' + Word;
  std::lock_guard<std::mutex> Lock(RegistryLock);
  auto& Masters = Registry();
  for (auto It = Masters.begin(); It != Masters.end();) It = It->second.expired() ? Masters.erase(It) : std::next(It);
  if (auto Found = Masters[Key].lock()) return Found;
  const std::string Folder = NewPrivateFolder();
  if (Folder.empty()) {
    Masters.erase(Key);
    return nullptr;
  }
  auto Master = std::make_shared<TSshMaster>(Folder, Argv);
  Masters[Key] = Master;
  return Master;
}

std::string TExternalToolManager::NewPrivateFolder() {
  std::vector<std::string> Roots;
  if (const char* T = std::getenv("TMPDIR"); T && *T == '/') Roots.emplace_back(T);
  Roots.emplace_back("/tmp");
  for (std::string Root : Roots) {
    while (Root.size() > 1 && Root.back() == '/') Root.pop_back();
    std::string Template = Root + "/rsync-ssh.XXXXXX";
    if (Template.size() + 2 > kLongestControlPath) continue;
    if (::mkdtemp(Template.data())) return Template;
  }
  return {};
}

void TExternalToolManager::EndWithStarter(std::vector<std::string>& Argv) {
  if (::access(kSetpriv, X_OK) == 0) Argv.insert(Argv.begin(), {kSetpriv, "--pdeathsig", "TERM", "--"});
}

std::string TExternalToolManager::SshControlPath(const TSshMaster& Master) { return Master.ControlPathOption(); }

bool TExternalToolManager::SshMasterReady(TSshMaster& Master, const std::function<bool()>& KeepWaiting) {
  return Master.Ready(KeepWaiting);
}
