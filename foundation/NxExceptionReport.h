// Expected failures and the exception report: a caught exception becomes a
// diagnostic text for a log (where, class, message, program, command line),
// expected failures by their message alone. Reports go to the caller's log or
// to "TarvExceptions.log" (mode 0600); they never carry credentials.
// Relies on the per-thread logs of NxGlobal and on UserIO.
#pragma once

#include <cstdint>
#include <exception>
#include <stdexcept>
#include <string>

// The base of expected failures (run, remote, database and volume errors):
// reported by their message alone, without the full report.
class SoftException : public std::runtime_error {
 public:
  explicit SoftException(const std::string& Message) : std::runtime_error(Message) {}
};

// Raised where the run's exception handler is to treat a failure as serious;
// the report gives it no special treatment.
class ESeriousError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A failed write to a text log; ErrorCode is the Windows-style code.
class EInOutError : public std::runtime_error {
 public:
  EInOutError(const std::string& Message, int64_t Code) : std::runtime_error(Message), ErrorCode(Code) {}
  int64_t ErrorCode;
};

// An index or count outside the range a routine accepts (a caller's fault).
class ERangeError : public std::out_of_range {
 public:
  using std::out_of_range::out_of_range;
};

class TTextLog;

// The folder of the exceptions log: "%TEMP%" at start; environment references
// are expanded on every use. The program sets its log folder once known and
// clears it at the end. Any thread may call these.
std::string ExceptionLogFolder();
void SetExceptionLogFolder(const std::string& Folder);
inline constexpr char ExceptionLogName[] = "TarvExceptions.log";

// The class name of E as declared ("EFOpenError", "std::runtime_error").
std::string ExceptionClassName(const std::exception& E);
// A SoftException (or derived), or a class named exactly
// "EIdConnClosedGracefully" (in whatever namespace it is declared).
bool IsExpectedFailure(const std::exception& E);
// Text with the login part of every URL ("scheme://user:password@host",
// "scheme://...{.:CRED:.}host") removed, also where user name or password
// hold blanks, tabs, "/", "@" or "://". Where a text leaves it unclear how far
// a login reaches, more is cut rather than less: an older-form login reaches
// the last "@" before its host, past any "@" whose "host" is none or is
// followed by a password's ":". Every log line, report and trace that may
// carry a path goes through it.
std::string RemoveUrlCredentials(const std::string& Text);
// The one reading of an older-form login ("user:password@host"): in the
// URL whose scheme's "://" ends at Start in Text, the index of the "@" that
// ends its login; npos when it has none. The host follows the last "@"
// before it; user names and passwords may hold "@", ":", "%" and "/" (the
// authority ends at the first "/" only after the login's last "@"), a "/"
// with no password's ":" before a later "@" begins the path, and
// "S3://bucket@endpoint" holds no login. In "s3://key:secret@bucket@endpoint"
// the login ends before the bucket when the endpoint has a port, a dot, is
// bracketed or is "localhost" (else "bucket@host" is read as login and
// bucket). Where it is unclear, the login reaches further. Every routine that takes a URL apart, shows or logs it
// uses this.
size_t UrlLoginEnd(const std::string& Text, size_t Start);
// A command-line argument as a report may show it: URL credentials removed,
// and the value of NAME=value or /NAME=value blanked out ("***") when NAME
// speaks of a password, pass phrase, key, secret, token or credentials.
std::string RedactArgument(const std::string& Argument);

// The report with CR LF after every line:
//   "Application Error At <address> on <short date> <long time>"
//   "Exception <class>: <message>"
//   "Executable: <program path>"
//   "Size: <program file size>"
//   [Where, when not empty]
//   "Parameter: <argument>" for each further command-line argument.
// The raise address is not known on this platform and counts as 0
// (written "FFBFF000"). An expected failure gives its message alone, without
// a line end.
std::string BuildExceptionReport(const std::exception& E, const std::string& Where);

// Appends the report to Log, or to ExceptionLogFolder()/TarvExceptions.log
// (created with mode 0600) when Log is nullptr: the message alone for an
// expected failure, else the lines above with "Where: " + Where always in the
// third line. Never throws; a failed write ends the report, a log that cannot
// be opened is left alone.
void WriteExceptionReport(const std::exception& E, const std::string& Where, TTextLog* Log) noexcept;

// Disposes of a caught exception as suits the calling thread: the full
// report (Where + " (soft exception in separate thread)") to the thread's
// protocol log when it is in use; then on the main thread the message + CR LF
// + Where in a warning box, or else, with an open run log, the same two lines
// to the run log. Throws EInOutError only when that run-log write fails.
void HandleCaughtException(const std::exception& E, const std::string& Where);

// The unit's start (checkpoints "NxExceptionReport ini" and "... ini done")
// and end (clears the exceptions-log folder). Called by the program's
// start-up and shut-down.
void ExceptionReportStartUp();
void ExceptionReportShutDown();
