// Changed and ignore items of a monitor, and the change-list file between the
// scheduler and a real-time run.
#include "scheduling/CheckNetwork.h"

#include <fcntl.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <stdexcept>

#include "engine/profile/SyncProfileBaseClass_timerlog.h"
#include "filesystem/SyncFileStuff_displaypaths.h"
#include "filesystem/SysUtilsW.h"
#include "foundation/NxUtils_winapi.h"
#include "foundation/NxAnsiStringUtils_fixed.h"
#include "foundation/NxExceptionReport.h"
#include "foundation/NxGlobal.h"
#include "platform/LockFolder.h"
#include "platform/PosixFile.h"
#include "platform/UniqueFile.h"

std::function<void(int32_t)> ChangeListItemWritten;

namespace {

std::string LogTime() { return FormatDateTime("c", NowLocal()); }

// The extension of a name: from the last "." when no "/" follows it.
size_t ExtensionStart(const WideString& Path) {
  const size_t Dot = Path.rfind(u'.');
  if (Dot == WideString::npos) return WideString::npos;
  if (Path.find(u'/', Dot) != WideString::npos) return WideString::npos;
  return Dot;
}

// With "." whatever the locale.
std::string TimeText(TDateTime T) {
  char Buf[64];
  const auto R = std::to_chars(Buf, Buf + sizeof Buf, T, std::chars_format::fixed, 5);
  return std::string(Buf, R.ptr);
}

// "." or "," as the decimal separator; false for anything else.
bool ParseTime(std::string Text, TDateTime& Out) {
  for (char& C : Text)
    if (C == ',') C = '.';
  const char* End = Text.data() + Text.size();
  const auto R = std::from_chars(Text.data(), End, Out);
  return !Text.empty() && R.ec == std::errc() && R.ptr == End;
}

void RemoveChangeList(const std::string& Path) { (void)DeleteFileW(Utf8ToWide(Path)); }

}  // namespace

void TCheckNetworkThread::IncUsedBy() {
  if (Terminated.load() || Finished.load()) throw std::runtime_error("Monitor terminated");
  std::lock_guard<std::recursive_mutex> L(changeLock_);
  ++usedBy_;
}

void TCheckNetworkThread::DecUsedBy() {
  std::lock_guard<std::recursive_mutex> L(changeLock_);
  --usedBy_;
}

int32_t TCheckNetworkThread::UsedByCounter() {
  std::lock_guard<std::recursive_mutex> L(changeLock_);
  return usedBy_;
}

int32_t TCheckNetworkThread::ChangedItemCount() {
  if (Stopping.load()) return 0;
  std::lock_guard<std::recursive_mutex> L(changeLock_);
  return static_cast<int32_t>(items_.size());
}

TChangedItem* TCheckNetworkThread::GetChangedItem(int32_t Index) {
  if (Stopping.load()) return nullptr;
  std::lock_guard<std::recursive_mutex> L(changeLock_);
  if (Index < 0 || Index >= static_cast<int32_t>(items_.size()))
    throw std::out_of_range("Incorrect changed item index");
  return items_[static_cast<size_t>(Index)].get();
}

void TCheckNetworkThread::AddChangedItem(const WideString& Path, int32_t Kind, bool SideFlag, TDateTime Time,
                                         TDateTime DueTime) {
  if (Stopping.load()) return;
  {
    std::lock_guard<std::recursive_mutex> L(changeLock_);
    auto Item = std::make_unique<TChangedItem>();
    Item->Kind = Kind;
    Item->Path = Path;
    Item->SideFlag = SideFlag;
    Item->Time = Time;
    items_.push_back(std::move(Item));
  }
  TDateTime Earliest = EarliestDue.load();
  while (Earliest > DueTime && !EarliestDue.compare_exchange_weak(Earliest, DueTime)) {
  }
}

void TCheckNetworkThread::DeleteChangedItems(int32_t N) {
  if (Stopping.load() || N <= 0) return;
  std::lock_guard<std::recursive_mutex> L(changeLock_);
  const size_t Count = std::min(items_.size(), static_cast<size_t>(N));
  items_.erase(items_.begin(), items_.begin() + static_cast<std::ptrdiff_t>(Count));
}

