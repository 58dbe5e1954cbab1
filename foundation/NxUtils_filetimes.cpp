// File-time conversions with the zone offset of each instant (localtime_r's
// tm_gmtoff), display texts, setting times, links and renames. Setting times
// and reading links call utimensat and readlink directly: platform/ has no
// wrapper for either, and these file helpers are their only users here.
#include "foundation/NxUtils_filetimes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <ctime>

#include "foundation/NxIniFiles.h"
#include "foundation/NxTranslate.h"
#include "foundation/NxUtils_datetexts.h"
#include "foundation/NxUtils_filequeries.h"
#include "foundation/NxUtils_folders.h"
#include "foundation/NxUtils_winapi.h"
#include "platform/BaseFolders.h"
#include "platform/PosixFile.h"
#include "platform/PosixFs.h"
#include "platform/WinErrors.h"

namespace {

constexpr int64_t kTicksPerSecond = 10000000;
constexpr int64_t kTicksPerDay = 864000000000;
// 1899-12-30 (day 0 of a date-time) and 1970-01-01 as file times.
constexpr int64_t kDateTimeEpoch = 109205 * kTicksPerDay;
constexpr int64_t kUnixEpoch = 116444736000000000;
// Years 1 to 9999, the range of a date-time.
constexpr double kMinDateTime = -693593.0;
constexpr double kMaxDateTime = 2958466.0;
constexpr int64_t kMinFileTime = static_cast<int64_t>(kMinDateTime) * kTicksPerDay + kDateTimeEpoch;
constexpr int64_t kMaxFileTime = static_cast<int64_t>(kMaxDateTime) * kTicksPerDay + kDateTimeEpoch;

int64_t FloorDiv(int64_t A, int64_t B) { return A / B - ((A % B != 0) && ((A < 0) != (B < 0))); }

// Seconds east of UTC in force at the Unix time Seconds.
bool OffsetAt(int64_t Seconds, int64_t& Offset) {
  const time_t T = static_cast<time_t>(Seconds);
  tm Local{};
  if (::localtime_r(&T, &Local) == nullptr) return false;
  Offset = Local.tm_gmtoff;
  return true;
}

bool InRange(int64_t FT) { return FT >= kMinFileTime && FT <= kMaxFileTime; }

bool IsTime(int64_t FT) { return (static_cast<uint64_t>(FT) >> 32) != 0; }

// The file time of a date-time, no zone change; false outside years 1..9999.
bool RawFileTime(TDateTime D, int64_t& FT) {
  if (!std::isfinite(D) || D < kMinDateTime || D > kMaxDateTime + 1) return false;
  FT = std::llround(D * static_cast<double>(kTicksPerDay)) + kDateTimeEpoch;
  return true;
}

double FracOf(double D) { return D - std::floor(D); }

}  // namespace

// ---- Conversions ------------------------------------------------------------------

int64_t FileTimeFromTimespec(const timespec& T, bool* InRange) {
  // Whole seconds of the range ends, so that the products below stay small.
  constexpr int64_t kUnixEpochSeconds = kUnixEpoch / kTicksPerSecond;
  constexpr int64_t kMinSeconds = kMinFileTime / kTicksPerSecond - kUnixEpochSeconds;
  constexpr int64_t kMaxSeconds = kMaxFileTime / kTicksPerSecond - kUnixEpochSeconds;
  const int64_t Seconds = static_cast<int64_t>(T.tv_sec);
  const bool NsOk = T.tv_nsec >= 0 && T.tv_nsec < 1000000000;
  int64_t FT;
  if (Seconds < kMinSeconds) {
    FT = kMinFileTime;
  } else if (Seconds > kMaxSeconds) {
    FT = kMaxFileTime;
  } else {
    const int64_t Ns = NsOk ? T.tv_nsec : T.tv_nsec < 0 ? 0 : 999999999;
    FT = std::clamp((Seconds + kUnixEpochSeconds) * kTicksPerSecond + Ns / 100, kMinFileTime, kMaxFileTime);
  }
  if (InRange) *InRange = NsOk && Seconds >= kMinSeconds && Seconds <= kMaxSeconds;
  return FT;
}

timespec FileTimeToTimespec(int64_t FT) {
  // Dividing before subtracting the epoch keeps every 64-bit value in range.
  int64_t Seconds = FT / kTicksPerSecond;
  int64_t Rest = FT % kTicksPerSecond;
  if (Rest < 0) {
    Rest += kTicksPerSecond;
    --Seconds;
  }
  return timespec{static_cast<time_t>(Seconds - kUnixEpoch / kTicksPerSecond), static_cast<long>(Rest * 100)};
}

