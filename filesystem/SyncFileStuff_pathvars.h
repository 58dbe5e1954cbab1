// Path variables (date, week, folder and user variables, choices asked once
// per process), a leading volume name replaced by its mount folder (asking for
// a missing volume), and the relative path from one folder to another.
#pragma once

#include <atomic>
#include <functional>

#include "foundation/Basics.h"  // TDateTime
#include "foundation/NxExceptionReport.h"
#include "platform/WideString.h"

// A volume named at the start of a path is not mounted. Carries its message
// only ("Could not find a volume named " + name).
class EVolumeNotFound : public SoftException {
 public:
  using SoftException::SoftException;
};

// ---- The volume question's process-wide state -------------------------------

// On while the main window's automatic start works through its profiles, so
// that one missing volume is asked about once per batch.
extern std::atomic<bool> AskOnceForMissingVolume;
// The timed yes/no question when on, else a plain question box; branding may
// turn it off. On at start.
extern std::atomic<bool> TimedVolumeQuestion;
// The volume name of the last EVolumeNotFound raised; empty at start.
WideString LastMissingVolume();
// Set by every ResolveVolumeName that finds no volume: AskOnceForMissingVolume
// was on and the name equals LastMissingVolume. The run engine reads it.
bool LastMissingVolumeRepeated();

// What the main window does around the volume question: remember whether it
// and the program are visible, bring the program to the front, and restore
// what was remembered. The windowed program installs it; each part runs on
// the main thread and may be empty.
struct TVolumeQuestionWindow {
  std::function<void()> SaveWindowVisibility;
  std::function<void()> BringProgramToFront;
  std::function<void()> RestoreWindowVisibility;
};
void SetVolumeQuestionWindow(const TVolumeQuestionWindow& Window);

// ---- Expansion ------------------------------------------------------------------

// ExpandDateAndFolderVariables of Path with its URL login taken out first and
// put back afterwards, so that text in a user name or password is never
// touched. Any thread. Settings-store errors of the user variables pass on.
void ExpandPathVariables(WideString& Result, const WideString& Path, TDateTime Date);
WideString ExpandPathVariables(const WideString& Path, TDateTime Date);
// Date 0 means now. ExpandUserVariables, then the built-in variables in a
// fixed order, each found ignoring letter case: "$MYDOCUMENTS",
// "$USERPROFILE", "%TEMP%", "%TMP%", "%APPDATA%", "$2WEEKSDAYS", "$WEEKDAY",
// "$WEEKDAYNUM", "$MONTHWEEKNUM", "$WEEKOFYEAR", "$YDMONTHWEEKNUM",
// "$YDWEEKOFYEAR", "$HOUR", "$MONTH", "$MONTHNUM", "$MONTHNUMSD",
// "$MONTHDAY", "$DAYOFMONTH", "$DAYOFMONTHSD", "$YEAR", "$YESTERDAY",
// "$YESTERDAYSD", "$YDMONTHNUM", "$YDMONTHNUMSD", "$YDYEAR", "$YDWEEKDAY",
// "$DWMQ", "$PROGDRIVE", "$DATE", "$TIME" (the current time, not Date's).
// The folder variables, "$DWMQ", "$PROGDRIVE", "$DATE" and "$TIME" are
// replaced once (the first occurrence), the others everywhere. A "$"
// variable directly followed by a letter is not that variable ("$MONTHNUM"
// is no "$MONTH"). "$DWMQ[a:,b:]" becomes the letter the rotation picks
// from its list. Then every remaining %NAME% of the environment.
void ExpandDateAndFolderVariables(WideString& Path, TDateTime Date);
// Replaces each "#Name#" by the setting Variables/Name; a name without a
// value stays as it is, "##" ends the search, and inserted values are not
// searched again. A value "?a,b,c" is a choice: the main thread asks
// "Please choose " + Name once per process (item 1 preselected, no cancel);
// other threads, and a run without windows, take item 1. The answer is
// remembered for the rest of the process.
void ExpandUserVariables(WideString& Path);
// Forgets the remembered choices (tests).
void ForgetUserVariableChoices();

// The user's Documents folder: HOME + "/Documents".
WideString GetDocumentsFolder();

// ---- Volumes and relative paths -----------------------------------------------------

// Replaces a leading "Name:" by the folder where the volume Name is mounted
// (FindVolumePathByName): "Backup:/x" and "Backup:x" give mount + "/x"; a
// volume at "/" gives "/x". Left alone: URLs ("://"), paths that begin with
// "/" (":" is an ordinary character in Linux names), paths without ":" and
// those whose first ":" is their first or second character. A missing volume:
// with Ask, while the main window exists and the name is no repeat of the
// batch, the user is asked to insert it (Interactive with TimedVolumeQuestion:
// the timed question, 60 s, default No) and a yes looks again; otherwise
// throws EVolumeNotFound and Path is unchanged. Any thread.
void ResolveVolumeName(WideString& Path, bool Ask, bool Interactive);

// The path of Target relative to the folder Base, both cleaned with
// NormalizePathW(Delimiter): "/a/b/c.txt" from "/a/d" gives "../b/c.txt".
// Paths that share no folder but the root give Target as it stands ("/x/y"
// from "/a"). Equal paths throw SoftException "MakeRelativePath error, a=b="
// + the path.
void MakeRelativePath(WideString& Result, const WideString& Target, const WideString& Base, WideChar Delimiter);