bool TCheckNetworkThread::DetailedChangesAvailable() {
  if (Stopping.load()) return true;
  std::lock_guard<std::recursive_mutex> L(changeLock_);
  bool Detailed = true;
  for (const auto& Item : items_)
    if (Item->FolderLevel) Detailed = false;
  if (TimerLogLevel.load() >= 6) TimerLog(LogTime() + "DetailedChangesAvailable: " + (Detailed ? "Y" : "N"));
  if (!Detailed) {
    for (const auto& Item : items_) {
      if (Item->FolderLevel) continue;
      const size_t Dot = ExtensionStart(Item->Path);
      if (Dot == WideString::npos) continue;
      Item->Path.erase(Dot);
      Item->FolderLevel = true;
      Item->Approximate = true;
      if (TimerLogLevel.load() >= 6) TimerLog(LogTime() + " fn now: " + WideToUtf8(Item->Path));
    }
  }
  return Detailed;
}

int32_t TCheckNetworkThread::AddIgnoreItem(int32_t Kind, const WideString& Path, bool RightSide) {
  if (Stopping.load() || Terminated.load()) return 0;
  if (!(RightSide ? WatchRight : WatchLeft) || FolderMode) return 0;
  const WideString P = DisplayPath(Path);
  WideString Base = DisplayPath(RightSide ? RightBase : LeftBase);
  if (TimerLogLevel.load() >= 10)
    TimerLog(LogTime() + " Adding ignore item " + WideToUtf8(P) + "  /  RBase=" + WideToUtf8(DisplayPath(RightBase)));
  std::lock_guard<std::recursive_mutex> L(changeLock_);
  if (Base.empty() || P.compare(0, Base.size(), Base) != 0) return 0;
  size_t From = Base.size();
  if (Base.back() != u'/' && From < P.size() && P[From] == u'/') ++From;
  TIgnoreItem Item;
  Item.Kind = Kind;
  Item.Path = P.substr(From);
  Item.Side = RightSide;
  ignore_.push_back(Item);
  return static_cast<int32_t>(ignore_.size());
}

void TCheckNetworkThread::SetIgnoreItemTime(int32_t Index, TDateTime Time) {
  if (Index <= 0 || Stopping.load() || Terminated.load()) return;
  std::lock_guard<std::recursive_mutex> L(changeLock_);
  if (Index <= static_cast<int32_t>(ignore_.size())) ignore_[static_cast<size_t>(Index - 1)].Time = Time;
}

void TCheckNetworkThread::ClearIgnoreItems() {
  if (Stopping.load()) return;
  std::lock_guard<std::recursive_mutex> L(changeLock_);
  ignore_.clear();
}

std::vector<TIgnoreItem> TCheckNetworkThread::IgnoreItemsCopy() {
  std::lock_guard<std::recursive_mutex> L(changeLock_);
  return ignore_;
}

// ---- The change-list file -----------------------------------------------------------

void WriteChangeList(TCheckNetworkThread& Thread, std::string& FileName, bool& FullRun, bool& NothingToDo) {
  NothingToDo = true;
  Thread.Lock();
  try {
    Thread.IncUsedBy();
  } catch (...) {
    Thread.Unlock();
    throw;
  }
  struct Release {
    TCheckNetworkThread& T;
    ~Release() {
      T.DecUsedBy();
      T.Unlock();
    }
  } Releaser{Thread};

  if (Thread.CompleteRunRequested.load()) {
    FullRun = true;
    NothingToDo = false;
    Thread.CompleteRunRequested.store(false);
    return;
  }
  const int32_t Count = Thread.ChangedItemCount();
  if (Count <= 0) return;
  NothingToDo = false;
  for (int32_t I = 0; I < Count; ++I) {
    const TChangedItem* Item = Thread.GetChangedItem(I);
    if (Item != nullptr && Item->Path.find_first_of(u"\r\n") != WideString::npos) {
      // A path that is no single line cannot be a record: a complete run
      // covers it and every other change.
      if (TimerLogLevel.load() > 0)
        TimerLog(LogTime() + " " + WideToUtf8(Thread.ProfileName) +
                 ": a changed path holds a line break, a complete run follows");
      Thread.DeleteChangedItems(Count);
      FullRun = true;
      return;
    }
  }
  const std::string Folder = PrivateLockFolder();
  PosixFd Fd;
  std::string Path;
  if (Folder.empty() || CreateUniqueFile(Folder, "realtime-", ".$$$", Fd, Path) != 0) {
    FileName.clear();
    return;
  }
  std::string Text;
  bool Ok = true;
  for (int32_t I = 0; I < Count && Ok; ++I) {
    const TChangedItem* Item = Thread.GetChangedItem(I);
    if (Item == nullptr) continue;
    Text = std::to_string(Item->Kind) + "\n" + WideToUtf8(Item->Path) + "\n" + TimeText(Item->Time) + "\n";
    for (bool Flag : {Item->SideFlag, Item->Unsupported, Item->FolderLevel, Item->Approximate, Item->Recursive})
      Text += Flag ? 'Y' : 'N';
    Text += "\n";
    Ok = WriteAll(Fd.Get(), Text.data(), Text.size()) == 0;
    if (ChangeListItemWritten) ChangeListItemWritten(I);
  }
  if (Ok) Ok = Fd.Close() == 0;
  if (!Ok) {
    RemoveChangeList(Path);
    FileName.clear();
    return;
  }
  Thread.DeleteChangedItems(Count);
  FileName = Path;
}

