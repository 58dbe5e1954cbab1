// TdmSyncFTP_SecureBlackBox: parameters, connect, folders, listings, file
// operations, attributes and time stamps over libssh's SFTP client.
#include "remote/backends/SyncFTP_SecureBlackBoxDM.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "engine/run/SyncProfileRunClass.h"
#include "foundation/NxGlobal.h"
#include "foundation/NxThreadCancel.h"
#include "foundation/NxTranslate.h"
#include "foundation/NxUtils_filetimes.h"
#include "foundation/WideMasks.h"
#include "remote/SyncFTPTraverser.h"
#include "remote/net/blcksock.h"

namespace {

std::atomic<int32_t> gLiveObjects{0};

void ThreadLog(const std::string& Text) { TBlockSocket::LogText(Text); }

constexpr int64_t kUnixEpochFileTime = 116444736000000000LL;

TDateTime UnixToListingTime(uint64_t Seconds) {
  return UTCFileTimeToDateTime(static_cast<int64_t>(Seconds) * 10000000 + kUnixEpochFileTime);
}

}  // namespace

class TdmSyncFTP_SecureBlackBox::TIdleWatch {
 public:
  TIdleWatch(int Fd, int32_t TimeoutMs) : fd_(Fd), timeout_(TimeoutMs), thread_([this] { Watch(); }) {}
  ~TIdleWatch() {
    {
      std::lock_guard<std::mutex> Guard(lock_);
      stop_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }
  void SetTimeout(int32_t Ms) { timeout_ = Ms; }
  // DeadlineMs: what is left of the calling thread's deadline (-1: none).
  void Enter(int64_t DeadlineMs) {
    {
      std::lock_guard<std::mutex> Guard(lock_);
      if (busy_++ != 0) return;
      since_ = std::chrono::steady_clock::now();
      hasDeadline_ = DeadlineMs >= 0;
      deadline_ = since_ + std::chrono::milliseconds(std::max<int64_t>(DeadlineMs, 0));
    }
    wake_.notify_all();
  }
  void Leave() {
    std::lock_guard<std::mutex> Guard(lock_);
    if (busy_ > 0) --busy_;
  }
  void Moved(int64_t Bytes) {
    std::lock_guard<std::mutex> Guard(lock_);
    if (hasDeadline_ && Bytes > 0) deadline_ += std::chrono::milliseconds(Bytes * 1000 / TThreadDeadlineScope::kPhaseRate);
  }
  // The connection was ended for a server that sent nothing: the seconds.
  int32_t FiredAfter() const { return fired_; }
  // It was ended for the thread's deadline rather than for a silence.
  bool FiredAtDeadline() const { return atDeadline_; }

 private:
  void Watch() {
    std::unique_lock<std::mutex> Guard(lock_);
    while (!stop_ && fired_ == 0) {
      // Between operations the watch sleeps until the next one starts;
      // during one it looks at the socket every 100 ms.
      if (busy_ == 0) {
        wake_.wait(Guard, [this] { return stop_ || busy_ > 0; });
        continue;
      }
      wake_.wait_for(Guard, std::chrono::milliseconds(100));
      if (stop_ || busy_ == 0) continue;
      tcp_info Info{};
      socklen_t Length = sizeof Info;
      if (::getsockopt(fd_, IPPROTO_TCP, TCP_INFO, &Info, &Length) != 0) continue;
      const auto Now = std::chrono::steady_clock::now();
      const auto Received = Now - std::chrono::milliseconds(Info.tcpi_last_data_recv);
      const auto Quiet = Now - std::max(since_, Received);
      const int32_t Limit = std::max<int32_t>(timeout_.load(), 1000);
      const bool Late = hasDeadline_ && Now >= deadline_;
      if (Quiet > std::chrono::milliseconds(Limit) || Late) {
        atDeadline_ = Late && Quiet <= std::chrono::milliseconds(Limit);
        fired_ = atDeadline_ ? static_cast<int32_t>(std::chrono::duration_cast<std::chrono::seconds>(Now - since_).count()) + 1
                             : (Limit + 999) / 1000;
        ::shutdown(fd_, SHUT_RDWR);
      }
    }
  }
  const int fd_;
  std::atomic<int32_t> timeout_;
  std::mutex lock_;
  std::condition_variable wake_;
  bool stop_ = false;
  int busy_ = 0;
  std::chrono::steady_clock::time_point since_;
  bool hasDeadline_ = false;
  std::chrono::steady_clock::time_point deadline_;
  std::atomic<int32_t> fired_{0};
  std::atomic<bool> atDeadline_{false};
  std::thread thread_;
};

TdmSyncFTP_SecureBlackBox::TBusy::TBusy(TdmSyncFTP_SecureBlackBox& B) : owner_(B), watch_(B.watch_.get()) {
  if (watch_) watch_->Enter(TThreadDeadlineScope::RemainingMs());
}

TdmSyncFTP_SecureBlackBox::TBusy::~TBusy() {
  if (watch_ && owner_.watch_.get() == watch_) watch_->Leave();
}

void TdmSyncFTP_SecureBlackBox::TBusy::Moved(int64_t Bytes) const {
  TThreadDeadlineScope::Moved(Bytes);
  if (watch_ && owner_.watch_.get() == watch_) watch_->Moved(Bytes);
}

TdmSyncFTP_SecureBlackBox::TdmSyncFTP_SecureBlackBox() { InstanceNumber = ++gLiveObjects; }

TdmSyncFTP_SecureBlackBox::~TdmSyncFTP_SecureBlackBox() {
  --gLiveObjects;
  created_.reset();
  watch_.reset();
  sftp_.reset();
  session_.reset();
}

sftp_session TdmSyncFTP_SecureBlackBox::Sftp() {
  if (!sftp_) throw ENxFTPNotConnected("SFTP not connected");
  return sftp_.get();
}

std::string TdmSyncFTP_SecureBlackBox::WatchText() const {
  if (!watch_ || watch_->FiredAfter() <= 0) return {};
  return std::string(watch_->FiredAtDeadline() ? "the server did not finish its answer in time"
                                               : "the server sent nothing") +
         " for " + std::to_string(watch_->FiredAfter()) + " s; the connection was ended";
}

void TdmSyncFTP_SecureBlackBox::RaiseSftpError(const std::string& Context) {
  const int Code = sftp_ ? sftp_get_error(sftp_.get()) : -1;
  std::string Text = Context + ": ";
  if (const std::string Ended = WatchText(); !Ended.empty()) throw ENxFTPConnClosedGracefully(Text + Ended);
  switch (Code) {
    case SSH_FX_NO_SUCH_FILE:
    case SSH_FX_NO_SUCH_PATH:
      Text += "No such file";
      break;
    case SSH_FX_PERMISSION_DENIED:
      throw ENxFTPAccessDenied(Text + "Permission denied");
    case SSH_FX_FILE_ALREADY_EXISTS:
      Text += "File already exists";
      break;
    case SSH_FX_FAILURE:
      Text += "Failure";
      break;
    default:
      Text += session_ ? ssh_get_error(session_.get()) : "not connected";
      break;
  }
  if (!session_ || !ssh_is_connected(session_.get())) throw ENxFTPConnClosedGracefully(Text);
  throw ENxFTPError(Text);
}

void TdmSyncFTP_SecureBlackBox::FTPSetParameters(const std::string&, const std::string& Host, const std::string& User,
                                                 const std::string& Password, const std::string&, int32_t TimeoutMs,
                                                 const TFTPSettings& NewSettings, bool, bool& TimesAreUTC) {
  TimesAreUTC = false;
  SetConnectionParameters(Host, User, Password, TimeoutMs, NewSettings);
  DownloadBlockSize = 2096896;
  UploadBlockSize = 262144;
  if (tSyncProfileRun* Profile = GetProfile()) {
    const TSSHOptions& O = Profile->AdvancedSSHSettings;
    if (O.EncryptionAlgorithms != 0 && O.KeyExchangeAlgorithms != 0 && O.MACAlgorithms != 0 &&
        O.PublicKeyAlgorithms != 0 && !O.AutoAdjustTransferBlock) {
      if (O.DownloadBlockSize > 0) DownloadBlockSize = O.DownloadBlockSize;
      if (O.UploadBlockSize > 0) UploadBlockSize = O.UploadBlockSize;
    }
  }
}

void TdmSyncFTP_SecureBlackBox::FTPConnect(int32_t TimeoutMs, bool, bool) {
  FTPDisconnect();
  ConnectWithFallback(TimeoutMs, [this] {
    TSSHSession S = OpenSession();
    // From the log-in on every request is watched, the SFTP start first.
    // A failed start takes the watch with it, before the session goes: no
    // watch outlives the socket it looks at.
    watch_ = std::make_unique<TIdleWatch>(ssh_get_fd(S.get()), Connection.SocketTimeout);
    struct TDropWatch {
      std::unique_ptr<TIdleWatch>& Watch;
      bool Keep = false;
      ~TDropWatch() {
        if (!Keep) Watch.reset();
      }
    } Drop{watch_};
    TSFTPSession F(sftp_new(S.get()));
    if (!F) throw ENxFTPConnClosedGracefully(ssh_get_error(S.get()));
    {
      const TBusy Busy(*this);
      if (sftp_init(F.get()) != SSH_OK) {
        if (const std::string Ended = WatchText(); !Ended.empty())
          throw ENxFTPConnClosedGracefully("SFTP start failed: " + Ended);
        throw ENxFTPConnClosedGracefully("SFTP start failed: " + std::string(ssh_get_error(S.get())));
      }
    }
    Drop.Keep = true;
    session_ = std::move(S);
    sftp_ = std::move(F);
  });
  LimitedServer = ServerSoftware == "WeOnlyDo 2.1.3";
  ReadServerLimits();
  if (InstanceNumber == 1) DoStatus(Utf8ToWide("SSH connected to " + ServerSoftware), false);
  ThreadLog("SSH connected to " + ServerSoftware + ", SFTP Version: " + std::to_string(sftp_->version) +
            " DownloadBlockSize:" + std::to_string(DownloadBlockSize) +
            " UploadBlockSize:" + std::to_string(UploadBlockSize) +
            " CompressionLevel:" + std::to_string(Connection.CompressionLevel));
  CurrentFolderValid = false;
}

void TdmSyncFTP_SecureBlackBox::FTPDisconnect() {
  MightBeConnected = false;
  created_.reset();
  createdPath_.clear();
  writtenPath_.clear();
  watch_.reset();
  sftp_.reset();
  session_.reset();
}

bool TdmSyncFTP_SecureBlackBox::FTPConnected() {
  return sftp_ && session_ && ssh_is_connected(session_.get());
}

std::string TdmSyncFTP_SecureBlackBox::FTPCurrentDir() {
  const TBusy Busy(*this);
  char* Path = sftp_canonicalize_path(Sftp(), ".");
  if (!Path) RaiseSftpError("Current folder");
  std::string Result = Path;
  ssh_string_free_char(Path);
  return Result;
}

void TdmSyncFTP_SecureBlackBox::SetTimeout(int32_t Ms) {
  Connection.SocketTimeout = Ms;
  if (watch_) watch_->SetTimeout(Ms);
  if (session_) {
    const long Seconds = std::max<long>(1, Ms / 1000);
    ssh_options_set(session_.get(), SSH_OPTIONS_TIMEOUT, &Seconds);
  }
}

void TdmSyncFTP_SecureBlackBox::FTPChangeDir(const std::string& Folder) {
  const TBusy Busy(*this);
  Aborted = false;
  const std::string Full = MakeFullPath(Folder);
  if (CurrentFolderValid && CurrentFolder == Full) return;
  TSFTPDir Dir(sftp_opendir(Sftp(), Full.c_str()));
  if (!Dir) {
    if (!FTPConnected()) RaiseSftpError("Cannot open directory " + Full);
    const int Code = sftp_get_error(sftp_.get());
    if (Code == SSH_FX_NO_SUCH_FILE || Code == SSH_FX_NO_SUCH_PATH) throw ENxFTPNotFound(NoFolderOnServerText(Full));
    throw ENxFTPError("Cannot open directory " + Full);
  }
  CurrentFolder = Full;
  CurrentFolderValid = true;
}

void TdmSyncFTP_SecureBlackBox::FTPListDirectory(const std::string& Path, int32_t, bool, bool, bool) {
  const TBusy Busy(*this);
  RecursiveComplete = false;
  if (Owner && Owner->IncludeSubfolders && Settings.ListCommand == 2 && !DirectListingFailed) {
    if (DirectListing(Path, true, true)) {
      RecursiveComplete = true;
      return;
    }
  }
  const std::string Folder = MakeFullPath("");
  TSFTPDir Dir(sftp_opendir(Sftp(), Folder.c_str()));
  if (!Dir) RaiseSftpError("Cannot open directory");
  Listing = std::make_unique<TIdFTPListItems>();
  ListedFolder = Folder;
  RecursiveRequested = false;
  const WideString Mask = Utf8ToWide(Path);
  for (;;) {
    TSFTPAttributes A(sftp_readdir(sftp_.get(), Dir.get()));
    if (!A) {
      if (!sftp_dir_eof(Dir.get())) RaiseSftpError("Cannot list directory " + Folder);
      break;
    }
    if (Aborted) throw ENxFTPCanceled(WideToUtf8(txtOperationCanceled()));
    const std::string Name = A->name ? A->name : "";
    // An entry on the wire: its name twice (with the long form) and its attributes.
    Busy.Moved(static_cast<int64_t>(2 * Name.size() + 64));
    if (Name == "." || Name == "..") continue;
    if (!IsListedPathSafe(Name) || Name.find('/') != std::string::npos) {
      ReportUnsafeName(Name);
      continue;
    }
    if (A->type != SSH_FILEXFER_TYPE_REGULAR && A->type != SSH_FILEXFER_TYPE_DIRECTORY &&
        A->type != SSH_FILEXFER_TYPE_UNKNOWN)
      continue;
    if (!Mask.empty() && !MatchesWideMask(Utf8ToWide(Name), Mask)) continue;
    TIdFTPListItem Item;
    Item.FileName = Name;
    // A server may leave the size out of an entry's attributes: unknown.
    Item.Size = (A->flags & SSH_FILEXFER_ATTR_SIZE) != 0 && A->size <= static_cast<uint64_t>(INT64_MAX)
                    ? static_cast<int64_t>(A->size)
                    : -1;
    Item.ModifiedDate = UnixToListingTime(A->mtime64 ? A->mtime64 : A->mtime);
    Item.ItemType = A->type == SSH_FILEXFER_TYPE_DIRECTORY ? ditDirectory : ditFile;
    Listing->Items.push_back(std::move(Item));
  }
}

void TdmSyncFTP_SecureBlackBox::DeleteFile(const std::string& Name) {
  const TBusy Busy(*this);
  writtenPath_.clear();
  if (sftp_unlink(Sftp(), MakeFullPath(Name).c_str()) != SSH_OK) RaiseSftpError("Delete " + MakeFullPath(Name));
}

void TdmSyncFTP_SecureBlackBox::CreateDir(const std::string& Name) {
  const TBusy Busy(*this);
  const std::string Full = MakeFullPath(Name);
  if (sftp_mkdir(Sftp(), Full.c_str(), 0777) != SSH_OK) {
    if (RunLogOpen() && GetProfile())
      (void)RunLog().WriteLn("Exception creating SSH folder " + Full + ", SBBDMNumber=" + std::to_string(InstanceNumber));
    RaiseSftpError("Create folder " + Full);
  }
}

void TdmSyncFTP_SecureBlackBox::DeleteDir(const std::string& Name) {
  const TBusy Busy(*this);
  if (sftp_rmdir(Sftp(), MakeFullPath(Name).c_str()) != SSH_OK) RaiseSftpError("Remove folder " + MakeFullPath(Name));
}

void TdmSyncFTP_SecureBlackBox::RenameFile(const std::string& OldName, const std::string& NewName) {
  const TBusy Busy(*this);
  const std::string From = MakeFullPath(OldName);
  const std::string To = MakeFullPath(NewName);
  writtenPath_.clear();
  if (sftp_rename(Sftp(), From.c_str(), To.c_str()) != SSH_OK) RaiseSftpError("Rename " + From + " to " + To);
}

bool TdmSyncFTP_SecureBlackBox::CreateIfAbsent(const std::string& Name) {
  const TBusy Busy(*this);
  created_.reset();
  createdPath_.clear();
  if (LimitedServer) return false;
  const std::string Full = MakeFullPath(Name);
  created_.reset(sftp_open(Sftp(), Full.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644));
  if (created_) createdPath_ = Full;
  return static_cast<bool>(created_);
}

int64_t TdmSyncFTP_SecureBlackBox::GetFileSize(const std::string& Name) {
  const TBusy Busy(*this);
  if (!writtenPath_.empty() && writtenPath_ == MakeFullPath(Name)) {
    writtenPath_.clear();
    return writtenSize_;
  }
  TSFTPAttributes A(sftp_lstat(Sftp(), MakeFullPath(Name).c_str()));
  if (!A) RaiseSftpError("Size of " + MakeFullPath(Name));
  return static_cast<int64_t>(A->size);
}

int64_t TdmSyncFTP_SecureBlackBox::GetFileSizeAndTime(const std::string& Name, TDateTime& Time) {
  const TBusy Busy(*this);
  TSFTPAttributes A(sftp_lstat(Sftp(), MakeFullPath(Name).c_str()));
  if (!A) RaiseSftpError("Size of " + MakeFullPath(Name));
  Time = UnixToListingTime(A->mtime64 ? A->mtime64 : A->mtime);
  return static_cast<int64_t>(A->size);
}

int64_t TdmSyncFTP_SecureBlackBox::GetFileInfo(const std::string& Name, TDateTime& Time, bool& IsFolder) {
  const TBusy Busy(*this);
  TSFTPAttributes A(sftp_lstat(Sftp(), MakeFullPath(Name).c_str()));
  if (!A) RaiseSftpError("Information of " + MakeFullPath(Name));
  const uint64_t Seconds = A->mtime64 ? A->mtime64 : A->mtime;
  Time = Seconds > 0 ? UnixToListingTime(Seconds) : 0.0;
  if (Time <= 25569.0) Time = 0.0;
  IsFolder = A->type == SSH_FILEXFER_TYPE_DIRECTORY;
  return static_cast<int64_t>(A->size);
}

bool TdmSyncFTP_SecureBlackBox::GetItemMode(const std::string& Name, uint32_t& Mode) {
  try {
    const TBusy Busy(*this);
    TSFTPAttributes A(sftp_lstat(Sftp(), MakeFullPath(Name).c_str()));
    if (!A || (A->flags & SSH_FILEXFER_ATTR_PERMISSIONS) == 0) return false;
    Mode = A->permissions & 07777;
    return true;
  } catch (const std::exception& E) {
    ThreadLog(std::string("Exception reading the permissions: ") + E.what());
  }
  return false;
}

bool TdmSyncFTP_SecureBlackBox::SetItemModeAndTime(const std::string& Name, uint32_t Mode, int64_t ModificationTime) {
  return SetAttributes(Name, true, Mode, ModificationTime, "permissions");
}

bool TdmSyncFTP_SecureBlackBox::SetTimestamp(const std::string& Name, int64_t ModificationTime, int64_t) {
  return SetAttributes(Name, false, 0, ModificationTime, "timestamp");
}

bool TdmSyncFTP_SecureBlackBox::SetAttributes(const std::string& Name, bool WithMode, uint32_t Mode,
                                              int64_t ModificationTime, const char* What) {
  if (LimitedServer) return false;
  try {
    const TBusy Busy(*this);
    const std::string Full = MakeFullPath(Name);
    sftp_attributes_struct A{};
    if (WithMode) {
      A.flags = SSH_FILEXFER_ATTR_PERMISSIONS;
      A.permissions = Mode & 07777;
    }
    if (!WithMode || ModificationTime != 0) {
      A.flags |= SSH_FILEXFER_ATTR_ACMODTIME;
      const int64_t Seconds = (ModificationTime - kUnixEpochFileTime) / 10000000;
      A.mtime = A.atime = static_cast<uint32_t>(std::max<int64_t>(0, Seconds));
    }
    if (sftp_setstat(Sftp(), Full.c_str(), &A) == SSH_OK) return true;
    ThreadLog("Exception setting the " + std::string(What) + ": " + std::string(ssh_get_error(session_.get())));
    if (RunLogOpen()) (void)RunLog().WriteLn("Exception setting the " + std::string(What) + " of " + Full);
  } catch (const std::exception& E) {
    ThreadLog("Exception setting the " + std::string(What) + ": " + E.what());
  }
  return false;
}
