// Routines for short 8-bit texts (at most 255 characters): the exact test
// for a command-line switch, the current time as "hh:mm:ss", upper case and
// a case-preserving replace.
#pragma once

#include <string>

// True when one of the program's parameters (CommandLineParams, not the
// program path) equals Switch exactly, letter case included: "/SHOW" is not
// "/show" nor "/SHOWX".
bool HasCommandLineSwitch(const std::string& Switch);
// The current local time as "hh:mm:ss", two digits each.
std::string CurrentTimeStr();
// Hour, Minute and Second as "hh:mm:ss", two digits each (the form of
// CurrentTimeStr).
std::string TimeStrOf(int Hour, int Minute, int Second);
// Text with the letters a to z in upper case; every other byte unchanged.
std::string ShortUpperCase(const std::string& Text);
// Replaces Search (found ignoring case) by Replacement in Text, the
// replacement's first character in upper case where the text there is an
// upper-case letter, in lower case where it is a lower-case letter, else
// unchanged. Only the first match when FirstOnly or when Replacement holds
// Search (so the loop ends). True when anything was replaced.
bool ReplaceShortMatchCase(std::string& Text, const std::string& Search, const std::string& Replacement,
                           bool FirstOnly);