void TCheckNetworkThread::LoadChangedItems(const std::string& FileName) {
  const std::string Folder = PrivateLockFolder();
  const size_t Slash = FileName.rfind('/');
  const std::string Name = Slash == std::string::npos ? FileName : FileName.substr(Slash + 1);
  PosixFd Fd;
  const bool InFolder = !Folder.empty() && Slash != std::string::npos && FileName.substr(0, Slash) == Folder &&
                        !Name.empty() && Name != "." && Name != "..";
  if (!InFolder || OpenRegularFile(FileName, O_RDONLY | O_NOFOLLOW, 0, Fd) != 0 || !IsOwnPlainFile(Fd.Get()))
    throw SoftException("Cannot read real-time info file (" + FileName + ")");
  std::string Text;
  if (ReadAll(Fd.Get(), Text) != 0) throw SoftException("Cannot read real-time info file (" + FileName + ")");
  (void)Fd.Close();
  std::vector<std::string> Lines;
  size_t At = 0;
  while (At < Text.size()) {
    size_t End = Text.find('\n', At);
    if (End == std::string::npos) End = Text.size();
    std::string L = Text.substr(At, End - At);
    if (!L.empty() && L.back() == '\r') L.pop_back();
    Lines.push_back(L);
    At = End + 1;
  }
  for (size_t I = 0; I < Lines.size(); I += 4) {
    auto Item = std::make_unique<TChangedItem>();
    char* End = nullptr;
    errno = 0;
    const long Kind = std::strtol(Lines[I].c_str(), &End, 10);
    if (Lines[I].empty() || *End != '\0' || errno != 0 || Kind < 0 || Kind > INT32_MAX)
      throw SoftException("Cannot read real-time info file (" + FileName + ")");
    Item->Kind = static_cast<int32_t>(Kind);
    if (I + 1 < Lines.size()) Item->Path = Utf8ToWide(Lines[I + 1]);
    if (I + 2 < Lines.size()) {
      if (!ParseTime(Lines[I + 2], Item->Time))
        throw SoftException("Cannot read real-time info file (" + FileName + "): \"" + Lines[I + 2] +
                            "\" is not a time");
    }
    if (I + 3 < Lines.size() && Lines[I + 3].size() >= 5) {
      const std::string& F = Lines[I + 3];
      bool* Flags[] = {&Item->SideFlag, &Item->Unsupported, &Item->FolderLevel, &Item->Approximate, &Item->Recursive};
      for (size_t K = 0; K < 5; ++K) *Flags[K] = StrIsYes(std::string(1, F[K]));
    }
    std::lock_guard<std::recursive_mutex> L(changeLock_);
    items_.push_back(std::move(Item));
  }
  if (!DeleteFileW(Utf8ToWide(FileName)) && GetLastError() != 2)
    throw SoftException("Cannot delete real-time info file (" + FileName + ")");
}

// ---- The real-time status log --------------------------------------------------------

