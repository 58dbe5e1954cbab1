// Per-thread last error, error-code mapping, lock-file mutexes over
// platform's FileLock, critical sections, monotonic ticks and small helpers.
#include "foundation/NxUtils_winapi.h"

#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <cwctype>
#include <locale.h>
#include <stdexcept>
#include <string>

#include "foundation/NxIniFiles.h"
#include "platform/LockFolder.h"
#include "platform/PosixFs.h"
#include "platform/WinErrors.h"

namespace {
// Provides a small set of Windows-style system calls on top of POSIX and the standard library. A
// failed CreateMutexW leaves its reason in this per-thread slot, so the caller must read it on the
// same thread before another failure replaces it. Handles are heap objects passed around as raw
// base pointers and belong to the caller until CloseHandle. Text case mapping goes through
// MapCase, which walks the UTF-16 units, and MapChar, which maps one code point.
thread_local int64_t tLastError = 0;

// The handle of a lock file held by CreateMutexW.
class TLockFileHandle : public TNxHandleObject {
 public:
  FileLock Lock;
};

// Must run before a length is cast to size_t: -1 would otherwise become the largest possible size.
void CheckLength(int32_t Length) {
  if (Length < 0) throw std::out_of_range("Range check error");
}

}  // namespace

void SetLastError(int64_t Code) { tLastError = Code; }

int64_t GetLastError() { return tLastError; }

int64_t UnixErrorToWindowsError(int Errno) {
  // Starts true, so the note is written only when the table lookup clears it.
  bool Known = true;
  const int64_t Code = ErrnoToWinError(Errno, &Known);
  if (!Known) DebugMessage("Unknown Unix Error Code " + std::to_string(Errno), 0);
  return Code;
}

int64_t MacErrorToWindowsError(int64_t MacError) {
  switch (MacError) {
    case 0:
      return 0;
    case -5000:
    case -61:
    case -54:
      return 5;
    case -1417:
      return 18;
    case -1410:
    case -37:
      return 123;
    case -120:
    case -35:
      return 3;
    case -49:
      return 32;
    case -43:
      return 2;
    case -42:
      return 4;
    case -41:
      return 8;
    case -36:
      return 31;
    default:
      break;
  }
  // Sees only codes the switch did not list: -50 becomes 100050, while -100001 falls to the next
  // line and becomes 100001.
  if (MacError >= -100000 && MacError <= -1) return 100000 - MacError;
  if (MacError < -100000) return -MacError;
  return MacError;
}

// ---------------------------------------------------------------------------

THandle CreateMutexW(void*, bool, const WideString& Name) {
  if (Name.empty()) {
    SetLastError(WinError::InvalidName);
    return nullptr;
  }
  // Owned by the unique_ptr until release(), so a failed acquisition frees the object on return.
  auto Handle = std::make_unique<TLockFileHandle>();
  int64_t Code = 0;
  if (!Handle->Lock.TryAcquire(WideToUtf8(Name), Code)) {
    SetLastError(Code);
    return nullptr;
  }
  return Handle.release();
}

void CloseHandle(THandle Handle) {
  if (Handle == nullptr) return;
  // The cast checks the real type behind the base pointer, so another kind of handle object is
  // refused before anything is released. After a successful close the pointer dangles and must not
  // be passed in again.
  auto* Lock = dynamic_cast<TLockFileHandle*>(Handle);
  if (Lock == nullptr) throw std::invalid_argument("Invalid handle passed to CloseHandle");
  Lock->Lock.Release();
  delete Lock;
}

// ---------------------------------------------------------------------------

void InitializeCriticalSection(TRTLCriticalSection& Section) {
  // Until this runs Mutex is null, which is how Enter and Leave recognise an unprepared section.
  // Calling it again destroys the previous mutex, so nobody may hold it then.
  Section.Mutex = std::make_unique<std::recursive_mutex>();
}

void DeleteCriticalSection(TRTLCriticalSection& Section) { Section.Mutex.reset(); }

void EnterCriticalSection(TRTLCriticalSection& Section) {
  if (!Section.Mutex) throw std::logic_error("Critical section used before initialisation");
  Section.Mutex->lock();
}

void LeaveCriticalSection(TRTLCriticalSection& Section) {
  if (!Section.Mutex) throw std::logic_error("Critical section used before initialisation");
  // Must come from the thread that entered, once for each entry, since the mutex is recursive.
  Section.Mutex->unlock();
}

// ---------------------------------------------------------------------------

int64_t GetTickCount64() {
  timespec Ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &Ts);
  // Whole seconds and the nanosecond rest are scaled separately: 3 s and 250000000 ns give 3250.
  return static_cast<int64_t>(Ts.tv_sec) * 1000 + Ts.tv_nsec / 1000000;
}

// Unsigned 32-bit subtraction of two ticks stays right across one wrap: 0x00000010 - 0xFFFFFFF0 is
// 32.
uint32_t GetTickCount() { return static_cast<uint32_t>(GetTickCount64()); }

// ---------------------------------------------------------------------------

int32_t MulDiv(int32_t A, int32_t B, int32_t C) {
  // Tested first because 0 / 0 would give a NaN, which passes both comparisons of the range test
  // below.
  if (C == 0) throw std::domain_error("Floating point division by zero");
  // The 64-bit product is exact in long double's 64-bit mantissa; nearbyint
  // rounds halves to even under the default rounding mode.
  const long double Q = static_cast<long double>(static_cast<int64_t>(A) * B) / C;
  // 5 * 1 / 2 is 2.5 and gives 2; 7 * 1 / 2 is 3.5 and gives 4.
  const long double R = std::nearbyintl(Q);
  // Precedes the cast, which is undefined for values that do not fit: INT32_MIN * 1 / -1 is
  // 2147483648 and throws.
  if (R < INT32_MIN || R > INT32_MAX) throw std::out_of_range("Range check error");
  return static_cast<int32_t>(R);
}

