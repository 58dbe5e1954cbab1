// Path and URL normalisation, the remote-path test and the credentials marker:
// the shared rules for joining, cleaning and comparing local paths and remote
// URLs ("FTP://", "SFTP://", "HTTP://", "GDOCS://", "RSYNC://", "HTTPS://",
// "S3://", "AZ://"). Positions in the comments are 1-based.
#pragma once

#include <cstdint>
#include <string>

#include "foundation/NxExceptionReport.h"
#include "platform/WideString.h"

// Failures of the NxUtils routines that raise (an invalid path, no free
// temporary name).
class NxUtilsException : public SoftException {
 public:
  using SoftException::SoftException;
};

// Ends the login part of a stored remote path: everything up to and including
// the marker is user name and password.
inline constexpr char16_t CredentialsMarker[] = u"{.:CRED:.}";

// True when the text begins with a remote scheme prefix, letter case ignored.
// A leading blank makes it local; "ftps://" is not a scheme.
bool IsRemotePath(const WideString& Path);
bool IsRemotePathA(const std::string& Path);
// True for a text that begins with "/" or is remote.
bool IsAbsolutePathW(const WideString& Path);

// The part of Path below its volume or server, so that paths compare
// wherever a volume is mounted or whichever server holds them. Remote: the
// scheme with "://" and the login up to and including CredentialsMarker go,
// then the host: the rest from its first "/" ("/" when there is none); a
// "GDOCS://" path keeps all of the rest, with "/" put in front when missing.
// Local on a volume's folder, "/Volumes/<name>" (letter case ignored),
// "/media/<user>/<name>", "/run/media/<user>/<name>" or "/mnt/<name>": the
// rest after the volume's folder from its "/" on, "" for the volume's folder
// itself. Anything else unchanged (the volumes folders themselves, a path
// written with "\" too).
WideString ExtractVolumeOrHostW(const WideString& Path);

// Removes doubled slashes after the scheme's "//" (and, for a remote path,
// after the end of the login part, which is kept as it is), changes "/" to
// Delimiter after that start (the scheme's "//" itself is kept), and resolves
// ".." steps. A blank Delimiter means "/". Without a scheme marker every
// doubled slash collapses. The scheme marker is found anywhere in the text
// ("/data/http:/x" counts), as stored paths have always been cleaned.
WideString NormalizePathW(const WideString& Path, WideChar Delimiter = u' ');
// The same for a path the caller gives up: one already normal is moved
// into the result, not copied.
WideString NormalizePathW(WideString&& Path, WideChar Delimiter = u' ');
// Left + "/" + Right with no second "/" at the seam where a side has one
// there already. NormalizePathW gives the same for it as for Left + "/" +
// Right (a run of slashes collapses anyway), and a plain local path then
// comes through NormalizePathW after one look.
WideString JoinWithSlashW(const WideString& Left, const WideString& Right);
// The same without the login-part rule and without changing slashes;
// Delimiter only steers the ".." resolution.
std::string NormalizePath(const std::string& Path, char Delimiter = ' ');

// Resolves "name/.." steps: "/a/b/../c" -> "/a/c", "/a/b/.." -> "/a". A step
// after "." or ".." or an empty segment is kept, and a step never climbs
// above the host of a remote path.
std::string ResolveParentSteps(const std::string& Path, char Delimiter);
WideString ResolveParentStepsW(const WideString& Path, WideChar Delimiter);

// Left + Right with exactly one Separator between them where either side
// has it; an empty side gives the other unchanged.
WideString JoinPathW(const WideString& Left, const WideString& Right, const WideString& Separator);
std::string JoinPath(const std::string& Left, const std::string& Right,
                     const std::string& Separator);

// Whether Path is Folder or lies below it, letter case ignored and "\" taken
// as "/". CutMasks first cuts both at their first "<" and then at their first
// "*". Any path lies below an empty Folder.
bool IsSameOrSubPathW(const WideString& Path, const WideString& Folder, bool CutMasks);
// Whether Path lies strictly below Folder, case-sensitively: "/a" and "/a/"
// hold "/a/b" but not "/ab" or "/a" itself; an empty Folder holds any
// non-empty Path.
bool IsStrictSubPath(const std::string& Folder, const std::string& Path);
bool IsStrictSubPathW(const WideString& Folder, const WideString& Path);

// Whether two drive or share paths in backslash notation share their first
// component, letter case ignored. An empty Path1 matches anything.
bool IsSameRootW(const WideString& Path1, const WideString& Path2);

// The root of a drive or share path in slash notation: "C:" for "C:",
// "//srv/share/" for "//srv/share/dir", "//srv/" for "//srv", the text before
// the first "/" otherwise. A two-character text whose second character is not
// ":" throws NxUtilsException "Invalid path".
std::string ExtractPathRoot(const std::string& Path);
