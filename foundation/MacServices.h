// The system services both programs ask of the desktop, on Linux: four-
// character codes, bringing the program to the front (through the main-
// thread interface), tools run with administrator rights (pkexec), the
// unavailable AppleScript and Apple events, and the volume tools on the
// mount table (/proc/self/mountinfo): ownership of a volume, the mount
// listing, a mounted volume's URL and the matching of AFP share URLs.
// Login items and the trash are in platform/LoginItems.h and platform/Trash.h.
#pragma once

#include <cstdint>
#include <string>

// What the AppleScript and Apple-event routines answer on this system.
inline constexpr const char* kAppleScriptUnavailable = "AppleScript and Apple events are not available on Linux";
// The status they return (no scripting component).
inline constexpr int16_t kNoScriptingComponent = -50;

// The four bytes of Code as characters, most significant byte first.
std::string FourCharCodeToStr(uint32_t Code);

// AppleScript cannot run here: returns kNoScriptingComponent and, when
// Message is given, puts kAppleScriptUnavailable there. Any thread.
int16_t RunAppleScript(const std::string& Script, std::string* Message = nullptr);
// Brings the program's windows to the front through the main-thread
// interface (the call is queued; a headless loop has nothing to raise).
void ActivateThisApplication();

// Runs Tool1 (then Tool2 and Tool3 when not empty, each after the one before
// succeeded) with administrator rights through pkexec, each with its one
// argument when not empty, as an argument vector (no shell). True when every
// tool ran and ended with status 0. Without pkexec in PATH it says
// "Administrator rights need pkexec, which is not installed." and returns
// false. A dismissed authentication (status 126) shows nothing; a refused or
// failed start (127) says "Cannot execute <tool>"; another status says
// "Authorization Problem (Error <status>)". Messages go through UserMessage,
// so any thread may call it; it waits for the tools.
bool RunAsAdministrator(const std::string& Tool1, const std::string& Arg1, const std::string& Tool2 = std::string(),
                        const std::string& Arg2 = std::string(), const std::string& Tool3 = std::string(),
                        const std::string& Arg3 = std::string());
// Where RunAsAdministrator looks for pkexec: a name is searched in PATH.
// Empty restores "pkexec". For tests.
void SetAdministratorTool(const std::string& Tool);

// ---- Volume tools ----

// The ownership state of the volume of VolumePath, from the mount table:
// Output "Permissions on '<mount folder>' are enabled." for native file
// systems, "... are disabled." for vfat, exfat, ntfs and mounts with uid= or
// gid= (their options named in Output); Enabled and Disabled tell which.
// Neither is set when the state cannot be read at all.
void CheckVolumeOwnership(const std::string& VolumePath, std::string& Output, bool& Enabled, bool& Disabled);
// Owners cannot be switched on for a mounted volume without mounting it anew
// as root, so this only checks: Output as CheckVolumeOwnership with a note
// when disabled; Enabled as there.
void EnableVolumeOwnership(const std::string& VolumePath, std::string& Output, bool& Enabled);
// The mount listing as the mount command prints it, one line a mount of the
// mount table ("<source> on <folder> type <type> (<options>)"), each
// followed by CR LF; "" when the table cannot be read.
std::string GetMountOutput();
// The URL of the network volume mounted at (or holding) Path: "smb://server/
// share" for cifs and smb3, "nfs://server/path" for nfs and nfs4,
// "sftp://[user@]host/path" for fuse.sshfs, "afp://[user@]server/volume" for
// afpfs (its "[user]@server:volume" source, or an afp:// URL in the source);
// "" for a local volume or when the mount table cannot be read.
std::string GetVolumeURL(const std::string& Path);
// Whether the upper-cased AFP URLs name the same share, after the
// normalising steps (Bonjour suffixes, ";AUTH=" clause, user names, "%20").
bool AFPURLsMatch(const std::string& Url1, const std::string& Url2);
// The start-up check of AFPURLsMatch on its sample pairs: throws
// std::runtime_error("URLMatch error") when one fails.
void CheckAFPURLMatching();
