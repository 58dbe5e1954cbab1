// The profile model's process-wide state: the timer log and the deletions
// log (one line appended per call, under a lock, from any thread), the
// program-wide options of section "Main" that runs consult, the main
// program's view of the external scheduler, and the warning-kind texts.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/profile/SyncProfileBaseClass_types.h"
#include "foundation/NxGlobal.h"
#include "platform/WideString.h"

// ---------------------------------------------------------------------------
// Logging options, set by ReadLoggingOptions (any thread may read them).

// Detail level of the timer log and of its callers' diagnostics. Callers
// test it before they build a line (level 5 and more: detailed scheduling).
extern std::atomic<int32_t> TimerLogLevel;
// A timer-log file is configured and TimerLogLevel > 0.
extern std::atomic<bool> TimerLogEnabled;
// A deletions-log file is configured.
extern std::atomic<bool> DeletionsLogEnabled;
// Read by the checksum routines of the copy engine.
extern std::atomic<bool> LogMD5;
// Diagnostic lines of the selection to the run log: LogListing (command-line
// switch "/LOGLIST" or bit 0x100 of the program's logging options) for the
// preparation and the exclusion tests, LogSelection (bit 0x800) for the
// selection levels too. Off until the program sets them at start-up.
extern std::atomic<bool> LogListing;
extern std::atomic<bool> LogSelection;

// Paths of the logs ("" = off) and the identity written into every
// deletions-log line: computer name + "," + USERDOMAIN + "\" + user name +
// ",v" + version text + ",".
std::string TimerLogFile();
std::string DeletionsLogFile();
std::string LogIdentity();

// The version text of LogIdentity; the programs set it at start-up, before
// ReadLoggingOptions. Empty until set.
void SetLogVersionText(const std::string& Version);
std::string LogVersionText();

// Short tag of the process's role at the start of every timer-log line
// ("THRDRUNNR", "CLIE", "FORW.CLIE", "YIELDED", ...); empty at start.
std::string ProcessRoleTag();
void SetProcessRoleTag(const std::string& Tag);

// The thread that started the module, and when (module start-up).
uint32_t MainThreadId();
TDateTime ProcessStartTime();

// ---------------------------------------------------------------------------
// Program-wide profile options, set by ReadGlobalProfileOptions.

extern std::atomic<int32_t> AskForExactMirrorIfLodestateProfileNotExecutedForDays;
extern std::atomic<bool> CheckForR_LockingFiles;
// Weekday sets of profiles are not enforced; set by the program settings.
extern std::atomic<bool> IgnoreWeekdayRestrictions;
// "BOTH" when the setting is empty.
std::string OfferExactMirrorDirections();
// The comma text and its entries.
WideString RemoveFromFileNames();
std::vector<WideString> RemoveFromFileNamesList();

// ---------------------------------------------------------------------------
// Reading the options (call once the settings store is open; they read
// section "Main" through ReadSettingsString; store errors propagate).

// AskForExactMirrorIfLodestateProfileNotExecutedForDays (integer text, 0
// when missing or not a number), OfferExactMirrorDirections ("BOTH" when
// empty), CheckForR_LockingFiles (yes/no: first character 1, J, Y, j or y)
// and RemoveFromFileNames (comma text) with its list.
void ReadGlobalProfileOptions();
// DeletionsLogFile and TimerLogFile (%NAME% variables expanded; empty =
// off), TimerLogLevel (integer text; 1 when missing or not a number while a
// timer log is set, else 0; 5 without a timer log while the checkpoint switch
// is on, so that level-5 diagnostics reach the checkpoint log), LogIdentity,
// and LogMD5 ("1" only).
void ReadLoggingOptions();

// ---------------------------------------------------------------------------
// The logs. Every line opens the file for appending (creating the file and
// its folders when missing), is written with one write, and closes it, so
// lines of several threads and processes never interleave. Passwords never
// reach a line: embedded URL credentials are cut out of every line
// (RemoveUrlCredentials of foundation/NxExceptionReport.h).

// One timer-log line "G " ("B " in the scheduler program) + role tag + thread id (signed, width 6) + "/" +
// MainThreadId (width 6) + " " + Text + LF. Passes Text to the checkpoint log
// when the checkpoint switch is on. The first line of a process is preceded
// by the two command-line lines of LogCommandLine. A Text beginning with
// CR LF gets an empty line before it instead. When the file cannot be opened
// (2 tries, 100 ms apart) the line waits in memory in the form "S*" + role
// tag + thread id + "/" + MainThreadId (both unsigned, width 6) + Text +
// CR LF, and is written before the next line that can be written. Never
// throws, never reports.
void TimerLog(const std::string& Text);
void TimerLogW(const WideString& Text);
// The lines still waiting (diagnostic and tests).
std::string PendingTimerLogText();
// Only when TimerLogLevel > 0: logs CR LF + now + " Command line logged from "
// + Tag + ", running since " + ProcessStartTime, then now followed by " " +
// each command-line argument (the program path first), also to the
// checkpoint log.
void LogCommandLine(const std::string& Tag);

// One deletions-log line: now + "," + LogIdentity + Text + LF; only while a
// deletions log is configured. Up to 40 tries, 100 ms apart (window events
// are handled around each pause on the main thread; no lock is held during
// a pause, so other threads may log meanwhile). When the file cannot be
// created, or after the last try, "Error " + code + " logging the following
// deletion:" CR LF + the line goes to the thread's run log (when open) and
// the line is lost. Never throws.
void LogDeletion(const std::string& Text);
void LogDeletionW(const WideString& Text);

// ---------------------------------------------------------------------------
// The external scheduler the main program is connected to.

bool IsUsingSchedulerService();
// Connected and not the service.
bool IsUsingSchedulerProgram();
void SetExternalSchedulerState(bool IsService, bool Connected);

// "read-only", "larger", "newer", "to be deleted", "a read-only folder to be
// deleted." for Kind 0..4; a Kind outside throws std::out_of_range.
std::string WarningKindText(int32_t Kind);

// ---------------------------------------------------------------------------
// Module start-up and shutdown.

// MainThreadId := the calling thread, ProcessStartTime := now, the command
// line counts as not logged. Runs once when the program starts; call it
// again only to restart the module (tests).
void SyncProfileBaseClassStartUp();
// Switches both logs off, drops the pending timer-log lines and empties the
// module's texts and lists.
void SyncProfileBaseClassShutDown();
