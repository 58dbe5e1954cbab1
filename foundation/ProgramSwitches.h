// The switches every program serves before anything else: "--help" and
// "--version" (printed on standard output, status 0), and the refusal of a
// mistyped switch (standard error, status 2), so that a misspelt "/RUNX="
// never starts a program that then does nothing.
#pragma once

#include <functional>
#include <string>
#include <vector>

// The exit status of a refused command line.
inline constexpr int kUnknownSwitchStatus = 2;

// The first parameter that looks like a switch but is not one of the
// program's: "-x" or "--xyz" other than "--help" and "--version", or
// "/NAME" / "/NAME=value" whose NAME holds no "/" (so it is not a path),
// that is not an existing item (a path such as "/tmp") and for which
// IsKnown answers false. "" when there is none. A lone "-" or "/" is no
// switch.
std::string FindUnknownSwitch(const std::vector<std::string>& Params,
                              const std::function<bool(const std::string&)>& IsKnown);
// The reason the value of a program switch cannot be used, before anything
// reads it: "/INI=" with no file, or naming a folder. "" when every value
// fits.
std::string FindUnfitSwitchValue(const std::vector<std::string>& Params);
// Whether Word is one of the shell words ADD, CHANGE, DELETE, RENAME or RUN
// (ASCII case ignored).
bool IsShellWord(const std::string& Word);
// Where the shell word of Params stands: the first parameter that is not a
// program switch (IsSwitch true), when that is a shell word, so that
// "/INI=<file> ADD ..." is a shell action as "ADD ... /INI=<file>" is.
// Params.size() when there is none.
size_t ShellWordIndex(const std::vector<std::string>& Params,
                      const std::function<bool(const std::string&)>& IsSwitch);
// A shell word that stands after a parameter that is no program switch ("/x=1
// ADD"): "" when there is none, else the message that says the rule ("ADD
// must come before the profile's settings; only program switches such as
// /INI= may stand before it").
std::string MisplacedShellWord(const std::vector<std::string>& Params,
                               const std::function<bool(const std::string&)>& IsSwitch);

// "/INI=<file>" of this process's command line with the file made absolute
// against the current folder (as the program opened it), so that another
// process started elsewhere (the scheduler at login, a trust command) uses
// the same settings file; "" when the command line names none.
std::string CommandLineIniSwitch();

// ServeInformationSwitches for a program whose first parameter may be one of
// the shell words ADD, CHANGE, DELETE, RENAME or RUN (any case), after any
// program switches (ShellWordIndex, IsKnown telling them): the words after a
// shell word are a profile's settings, and no switch is refused. A shell
// word after anything else is refused with MisplacedShellWord's message
// (standard error, status 2).
int ServeProgramCommandLine(const std::string& Program, const std::string& Version, const std::string& HelpText,
                            const std::vector<std::string>& Params,
                            const std::function<bool(const std::string&)>& IsKnown);

// Serves Params before any window: "--help" prints HelpText, "--version"
// prints Program + " " + Version, each on standard output, and returns 0;
// a switch value that cannot be used (FindUnfitSwitchValue) writes its
// reason on standard error and returns 2; an unknown switch (FindUnknownSwitch) writes
// "<Program>: unknown switch '<param>'; see --help" on standard error and
// returns 2. Otherwise returns -1: the program goes on.
int ServeInformationSwitches(const std::string& Program, const std::string& Version, const std::string& HelpText,
                             const std::vector<std::string>& Params,
                             const std::function<bool(const std::string&)>& IsKnown);
