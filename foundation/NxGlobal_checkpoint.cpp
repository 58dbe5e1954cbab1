// The checkpoint trace: one file per thread under CheckPointFolder, a line per
// call, and the resident size (from /proc/self/statm) logged when it grows.
// Writes its files with POSIX calls itself: the files must be created with
// O_EXCL and mode 0600 in a shared folder and opened without following links.
#include <errno.h>  // program_invocation_name
#include <fcntl.h>
#include <unistd.h>

#include <ctime>
#include <fstream>
#include <mutex>
#include <random>

#include "foundation/NxFormatSettings.h"
#include "foundation/NxGlobal.h"

#ifdef CORVELLE_CHECKPOINTS
std::atomic<bool> CheckPointSwitch{true};
#else
std::atomic<bool> CheckPointSwitch{false};
#endif
std::string CheckPointFolder = "/tmp";

namespace {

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

bool WriteAll(int Fd, const std::string& Text) {
  size_t Done = 0;
  while (Done < Text.size()) {
    const ssize_t N = ::write(Fd, Text.data() + Done, Text.size() - Done);
    if (N < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    Done += static_cast<size_t>(N);
  }
  return true;
}

// Opens the thread's file for appending, or creates it with its header on the
// thread's first line. Returns -1 when the line cannot be written. A file that
// was removed is not created again.
int OpenCheckPointFile() {
  if (!tCheckPointFileName.empty())
    return ::open(tCheckPointFileName.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC);
  SeedRandomFromClock();
  const std::string Stem = CheckPointFolder + "/NxCP-" + ProgramFileName() + "-" +
                           std::to_string(static_cast<int32_t>(::gettid()));
  // A name that exists already (left by another process, or planted) is never
  // opened: another random number is tried.
  for (int Attempt = 0; Attempt < 16; ++Attempt) {
    std::string Name = Stem + std::to_string(RandomBelow(1000000)) + ".log";
    const int Fd = ::open(Name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (Fd >= 0) {
      tCheckPointFileName = std::move(Name);
      WriteAll(Fd, "NEW NxCP FILE\n-------------\nexe: " + ProgramPath() + "\n-------------\n");
      return Fd;
    }
    if (errno != EEXIST) return -1;
  }
  return -1;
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
  const int Fd = OpenCheckPointFile();
  if (Fd >= 0) {
    WriteAll(Fd, TimeOfDay() + " " + Text + "\n");
    ::close(Fd);  // each line is on disk when the call returns
  }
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
