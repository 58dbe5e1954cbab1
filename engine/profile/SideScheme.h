// What a side's path says it is: the URL scheme names the protocol kind (with
// its port and TLS defaults), a local path is absolute. One rule for every
// place that stores a side (the command line, the editor, an import) and for
// the run that checks a stored side before it connects.
#pragma once

#include <cstdint>
#include <string>

#include "engine/profile/SyncProfileBaseClass_types.h"
#include "platform/WideString.h"

// TFTPSettings::Flags bit: the side was given as "ftps://" (stored as
// "ftp://" with TLS). A side with it never logs in without TLS: the run and
// every connection refuse it when its security mode is not implicit or
// explicit TLS.
inline constexpr int32_t kSideAskedForTls = 0x10000;

// How a side's path reads.
enum class TSideForm : uint8_t {
  sfEmpty,           // nothing given
  sfLocalAbsolute,   // begins with "/" (or an environment variable)
  sfLocalRelative,   // a local path that is not absolute
  sfRemote,          // one of the remote schemes
  sfUnknownScheme,   // "word://" that no back-end speaks
};

// How Path reads. "ftps://" counts as remote (StoreSidePath turns it into
// "ftp://" with TLS). SchemeOut gets the scheme in upper case without "://"
// ("" for a local path).
TSideForm SideFormOf(const WideString& Path, std::string* SchemeOut = nullptr);

// The protocol's name for messages: "FTP", "SFTP", "WebDAV", "S3", "Azure",
// "Google Docs", "SSH", "rsync".
std::string ProtocolKindName(int32_t Kind);

// The one form of the run log's line for a failure of a remote side:
// "<Protocol> ERROR: <Server>: <Reason>". Protocol is ProtocolKindName's
// word ("FTPS" for FTP over TLS), Server the host with its port. Every secret
// goes before it is written: a login in a URL of Reason, the query of a URL
// (a signed request's signature), and Server's login, if it carries one.
// Line ends in Reason become spaces; an empty Reason says the server gave
// none, so that no line ends in nothing.
std::string RemoteErrorLine(const std::string& Protocol, const std::string& Server, const std::string& Reason);
// Whether Text is in RemoteErrorLine's form (it names its protocol itself).
bool IsRemoteErrorLine(const std::string& Text);

// Whether protocol Kind speaks what Scheme (upper case, without "://") says;
// true for a scheme this rule does not know.
bool KindFitsScheme(const std::string& Scheme, int32_t Kind);

// "" when the settings' protocol kind speaks the URL's scheme, else the line
// that refuses the side before anything connects ("the side's URL says https
// but its settings say FTP"). A local path always fits.
std::string SideSchemeMismatch(const WideString& Path, const TFTPSettings& Settings);

// Settles a side before it is stored. Path: an unknown scheme fails; a
// relative local path becomes absolute against BaseFolder (the folder the
// command was given in, absolute); "ftps://" becomes "ftp://" with explicit
// TLS (implicit TLS stays where the settings say so). Settings: unless
// SettingsGiven (the user named the remote settings himself), a kind that
// does not speak the scheme becomes the scheme's kind with its port and TLS
// mode; a kind that does keeps its choices, except that "https://" and
// "ftps://" always get TLS and "http://" never keeps it. "ftps://" with given
// settings whose security mode is neither implicit nor explicit TLS is
// refused; it is marked kSideAskedForTls. A URL whose server name is empty
// (every scheme but s3, az and gdocs names one) or holds white space is
// refused. Returns "" when done, else the
// reason (which never holds the URL's login).
std::string StoreSidePath(WideString& Path, TFTPSettings& Settings, bool SettingsGiven, const std::string& BaseFolder);

// The rules of a side typed as a URL (ADD, CHANGE, the editor's path field),
// applied when the path is given anew, never to a stored profile:
// - a login that could be split two ways is refused (TypedLoginRefusal);
// - an "sftp://" URL's path is absolute, as other SSH clients read it
//   ("sftp://me@host/home/me/x" is /home/me/x), and "sftp://host/~/x" names x
//   in the login folder: Settings.ExtraFlag (the absolute-path flag) is set
//   accordingly;
// - on every scheme, the URL's login ("user:password@host", the host after
//   the last "@" before the path, as UrlLoginEnd reads it; for S3
//   "key:secret@bucket@endpoint/path") is percent-decoded, user and
//   password apart, and stored in the marker form, so that a password may
//   hold "@", "/", ":" or "%" written as %40, %2F, %3A and %25. A user name
//   that decodes to one with ":" stays typed (SplitURL decodes it alike).
// Local paths are left alone. Returns "" when done, else the reason the
// path is refused (Path then unchanged; the reason never holds the login).
[[nodiscard]] std::string ApplyTypedSideUrlRules(WideString& Path, TFTPSettings& Settings);
// "" unless the typed URL Path (older "@" form) holds an "@" that a "/"
// follows before its last "@": then the login could end at either, and the
// line that names the escapes (%40, %2F) to write instead.
std::string TypedLoginRefusal(const WideString& Path);

// "" for a side a run may use; else the line that refuses it: a stored
// relative local path (never resolved against the folder a run happens to
// start in), an unknown scheme, or a URL whose scheme the settings'
// protocol kind does not speak, or a side marked kSideAskedForTls whose
// security mode is not implicit or explicit TLS.
std::string SideRunRefusal(const WideString& Path, const TFTPSettings& Settings);

// The rule of the one place where every side is connected (a run, the
// editor's folder browser, any transfer of its own): "" when the URL may be
// connected with Settings, else the line that refuses it before anything is
// sent. A remote URL is held to SideRunRefusal; "ftps://" (as typed into a
// browser) is taken as FTP that must log in with implicit or explicit TLS.
// Anything that is no URL is not this rule's business ("").
std::string SideConnectRefusal(const WideString& URL, const TFTPSettings& Settings);
