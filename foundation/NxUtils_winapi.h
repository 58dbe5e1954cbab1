// Windows-style system calls the engine is written against: the per-thread
// last error and the errno mapping of the file layer.
#pragma once

#include <cstdint>

#include "platform/WideString.h"

// The calling thread's last error: a Windows-style code, 0 at thread start.
void SetLastError(int64_t Code);
int64_t GetLastError();

// Maps an errno to a Windows-style code through platform's one table; an errno
// the table does not know maps to 5 after the diagnostic note
// "Unknown Unix Error Code " + the number.
int64_t UnixErrorToWindowsError(int Errno);