namespace {

std::mutex StatusLogLock;
const std::string Separator(112, '-');

// The short date, and the long time unless it is exactly midnight.
std::string StatusTime(TDateTime T) {
  std::string Text = FormatDateTime("ddddd", T);
  if (T != static_cast<double>(static_cast<int64_t>(T))) Text += " " + FormatDateTime("tt", T);
  return Text;
}

const char* Bool(bool B) { return B ? "TRUE" : "FALSE"; }

// Writes Lines as one block to the log, under the lock; false when the log
// cannot be opened.
bool WriteBlock(const std::string& LogFolder, const std::vector<std::string>& Lines) {
  std::lock_guard<std::mutex> Lock(StatusLogLock);
  try {
    const std::string Path = LogFolder + "/" + RealtimeStatusLogName;
    TTextLog Log;
    if (!Log.Append(Path) && !Log.CreateNew(Path) && !Log.Append(Path)) return false;
    for (const std::string& L : Lines) (void)Log.WriteLn(L);
    (void)Log.Close();
    return true;
  } catch (...) {
    return true;
  }
}

std::string TerminatedLine(TCheckNetworkThread& T) {
  return std::string("Terminated: ") + Bool(T.Terminated.load()) + ", Finished: " + Bool(T.Finished.load());
}

std::string Joined(const std::vector<std::string>& Items) {
  std::string Out;
  for (const std::string& I : Items) Out += (Out.empty() ? "" : ",") + I;
  return Out;
}

}  // namespace

void WriteRealtimeStatus(const std::string& LogFolder, const std::string& Text) {
  (void)WriteBlock(LogFolder, {"", Separator, StatusTime(NowLocal()), Text, Separator, ""});
}

void WriteStartStopStatus(const std::string& LogFolder, TCheckNetworkThread& Thread, bool Stop,
                          const std::string& LastError) {
  const TDateTime Now = NowLocal();
  const std::string Name = WideToUtf8(Thread.ProfileName);
  std::vector<std::string> Lines = {"", Separator, StatusTime(Now)};
  if (Stop) {
    Lines.push_back("STOP: Realtime Monitor for Profile \"" + Name + "\" ended at " + StatusTime(Now) +
                    ", UsedBy:" + std::to_string(Thread.UsedByCounter()));
    if (!LastError.empty()) Lines.push_back(LastError);
  } else {
    Lines.push_back("START: Realtime Monitor for Profile \"" + Name + "\" at " + StatusTime(Now));
  }
  Lines.push_back(TerminatedLine(Thread));
  Lines.push_back(Separator);
  Lines.push_back("");
  (void)WriteBlock(LogFolder, Lines);
}

bool WriteMonitoringStatusReport(const std::string& LogFolder, const std::vector<TCheckNetworkThread*>& Monitors) {
  int32_t WithThread = 0;
  for (TCheckNetworkThread* M : Monitors) WithThread += M != nullptr;
  std::vector<std::string> Lines = {Separator, "Realtime Monitoring Status at " + StatusTime(NowLocal()),
                                    "Number of monitor threads: " + std::to_string(WithThread) +
                                        " (array size: " + std::to_string(Monitors.size()) + ")",
                                    ""};
  for (size_t I = 0; I < Monitors.size(); ++I) {
    TCheckNetworkThread* M = Monitors[I];
    if (M == nullptr) continue;
    Lines.push_back("Monitor #" + std::to_string(I + 1) + ": " + WideToUtf8(M->ProfileName) +
                    ", FolderMode: " + Bool(M->FolderMode) + ", MonitorSubfolders: " + Bool(M->MonitorSubfolders) +
                    ", Daughters: 0, Terminated: " + Bool(M->Terminated.load()) + ", Finished: " +
                    Bool(M->Finished.load()) + ", UsedByCounter: " + std::to_string(M->UsedByCounter()) +
                    ", NumberOfChanges:" + std::to_string(M->ChangedItemCount()) +
                    ", NextFullRun: " + StatusTime(M->NextFullRun));
    if (!M->Inclusions.empty()) Lines.push_back("Inclusions: " + Joined(M->Inclusions));
    if (!M->Exclusions.empty()) Lines.push_back("Exclusions: " + Joined(M->Exclusions));
    Lines.push_back("");
  }
  Lines.push_back("");
  Lines.push_back("");
  return WriteBlock(LogFolder, Lines);
}