TDateTime FileTimeToDateTimeRaw(int64_t FT) {
  // Subtracting the epoch in integers first keeps the 100-ns steps exact.
  if (FT < INT64_MIN + kDateTimeEpoch) return static_cast<double>(FT) / kTicksPerDay - 109205.0;
  return static_cast<double>(FT - kDateTimeEpoch) / static_cast<double>(kTicksPerDay);
}

TDateTime UTCFileTimeToDateTime(int64_t FT) {
  if (!InRange(FT)) return 0;
  int64_t Offset = 0;
  if (!OffsetAt(FloorDiv(FT - kUnixEpoch, kTicksPerSecond), Offset)) return 0;
  return FileTimeToDateTimeRaw(FT + Offset * kTicksPerSecond);
}

int64_t LocalFileTimeToUTC(int64_t FT) {
  if (!InRange(FT)) return FT;
  const int64_t Local = FloorDiv(FT - kUnixEpoch, kTicksPerSecond);
  // The offset of the instant itself: guess with the offset at the local
  // reading taken as UTC, then check the guess against its own instant.
  int64_t First = 0, Second = 0, Check = 0;
  if (!OffsetAt(Local, First) || !OffsetAt(Local - First, Second)) return FT;
  int64_t Offset = First;
  if (Second != First) {
    if (OffsetAt(Local - Second, Check) && Check == Second) {
      Offset = Second;
    } else if (!OffsetAt(std::min(Local - First, Local - Second), Offset)) {
      return FT;  // a skipped local time: the offset before the step
    }
  }
  return FT - Offset * kTicksPerSecond;
}

int64_t DateTimeToUTCFileTime(TDateTime D) {
  int64_t FT = 0;
  if (!RawFileTime(D, FT) || !InRange(FT)) return 0;
  return LocalFileTimeToUTC(FT);
}

bool GetFileTimeLocalW(const WideString& Path, TDateTime& D) {
  int64_t FT = 0;
  if (GetFileSizeW(Path, &FT) == -1) return false;
  D = UTCFileTimeToDateTime(FT);
  return true;
}

std::string FileTimeToText(int64_t FT, bool WithSeconds, bool ISOFormat, const TFormatSettings& Settings) {
  const TDateTime L = UTCFileTimeToDateTime(FT);
  const TDateTime R = FileTimeToDateTimeRaw(FT);
  if (L < 100) return WideToUtf8(txtUnknown());
  try {
    // File systems and archives that keep no time of day give midnight,
    // in UTC or in local time: show the date alone.
    constexpr double kNearMidnight = 0.000348;
    if (!WithSeconds && (FracOf(R) <= kNearMidnight || FracOf(L) <= kNearMidnight))
      return ISOFormat ? DateToISOText(L) : FormatDateTime(Settings.ShortDateFormat, L, Settings);
    if (WithSeconds)
      return FormatDateTime(ISOFormat ? "yyyy-mm-dd hh:nn:ss" : "c", L, Settings);
    if (ISOFormat) return FormatDateTime("yyyy-mm-dd hh:nn", L, Settings);
    const std::string& Short = Settings.ShortTimeFormat;
    const bool ShowsSeconds = Short.find_first_of("sS") != std::string::npos;
    return FormatDateTime(Settings.ShortDateFormat, L, Settings) + " " +
           FormatDateTime(ShowsSeconds ? std::string("hh:nn") : Short, L, Settings);
  } catch (const std::exception&) {
    return std::string();
  }
}

// ---- Setting times --------------------------------------------------------------

bool SetFileTimesW(const WideString& Path, int64_t ModificationTime, int64_t CreationTime, int64_t AccessTime,
                   bool DoNotFollowLink) {
  const std::string P = WideToUtf8(Path);
  const bool Follow = !DoNotFollowLink;
  PosixStat St;
  if (int Err = StatPath(P, Follow, St)) {
    SetLastError(UnixErrorToWindowsError(Err));
    return false;
  }
  // Linux cannot set a birth time: the creation date goes to the stored
  // metadata, which a link cannot carry and some file systems do not keep.
  if (IsTime(CreationTime) && (St.st_mode & S_IFMT) != S_IFLNK) {
    const int Err = WriteStoredCreationTime(P, Follow, FileTimeToTimespec(CreationTime));
    if (Err != 0 && Err != ENOTSUP) {
      SetLastError(UnixErrorToWindowsError(Err));
      return false;
    }
  }
  timespec Times[2];
  Times[0] = IsTime(AccessTime) ? FileTimeToTimespec(AccessTime) : timespec{0, UTIME_OMIT};
  Times[1] = IsTime(ModificationTime) ? FileTimeToTimespec(ModificationTime) : timespec{0, UTIME_OMIT};
  if (const int Err = SetPathTimes(P, Times, !DoNotFollowLink); Err != 0) {
    SetLastError(UnixErrorToWindowsError(Err));
    return false;
  }
  return true;
}

