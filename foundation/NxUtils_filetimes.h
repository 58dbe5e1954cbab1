// File times (signed 64-bit, 100 ns since 1601-01-01 UTC) converted to and
// from local date-times with the zone offset in force at that instant, their
// display texts, setting a file's three times, reading symbolic links, and
// renames that report their error code.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

#include "foundation/Basics.h"
#include "foundation/NxFormatSettings.h"
#include "platform/WideString.h"

// ---- Conversions ------------------------------------------------------------------

// The file time of a POSIX time (seconds and nanoseconds since 1970 UTC),
// cut to 100-ns steps; the one conversion every layer uses. A time outside
// years 1 to 9999, or nanoseconds outside 0 to 999,999,999, is out of range:
// the result is then the nearest end of that range (never an overflow) and
// InRange, when given, is set false (true otherwise).
int64_t FileTimeFromTimespec(const timespec& T, bool* InRange = nullptr);
// The POSIX time of a file time, exact to 100 ns, for any 64-bit value.
timespec FileTimeToTimespec(int64_t FT);

// FT / 864,000,000,000 - 109,205: the date-time of FT without any zone change.
TDateTime FileTimeToDateTimeRaw(int64_t FT);
// The local date-time of the UTC file time FT, with the offset (daylight
// saving included) in force at that instant. 0 when FT lies outside what the
// system's calendar can convert.
TDateTime UTCFileTimeToDateTime(int64_t FT);
// The UTC file time of the local date-time D, with the offset in force on
// that date. 0 when D cannot be converted (not a number, out of range).
int64_t DateTimeToUTCFileTime(TDateTime D);
// The UTC file time of a file time that holds local time. A local time that
// a daylight-saving step skips is taken with the offset before the step.
// FT unchanged when it cannot be converted.
int64_t LocalFileTimeToUTC(int64_t FT);

// The last-write time of the entry Path names (a link itself, not its target;
// a folder too) as a local date-time. False with D unchanged when there is no
// such entry.
bool GetFileTimeLocalW(const WideString& Path, TDateTime& D);

// The display text of a UTC file time in local time:
//  - txtUnknown when the local date-time lies before 100 (1900-04-09);
//  - without seconds, a time at most 30 s after midnight (in UTC or local
//    time) shows the date alone ("yyyy-mm-dd" with ISOFormat, else the short
//    date format);
//  - with seconds "yyyy-mm-dd hh:nn:ss" (ISOFormat) or the short date and the
//    long time format (the date alone at exactly midnight);
//  - otherwise "yyyy-mm-dd hh:nn" (ISOFormat) or the short date, a blank and
//    the short time format ("hh:nn" when that format shows seconds).
// "" when the text cannot be made.
std::string FileTimeToText(int64_t FT, bool WithSeconds, bool ISOFormat,
                           const TFormatSettings& Settings = DefaultFormatSettings());

// ---- Setting times --------------------------------------------------------------

// Sets creation, modification and access time of Path (note the order of the
// arguments: modification first). With DoNotFollowLink a symbolic link's own
// times are set (a link keeps no creation time). A time whose upper 32 bits
// are 0 is left as it is. The creation time is kept in the file's stored
// metadata; a file system without extended attributes keeps none, which is
// not a failure. False with the last error set when a time cannot be written.
[[nodiscard]] bool SetFileTimesW(const WideString& Path, int64_t ModificationTime, int64_t CreationTime,
                                 int64_t AccessTime, bool DoNotFollowLink);
// All three times of Path (links followed) to the file time of D, converted
// without a zone change.
[[nodiscard]] bool SetFileDateW(const WideString& Path, TDateTime D);
// Gives Destination the three times of Source when Source can be read and
// Destination opened for writing. True unless something throws.
bool CopyFileStatus(const std::string& Source, const std::string& Destination);

// ---- Links and renaming ------------------------------------------------------------

// The whole target text of the symbolic link Path. Empty when it cannot be
// read; then the run log (when open) gets "Cannot read symbolic link: " +
// Path + ", unix error " + errno.
WideString ReadSymbolicLink(const WideString& Path);
// Renames a file or folder without ever replacing an existing target (183).
// ErrorCode is 0 on success, else the Windows-style code also left as the
// last error: 2 when OldName is missing, 3 when NewName's folder is missing.
[[nodiscard]] bool RenameFileWithError(const WideString& OldName, const WideString& NewName,
                                       int32_t& ErrorCode);
// RenameFileWithError; a failure other than 2 or 3 is tried once more after
// MakeRW of both names.
[[nodiscard]] bool RenameFileRetryRW(const WideString& OldName, const WideString& NewName, int32_t& ErrorCode);
// Notes (through DebugMessage) that Path is write-protected; the protection
// is the user's and is left in place.
void MakeRW(const WideString& Path);
