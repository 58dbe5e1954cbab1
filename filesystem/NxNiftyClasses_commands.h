// External commands: the commands a profile runs before and after its
// synchronization, the external-tool manager's command lines and the opening
// of files and folders, with their prefixes, weekday lists, delays and the
// pseudo-commands "HTTP GET " and "RUN PROFILE ". Programs start through an
// argument vector (platform/Process), never a shell; documents and folders
// open with xdg-open. Also the hooks through which the web layer's HTTP GET
// and a window's profile runner are reached.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "foundation/NxGlobal.h"
#include "foundation/NxIniFiles.h"
#include "foundation/NxUtils_folders.h"
#include "platform/WideString.h"

// The outcome of the calling thread's last started command: its exit status
// (128 + the signal number for a program ended by a signal) once it had
// ended when last looked at, kStillActive while it was still running then,
// or the Windows-style code of a start that failed. Pseudo-commands,
// commands started without waiting and commands skipped by their weekday
// list leave it unchanged.
extern thread_local int64_t ExternalCommandExitCode;
inline constexpr int64_t kStillActive = 259;

// The caller's wait callback, asked with the seconds waited so far (the tick
// count divided by 10); false ends the waiting.
using TWaitingCallbackFunc = std::function<bool(int32_t Seconds)>;

// Runs the named profile; true when the run succeeded or was started. The
// main window installs one when it is created, the scheduler's status window
// when it is first shown. Any thread may set and read it.
using TRunProfileCommandHandler = std::function<bool(const WideString& ProfileName)>;
void SetRunProfileCommandHandler(TRunProfileCommandHandler Handler);
// The installed handler; empty while none is installed.
TRunProfileCommandHandler RunProfileCommandHandler();
// Whether the calling thread is inside RunExternalCommand (a profile's before
// or after command, a "RUN PROFILE " among them).
[[nodiscard]] bool ExecutingExternalCommand();

// HTTP GET of URL (user and password written before "@" in it are taken out
// and used as the login); the body's lines go to Answer when given. An answer
// status outside 200..207 throws SoftException "HTTP ERROR " + the status.
using THttpGetTextFunc = std::function<bool(
    const std::string& URL, TStringList* Answer, bool UseProxy, const std::string& User, const std::string& Password,
    const std::string& ProxyHost, int32_t ProxyPort, const std::string& ProxyUser, const std::string& ProxyPassword)>;
// The programs install the web layer's client here at start-up
// (InstallHttpGetTextHook of remote/net/httpsend.h); an empty function
// removes it. Any thread may set and call it.
void SetHttpGetTextHandler(THttpGetTextFunc Handler);
// Calls the installed client; without one, SoftException "HTTP GET " + the
// address without its login + ": no HTTP client is installed".
bool HttpGetText(const std::string& URL, TStringList* Answer, bool UseProxy, const std::string& User,
                 const std::string& Password, const std::string& ProxyHost, int32_t ProxyPort,
                 const std::string& ProxyUser, const std::string& ProxyPassword);

// Carries out one command line and tells whether it completed.
//
// Prefixes, removed in any order until a pass removes nothing: "!" no
// time-out, "#" do not wait, "&" ignored, "[" digits "]" run only on those
// weekdays (1 Monday .. 7 Sunday; otherwise false at once, nothing else
// happens), "*nnn*" pause nnn seconds (> 0) after the command.
// "HTTP GET " + URL goes to HttpGetText (its exceptions pass on); "RUN
// PROFILE " + name goes to the installed handler (without one it is an
// ordinary command). Otherwise, with SplitParameters, the program is the
// quoted text of a command that begins with a double quote, else the
// shortest run of words that names an existing file or folder (or a program
// in PATH, or ends in .EXE/.COM/.BAT/.CMD/.VBS); the rest are parameters,
// split at blanks with double quotes grouping. An executable file is started
// with its parameters; anything else is opened with xdg-open. A program that
// does not exist is a failed start: false, "Error executing" lines.
//
// Waiting (unless "#"): the process is looked at every 25 ms (FastPolling)
// or every second, and at once when it ends; each 25/100 ms tick lets the
// windows run. The waiting ends with false when WaitCallback answers false,
// the user cancels the progress window, or TimeoutSeconds pass (unless "!");
// Skip ends it keeping true. Then true only for exit status 0; a nonzero
// status or a signal gives false and an "Executed" line with the status, a
// process still running the still-running lines (and a warning unless
// Unattended). With StopWhenOverdue a process still running is stopped
// (SIGTERM, SIGKILL after 10 s) and that is logged. ShowProgress uses the
// progress window only in the user-interface thread with the window there.
// LogFile receives the outcome lines, ResultLines one outcome line.
//
// With ShellVariables (a profile's own shell command), the command left
// after its prefixes is run as "/bin/sh -c" command, with the variables
// ("NAME=value") added to its environment; SplitParameters is not used. The
// values reach the shell only as variables, so a path given that way can
// never become part of the command.
bool RunExternalCommand(const std::string& Command, bool Unattended, int32_t TimeoutSeconds, bool ShowProgress,
                        bool SplitParameters, TTextLog* LogFile, bool ProgressCancelButton, TElWideStrings* ResultLines,
                        const TWaitingCallbackFunc& WaitCallback, bool FastPolling, bool StopWhenOverdue,
                        const std::vector<std::string>* ShellVariables = nullptr);