bool SetFileDateW(const WideString& Path, TDateTime D) {
  int64_t FT = 0;
  if (!RawFileTime(D, FT)) {
    SetLastError(WinError::InvalidParameter);
    return false;
  }
  return SetFileTimesW(Path, FT, FT, FT, false);
}

bool CopyFileStatus(const std::string& Source, const std::string& Destination) {
  try {
    PosixStat St;
    if (StatPath(Source, true, St) != 0) return true;
    timespec Created{};
    int64_t Creation;
    if (ReadStoredCreationTime(Source, true, Created) == 0) Creation = FileTimeFromTimespec(Created);
    else if (St.HasBirthTime) Creation = FileTimeFromTimespec(St.st_birthtim);
    else Creation = FileTimeFromTimespec(St.st_mtim);
    PosixFd Fd;
    if (OpenFile(Destination, O_WRONLY | O_NONBLOCK, 0, Fd) != 0) return true;
    Fd.Close();
    (void)SetFileTimesW(Utf8ToWide(Destination), FileTimeFromTimespec(St.st_mtim), Creation,
                        FileTimeFromTimespec(St.st_atim), false);
  } catch (const std::exception&) {
    return false;
  }
  return true;
}

// ---- Links and renaming ------------------------------------------------------------

WideString ReadSymbolicLink(const WideString& Path) {
  const std::string P = WideToUtf8(Path);
  std::string Target(1025, '\0');
  for (;;) {
    ssize_t N = 0;
    if (const int Err = ReadLinkInto(P, Target, N); Err != 0 || N <= 0) {
      WriteRunLogLine("Cannot read symbolic link: " + P + ", unix error " + std::to_string(Err));
      return WideString();
    }
    // A target that fills the buffer may be longer: read it again whole
    // (a cut target would copy or compare as another link).
    if (static_cast<size_t>(N) < Target.size()) {
      Target.resize(static_cast<size_t>(N));
      return Utf8ToWide(Target);
    }
    Target.assign(Target.size() * 2, '\0');
  }
}

bool RenameFileWithError(const WideString& OldName, const WideString& NewName, int32_t& ErrorCode) {
  const std::string Old = WideToUtf8(OldName);
  const int Err = RenamePath(Old, WideToUtf8(NewName), true);
  if (Err == 0) {
    ErrorCode = 0;
    return true;
  }
  int64_t Code;
  PosixStat St;
  if (Err == ENOENT) Code = StatPath(Old, false, St) == 0 ? WinError::PathNotFound : WinError::FileNotFound;
  else if (Err == ENOTDIR) Code = WinError::PathNotFound;
  else Code = UnixErrorToWindowsError(Err);
  SetLastError(Code);
  DebugMessage("Unix error " + std::to_string(Err) + " renaming " + Old, 5);
  ErrorCode = static_cast<int32_t>(Code);
  return false;
}

bool RenameFileRetryRW(const WideString& OldName, const WideString& NewName, int32_t& ErrorCode) {
  if (RenameFileWithError(OldName, NewName, ErrorCode) || ErrorCode == WinError::FileNotFound ||
      ErrorCode == WinError::PathNotFound)
    return ErrorCode == 0;
  MakeRW(OldName);
  MakeRW(NewName);
  return RenameFileWithError(OldName, NewName, ErrorCode);
}

void MakeRW(const WideString& Path) {
  const std::string P = WideToUtf8(Path);
  PosixStat St;
  if (StatPath(P, true, St) != 0) return;  // a missing file is not write-protected
  uint32_t Stored = 0;
  (void)ReadStoredFlags(P, true, Stored);
  const bool Locked = ((St.st_flags | Stored) & kUfImmutable) != 0;
  if (Locked || AccessPath(P, W_OK) != 0) DebugMessage("NxUtils.MakeRW", 5);
}
