// A profile package that a remote-editing client sends to the scheduler
// program's main pipe: the list-message layout named
// "CorvelleFileSynchronizer.Profile", the sender's remote-editing password
// (scrambled) at 49 and the profile as settings-file text from 100.
#pragma once

#include <string>
#include <string_view>

inline constexpr const char* kProfilePackageName = "CorvelleFileSynchronizer.Profile";

// The settings-file text of Package, or "" (with the reason in Why) when it
// is to be ignored: remote editing not allowed, no password configured, a
// different header, a length field that disagrees with the length, or a
// password that does not match.
std::string CheckedProfilePackage(std::string_view Package, bool RemoteEditingAllowed,
                                  const std::string& Password, std::string* Why = nullptr);

// The package for Ini (the sending end; the tests use it too).
std::string BuildProfilePackage(const std::string& Ini, const std::string& ScrambledPassword);

// A profile name a package may bring: not blank, at most 255 bytes, and
// without control characters or "=".
bool AcceptableProfileName(const std::string& Name);
