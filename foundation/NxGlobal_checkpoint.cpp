// The checkpoint trace: one file per thread under CheckPointFolder, a line per
// call, and the resident size (from /proc/self/statm) logged when it grows.
// The files are created with O_EXCL and mode 0600 in a shared folder and
// opened without following links, through platform/PosixFile.
#include <errno.h>  // program_invocation_name
#include <fcntl.h>
#include <unistd.h>

#include <ctime>
#include <fstream>
#include <mutex>
#include <random>

#include "foundation/NxFormatSettings.h"
#include "foundation/NxGlobal.h"
#include "platform/PosixFile.h"

#ifdef CORVELLE_CHECKPOINTS
std::atomic<bool> CheckPointSwitch{true};
#else
std::atomic<bool> CheckPointSwitch{false};
#endif
namespace {

std::mutex FolderMutex;
std::string gCheckPointFolder = "/tmp";  // guarded by FolderMutex

thread_local std::string tCheckPointFileName;

std::atomic<int64_t> LargestResidentSize{0};
std::atomic<int32_t> LastDraw{0};

std::mutex RandomMutex;
std::mt19937 Random;  // guarded by RandomMutex

void SeedRandomFromClock() {
  std::lock_guard<std::mutex> Lock(RandomMutex);
  Random.seed(static_cast<std::mt19937::result_type>(std::time(nullptr)));
}

int32_t RandomBelow(int32_t Limit) {
  std::lock_guard<std::mutex> Lock(RandomMutex);
  return std::uniform_int_distribution<int32_t>(0, Limit - 1)(Random);
}

int32_t CheckPointRandom() { return RandomBelow(2147483647); }

std::string ProgramPath() { return program_invocation_name ? program_invocation_name : ""; }

std::string ProgramFileName() {
  const std::string Path = ProgramPath();
  const size_t Slash = Path.rfind('/');
  return Slash == std::string::npos ? Path : Path.substr(Slash + 1);
}

void WriteText(const PosixFd& Fd, const std::string& Text) { (void)WriteAll(Fd.Get(), Text.data(), Text.size()); }

// Opens the thread's file for appending, or creates it with its header on the
// thread's first line. Not open when the line cannot be written. A file that
// was removed is not created again; a FIFO or device put in its place is
// never waited on.
PosixFd OpenCheckPointFile() {
  PosixFd Fd;
  if (!tCheckPointFileName.empty()) {
    (void)OpenRegularFile(tCheckPointFileName, O_WRONLY | O_APPEND | O_NOFOLLOW, 0, Fd);
    return Fd;
  }
  SeedRandomFromClock();
  const std::string Stem = CheckPointFolder() + "/NxCP-" + ProgramFileName() + "-" +
                           std::to_string(static_cast<int32_t>(::gettid()));
  // A name that exists already (left by another process, or planted) is never
  // opened: another random number is tried.
  for (int Attempt = 0; Attempt < 16; ++Attempt) {
    std::string Name = Stem + std::to_string(RandomBelow(1000000)) + ".log";
    const int Err = OpenFile(Name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600, Fd);
    if (Err == 0) {
      tCheckPointFileName = std::move(Name);
      WriteText(Fd, "NEW NxCP FILE\n-------------\nexe: " + ProgramPath() + "\n-------------\n");
      return Fd;
    }
    if (Err != EEXIST) break;
  }
  return Fd;
}

// The resident size in bytes; -1 when it cannot be read.
int64_t ResidentSize() {
  std::ifstream Statm("/proc/self/statm");
  int64_t TotalPages = 0, ResidentPages = 0;
  if (!(Statm >> TotalPages >> ResidentPages)) return -1;
  const long PageSize = ::sysconf(_SC_PAGESIZE);
  return PageSize > 0 ? ResidentPages * PageSize : -1;
}

std::string TimeOfDay() {
  try {
    return FormatDateTime(DefaultFormatSettings().LongTimeFormat, NowLocal());
  } catch (...) {
    return "??:??:??";
  }
}

}  // namespace

std::string CheckPointFolder() {
  std::lock_guard<std::mutex> Lock(FolderMutex);
  return gCheckPointFolder;
}

void SetCheckPointFolder(const std::string& Folder) {
  std::lock_guard<std::mutex> Lock(FolderMutex);
  gCheckPointFolder = Folder;
  // Of the thread that sets the folder, the next line starts a file in the
  // new folder; the file it made in the old one (perhaps removed since, as a
  // test's folder) is not written again. Other threads keep their files.
  tCheckPointFileName.clear();
}

void LogProcessSizeIfGrown(const std::string& Text) {
  const int64_t Size = ResidentSize();
  if (Size < 0) return;
  int64_t Largest = LargestResidentSize.load();
  while (Size > Largest) {
    if (LargestResidentSize.compare_exchange_weak(Largest, Size)) {
      CheckPoint("PROCESS SIZE NOW: " + std::to_string(Size) + " after " + Text);
      return;
    }
  }
}

std::string CheckPointFileName() { return tCheckPointFileName; }

void WriteCheckPointLine(const std::string& Text) {
  if (PosixFd Fd = OpenCheckPointFile(); Fd.IsOpen())
    WriteText(Fd, TimeOfDay() + " " + Text + "\n");  // closed here: each line is on disk on return
  // Sample the size now and then: when a draw beats the stored draw by more
  // than 1000, store a fresh draw and look at the resident size.
  const int64_t Draw = CheckPointRandom();
  if (Draw > static_cast<int64_t>(LastDraw.load()) + 1000) {
    LastDraw = CheckPointRandom();
    LogProcessSizeIfGrown(Text);
  }
}

void CheckPoint(const std::string& Text) {
  if (CheckPointSwitch) WriteCheckPointLine(Text);
}

void CheckPointW(const WideString& Text) {
  if (CheckPointSwitch) WriteCheckPointLine(WideToUtf8(Text));
}
