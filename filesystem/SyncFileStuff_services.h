// Small file-name, time and text services: split-ZIP part names, ISO 8601
// time texts, next-run texts and their rounding to the minute, numbered
// temporary names, common endings, copying file metadata, and the size
// units of the size texts. All routines are re-entrant.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "filesystem/SysUtilsW.h"
#include "foundation/Basics.h"
#include "platform/WideString.h"

// Bytes of one size unit in size texts, process-wide. Linux has no system
// version to ask; these are the values of current systems: decimal
// (1000-based). Atomic, since every thread that writes a size text reads them
// while a setting may change them.
extern std::atomic<int64_t> SizeUnitKB;
extern std::atomic<int64_t> SizeUnitMB;
extern std::atomic<int64_t> SizeUnitGB;
extern std::atomic<int64_t> SizeUnitTB;

// Special next-run values.
inline constexpr double kNextRunWaitingForAvailability = 500000;
inline constexpr double kNextRunMonitoringFolders = 500001;
inline constexpr double kNextRunWaitingForLogOn = 500002;
inline constexpr double kNextRunWaitingForLogOff = 500003;

// The name of part Part of the split archive Name: Part > 0 gives ".z" (in
// the case of Name's own "z") and the part number in at least two digits
// ("Backup.ZIP", 3 gives "Backup.Z03"); Part <= 0 gives the ".zip" name.
// Throws SoftException("Not zip") unless Name's extension is ".zip" or ".z"
// followed by digits (either case).
WideString ZipPartFileName(const WideString& Name, int32_t Part);

// "yyyy-mm-ddThh:nn:ssZ" with an optional fraction (20, 22, 23 or 24
// characters ending in "Z", "T" at position 11) as a plain date-time of that
// UTC moment (no zone change); 0 for any other text or an impossible date.
TDateTime ISO8601ToDateTime(const std::string& Text);
// "yyyy-mm-ddThh-nn-ssZ" (time separators "-"); no zone change.
std::string DateTimeToISO8601Text(TDateTime Time);

// The display text of a next-run time: the special values' words, else
// "Today", "Tomorrow", "Yesterday" or the short date, ", " and the time
// (rounded to the minute as RoundNearFullMinute does); with SchedulerOff
// "Scheduler OFF (" + [date + " "] + time + ")", or "Scheduler OFF" alone
// for a time that has passed; Html puts "<html>" in front and the time in a
// coloured font tag. Empty for a date before day 35000. Fixed English words.
std::string NextRunTimeToText(bool SchedulerOff, bool Html, TDateTime NextRun, bool WithSeconds);

// Seconds that read 59 move up to the next full minute, seconds that read 1
// down to the full minute; milliseconds always go. True when Time changed.
bool RoundNearFullMinute(TDateTime& Time);

// True when Name is Plain with a numbered temporary tag ".$<n>$" (n > 0)
// before its extension or at its end: "report.$2$.txt" and "report.$2$" of
// "report.txt" and "report".
bool IsNumberedTempNameOf(const WideString& Name, const WideString& Plain);

// Cuts the longest common ending off A and B (keeping at least one character
// of each). Equal texts give two empty rests and false; otherwise the result
// says whether RestA is not empty. "/a/old/x.txt" and "/a/new/x.txt" give
// "/a/old" and "/a/new".
bool StripCommonEnding(const WideString& A, const WideString& B, WideString& RestA, WideString& RestB);

// Applies Source's whole status to Dest (unless TimesOnly), then Source's
// dates. True when the dates were set; false on any failure or exception.
bool CopyFileMetadata(const WideString& Source, const WideString& Dest, bool TimesOnly);

// nFileSizeHigh * 2^32 + nFileSizeLow; -1 when the high half is 0xFFFFFFFF.
int64_t GetFindDataSize(const _WIN32_FIND_DATAW& FindData);

// Old versions are not thinned out on this platform: only notes its name to
// DebugMessage.
void KeepOnlyLatestBackupFiles(void* Owner, const WideString& Path);

inline std::string ChooseByFlag(bool Flag, const std::string& A, const std::string& B) { return Flag ? A : B; }
inline int32_t ChooseByFlagInt(bool Flag, int32_t A, int32_t B) { return Flag ? A : B; }