int32_t Min(int32_t A, int32_t B) { return A < B ? A : B; }

// Red sits in the lowest byte: RGB(0x12, 0x34, 0x56) is 0x00563412.
uint32_t RGB(uint8_t R, uint8_t G, uint8_t B) {
  return static_cast<uint32_t>(R) | (static_cast<uint32_t>(G) << 8) |
         (static_cast<uint32_t>(B) << 16);
}

// The mark occupies the top byte, so GetRValue, GetGValue and GetBValue still read the three
// colours.
uint32_t PaletteRGB(uint8_t R, uint8_t G, uint8_t B) { return RGB(R, G, B) | 0x02000000u; }

uint32_t PaletteIndex(uint16_t Index) { return Index | 0x01000000u; }

uint8_t GetRValue(uint32_t Colour) { return static_cast<uint8_t>(Colour & 0xFF); }

uint8_t GetGValue(uint32_t Colour) { return static_cast<uint8_t>((Colour >> 8) & 0xFF); }

uint8_t GetBValue(uint32_t Colour) { return static_cast<uint8_t>((Colour >> 16) & 0xFF); }

uint16_t HiWord(uint32_t Value) { return static_cast<uint16_t>(Value >> 16); }

void CopyMemory(void* Destination, const void* Source, int32_t Length) {
  MoveMemory(Destination, Source, Length);
}

void MoveMemory(void* Destination, const void* Source, int32_t Length) {
  CheckLength(Length);
  // A zero length skips memmove, which requires valid pointers even for no bytes.
  if (Length > 0) std::memmove(Destination, Source, static_cast<size_t>(Length));
}

void FillMemory(void* Destination, int32_t Length, uint8_t Fill) {
  CheckLength(Length);
  if (Length > 0) std::memset(Destination, Fill, static_cast<size_t>(Length));
}

void ZeroMemory(void* Destination, int32_t Length) { FillMemory(Destination, Length, 0); }

// ---------------------------------------------------------------------------

namespace {

// The C.UTF-8 locale gives the full simple case mapping whatever the
// process's own locale is; without it only ASCII and Latin-1 letters map.
locale_t CaseLocale() {
  // Created once, on first use, and kept for the life of the process; a null result is kept too
  // and selects MapChar's fallback.
  static const locale_t Loc = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  return Loc;
}

char32_t MapChar(char32_t C, bool Upper) {
  if (const locale_t Loc = CaseLocale()) {
    return static_cast<char32_t>(Upper ? ::towupper_l(static_cast<wint_t>(C), Loc)
                                       : ::towlower_l(static_cast<wint_t>(C), Loc));
  }
  if (Upper) {
    // 0xF7 is the division sign, not a letter, and 0xFF is left out because its capital lies
    // outside Latin-1.
    if ((C >= U'a' && C <= U'z') || (C >= 0xE0 && C <= 0xFE && C != 0xF7)) return C - 32;
  } else {
    if ((C >= U'A' && C <= U'Z') || (C >= 0xC0 && C <= 0xDE && C != 0xD7)) return C + 32;
  }
  return C;
}

WideString MapCase(const WideString& Text, bool Upper) {
  WideString Out;
  Out.reserve(Text.size());
  for (size_t I = 0; I < Text.size(); ++I) {
    const char16_t U = Text[I];
    if (U >= 0xD800 && U <= 0xDBFF && I + 1 < Text.size() && Text[I + 1] >= 0xDC00 &&
        Text[I + 1] <= 0xDFFF) {
      // Joins the pair into one code point, since its halves have no case of their own: D801 DC28
      // becomes 0x10428.
      const char32_t Cp = 0x10000 + ((static_cast<char32_t>(U) - 0xD800) << 10) +
                          (static_cast<char32_t>(Text[I + 1]) - 0xDC00);
      const char32_t M = MapChar(Cp, Upper);
      if (M >= 0x10000) {
        Out.push_back(static_cast<char16_t>(0xD800 + ((M - 0x10000) >> 10)));
        Out.push_back(static_cast<char16_t>(0xDC00 + ((M - 0x10000) & 0x3FF)));
      } else {
        Out.push_back(static_cast<char16_t>(M));
      }
      // Skips the low half, which was consumed together with the high one.
      ++I;
      continue;
    }
    if (U >= 0xD800 && U <= 0xDFFF) {  // unpaired surrogate: kept as it is
      Out.push_back(U);
      continue;
    }
    const char32_t M = MapChar(U, Upper);
    // A mapping that would need two units is dropped, so a single unit stays a single unit.
    Out.push_back(M < 0x10000 ? static_cast<char16_t>(M) : U);
  }
  return Out;
}

}  // namespace

WideString WideUpperCase(const WideString& Text) { return MapCase(Text, true); }

WideString WideLowerCase(const WideString& Text) { return MapCase(Text, false); }

int32_t MoveFile(const std::string& Source, const std::string& Target) {
  // Every failure becomes 5, whatever RenamePath reported.
  return RenamePath(Source, Target, false) == 0 ? 0 : 5;
}
