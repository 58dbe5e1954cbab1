// Windows-style system calls the engine is written against: the per-thread
// last error, error-code mapping, lock files as named mutexes (flock-held, in
// the private lock folder), critical sections, monotonic tick counts, and
// small arithmetic, colour, memory and text helpers.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "platform/WideString.h"

// The calling thread's last error: a Windows-style code, 0 at thread start.
void SetLastError(int64_t Code);
int64_t GetLastError();

// Maps an errno to a Windows-style code through platform's one table; an errno
// the table does not know maps to 5 after the diagnostic note
// "Unknown Unix Error Code " + the number.
int64_t UnixErrorToWindowsError(int Errno);

// Maps a Mac OS result code to a Windows-style code: 0 -> 0; -5000, -61,
// -54 -> 5; -1417 -> 18; -1410, -37 -> 123; -120, -35 -> 3; -49 -> 32;
// -43 -> 2; -42 -> 4; -41 -> 8; -36 -> 31; other codes from -100000 to -1 ->
// 100000 minus the code; below -100000 -> the absolute value; positive codes
// unchanged.
int64_t MacErrorToWindowsError(int64_t MacError);

// ---------------------------------------------------------------------------
// Handles and named mutexes

// The base of every object a handle refers to; nullptr is "no handle".
class TNxHandleObject {
 public:
  virtual ~TNxHandleObject() = default;
};
using THandle = TNxHandleObject*;

// Takes the lock file Name (a full path, normally inside PrivateLockFolder())
// and returns a handle that holds it, or nullptr. Attributes and InitialOwner
// are ignored. The lock is an exclusive flock on a file opened without
// following links: a second acquisition fails while the first is held, also
// from another process; a file left by a dead holder is taken over. On
// failure sets the last error: 183 when another holder has the lock, else the
// mapped errno (2 for a missing folder, 5 for no permission). On success the
// last error is left as it was.
[[nodiscard]] THandle CreateMutexW(void* Attributes, bool InitialOwner, const WideString& Name);

// Releases a handle made by CreateMutexW: removes the lock file, lets the
// lock go and frees the handle. nullptr does nothing. A handle of any other
// kind throws std::invalid_argument "Invalid handle passed to CloseHandle"
// and is left alone.
void CloseHandle(THandle Handle);

// ---------------------------------------------------------------------------
// Critical sections: recursive, the owning thread may enter again.

struct TRTLCriticalSection {
  std::unique_ptr<std::recursive_mutex> Mutex;
};
void InitializeCriticalSection(TRTLCriticalSection& Section);
// Frees the section; it must not be held.
void DeleteCriticalSection(TRTLCriticalSection& Section);
// Entering or leaving a section that is not initialised throws
// std::logic_error.
void EnterCriticalSection(TRTLCriticalSection& Section);
void LeaveCriticalSection(TRTLCriticalSection& Section);

// ---------------------------------------------------------------------------
// Tick counts: milliseconds of the monotonic clock. A change of the wall
// clock or a daylight-saving step never moves them. GetTickCount is the low
// 32 bits of GetTickCount64 (it wraps after about 49.7 days); GetTickCount64
// never wraps and never goes back.

uint32_t GetTickCount();
int64_t GetTickCount64();

// ---------------------------------------------------------------------------
// Arithmetic, colours and memory

// A * B / C with the product in 64 bits, rounded to the nearest integer
// (halves to the even neighbour). A result outside the 32-bit range throws
// std::out_of_range; C = 0 throws std::domain_error.
int32_t MulDiv(int32_t A, int32_t B, int32_t C);
int32_t Min(int32_t A, int32_t B);

uint32_t RGB(uint8_t R, uint8_t G, uint8_t B);
uint32_t PaletteRGB(uint8_t R, uint8_t G, uint8_t B);
uint32_t PaletteIndex(uint16_t Index);
uint8_t GetRValue(uint32_t Colour);
uint8_t GetGValue(uint32_t Colour);
uint8_t GetBValue(uint32_t Colour);
uint16_t HiWord(uint32_t Value);

// Moves Length bytes (overlap allowed). A negative Length throws
// std::out_of_range.
void CopyMemory(void* Destination, const void* Source, int32_t Length);
void MoveMemory(void* Destination, const void* Source, int32_t Length);
void FillMemory(void* Destination, int32_t Length, uint8_t Fill);
void ZeroMemory(void* Destination, int32_t Length);

// ---------------------------------------------------------------------------
// Text and files

// Unicode-aware simple case mapping (one character to one character).
WideString WideUpperCase(const WideString& Text);
WideString WideLowerCase(const WideString& Text);

// Renames Source to Target (an existing Target is replaced). Returns 0 on
// success and 5 on failure; the result is an error code, not a success flag.
int32_t MoveFile(const std::string& Source, const std::string& Target);
