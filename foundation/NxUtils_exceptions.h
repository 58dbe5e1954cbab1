// Exception messages, the computer-name test, the user's registry key,
// opening files, folders and URLs with their default application (xdg-open),
// command-line conversions, and the unit's start-up and end.
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <string>

#include "platform/WideString.h"

// ---- Exception messages ------------------------------------------------------

// Shows E in a warning box (UserMessage): an expected failure by its message
// alone; any other as txtError, a blank line, the message, a blank line and
// "<class> at <Address as eight hex digits>". Credentials in the message are
// not shown.
void ShowExceptionMessage(const std::exception& E, uintptr_t Address = 0);

// ---- Computer name -----------------------------------------------------------

// This computer's name as the programs know it: filled on first need from
// "COMPUTERNAME" (or, for the log header, "HOSTNAME"), else from the system's
// host name. Any thread may call these.
WideString StoredComputerName();
void SetStoredComputerName(const WideString& Name);
// The name the e-mail reports print after "Running on : ".
WideString ReportComputerName();
void SetReportComputerName(const WideString& Name);

// The host name of the running system ("localhost" when it cannot be read).
WideString LocalHostName();

// The name of the computer Path lies on: the host of a remote URL; for a
// local path on a network file system (NFS, SMB/CIFS, SSHFS, WebDAV) the
// server of that mount; otherwise this computer's host name. An empty Path
// means this computer.
WideString CalcComputername(const WideString& Path);
// Whether Path lies on another computer: CalcComputername(Path) and
// StoredComputerName name different hosts (letter case ignored; a name
// without domain matches the same name with one; "localhost" and loopback
// addresses are this computer).
bool ComputerNameDiffers(const WideString& Path);
// Name = "\\" + the computer's name; NamePointer points to Name's characters.
void GetComputerUNCName(WideString& Name, const WideChar*& NamePointer);
// Whether a base path may be processed as a file share: there are no mapped
// drive letters here, so every path may.
bool IsShareablePath(const std::string& Path);

// The current user's key under the users root of the registry emulation,
// found by writing a marker value; empty when a step fails. The emulation has
// no users root, so the search ends there with an empty result and writes
// nothing.
std::string FindCurrentUserRegistryKey();

// ---- Opening documents and applications --------------------------------------

// Opens an existing file, folder or program with its default handler through
// xdg-open (started with an argument vector, never a shell). False without
// trying for a missing path, and when xdg-open cannot be started. Parameters
// are not used. Shows nothing.
bool OpenPathWithLaunchServices(const std::string& Path, const std::string& Parameters);
bool OpenPathW(const WideString& Path, const WideString& Parameters);
// A text beginning with "/" is opened as a path (as above); any other text
// must be a URL ("scheme:" first, no blanks or control characters) and is
// handed to xdg-open. False for anything else or when the start fails.
bool OpenDocumentOrURL(const std::string& Text);

// Brings the program back when it is hidden. The windowed programs install
// the hook (their "is the process visible" test and restore of the main
// form); without one nothing happens.
void SetRestoreApplicationHook(std::function<void()> Hook);
void RestoreApplicationWhenHidden();

// ---- Conversions for command lines ----------------------------------------------

// UTF-8 of Text with every double quote written as %22 and every "%" as %25.
std::string PercentEscapeQuotesUTF8(const WideString& Text);
WideString UTF8DecodeToWide(const std::string& Text);
// The form of a local path in an external command line: unchanged here.
WideString CommandLinePathW(const WideString& Path);
// A pointer to the first character, or to a static empty string when empty.
const char* PAnsiCharOf(const std::string& Text);
const WideChar* PWideCharOf(const WideString& Text);

// ---- Unit switches, start-up and end ------------------------------------------------

// Consulted by the windows before they change a form's window state.
extern std::atomic<bool> KeepFormWindowState;
// Kept for the layout of the unit's switches; read nowhere.
extern std::atomic<bool> SecondUnitSwitch;
// Sets both switches to false.
void ResetUnitSwitches();

// The user name at start-up ("USERNAME", else "USER"; empty when neither).
std::string UserNameAtStart();

// At start-up: ignores SIGPIPE (writes to a closed socket or pipe fail with
// an error instead of ending the process), checks that 64-bit numbers convert
// to text correctly (stops the program with code 201 when not), and sets
// UserNameAtStart.
void NxUtilsStartUp();
// At the end: frees the process-wide settings store and the calling thread's
// (once when they are the same) and empties the unit's names.
void NxUtilsShutDown();
