// Display paths, URLs and credentials: taking remote paths apart (scheme,
// login, host, path) and putting them together, and the display form of a
// path, which never carries a login. Every path shown or logged goes through
// DisplayPath. Pure text routines; any thread may call them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/WideString.h"

// Stored form of a remote path with its login: scheme + credentials
// ("user" or "user:password") + CredentialsMarker + host and path. The older
// form ends the credentials with "@" in front of the host.
// (CredentialsMarker itself is declared in foundation/NxUtils_paths.h.)

// One row of the destination display table: a path prefix (say the URL
// prefix of an online-storage destination) and the name shown for it.
struct TDestinationDisplayRow {
  WideString Prefix;
  WideString DisplayName;
};
// The table the main window keeps for the destination types it offers; empty
// until set. Any thread may read it through DisplayPath; setting replaces it
// as a whole (guarded).
void SetDestinationDisplayTable(const std::vector<TDestinationDisplayRow>& Rows);
std::vector<TDestinationDisplayRow> GetDestinationDisplayTable();

// Path without its credentials; with Substitute, a destination prefix of the
// table at its start is replaced by its display name (rows in order, each
// tested on the text already changed). A login the stored-form routines leave
// in place (the older "user:password@host" without a path) is removed here
// too: the display form never holds one.
WideString DisplayPath(const WideString& Path, bool Substitute = true);
// DisplayPath as UTF-8 (two names for one routine).
std::string DisplayPathUTF8(const WideString& Path, bool Substitute = true);
std::string DisplayPathAnsi(const WideString& Path, bool Substitute = true);

// Splits the credentials off a remote path: URL without them, Credentials
// the login text. A local path comes back unchanged with no credentials. The
// marker form wins; otherwise the older form's login is read by UrlLoginEnd
// (a password may hold "/", "@" and ":"; an "@" after a "/" that no
// password's ":" precedes belongs to the path). Exactly three "/" after
// the scheme (a login in front of "/") become two; the path is never
// touched, so splitting InsertURLCredentials(URL, Credentials) again gives
// URL and Credentials back.
void SplitURLCredentials(const WideString& Path, WideString& URL, WideString& Credentials);
// Path with Credentials embedded in marker form; unchanged when Credentials
// is empty, Path already holds a marker, or Path is local.
WideString InsertURLCredentials(const WideString& Path, const WideString& Credentials);
// Target with the credentials of Source, unless Target holds "@" or a marker.
WideString CopyURLCredentials(const WideString& Target, const WideString& Source);

// Scheme (up to and including "://") and the rest, both trimmed of codes up
// to 32. Without "://" Rest is Path and Scheme the default of the first flag
// set (http://, S3://, sftp://, GDOCS://, AZ://, rsync://; none: ftp://).
void SplitSchemeAndPath(const WideString& Path, WideString& Scheme, WideString& Rest, bool IsHTTP = false,
                        bool IsS3 = false, bool IsSFTP = false, bool IsGDocs = false, bool IsAzure = false,
                        bool IsRsync = false);
// A user name or password as written in a URL's login, percent-decoded
// once (RFC 3986 userinfo: "%40" "@", "%2F" "/", "%3A" ":", "%25" "%"; any
// "%XX" gives its byte); a "%" without two hex digits stands as it is.
WideString DecodeURLLoginPart(const WideString& Part);
// The parts of a URL. An empty URL, one beginning with "/" or one without
// "://" is all Path. GDOCS URLs have no host. With LeadingSlash, Path begins
// with "/". The login is split off first (marker form, else UrlLoginEnd), so
// Host and Path never hold any part of the credentials. This is the one
// reading of a login for every scheme: a login in the older "@" form is URL
// text, its user and password each DecodeURLLoginPart'ed (the user ends at
// the first ":"); the stored marker form holds them plain and is taken as
// it stands.
void SplitURL(const WideString& URL, bool LeadingSlash, WideString& Scheme, WideString& Host, WideString& Path,
              WideString& User, WideString& Password);
// The user name of a remote path; empty for a local path.
WideString GetURLUserName(const WideString& Path);
// The path part of a remote path, beginning with "/", or the local path;
// normalised with "/" as delimiter.
WideString GetURLPathPart(const WideString& Path);
// True for a URL, a path that holds ":" or one that begins with "/".
bool IsAbsolutePathOrURL(const WideString& Path);

// The text of an error code: for Code > 0 the error text of the foundation,
// else "No Error". RemoveLineBreaks deletes every CR LF pair.
std::string ErrorCodeToText(int64_t Code, bool RemoveLineBreaks = false);

// The path delimiter of a side (left, right or any): always "/".
WideChar PathDelimiterFor(int32_t Side);

// Text after the last "/" (all of it without "/").
std::string ExtractURLFileName(const std::string& Path);
WideString ExtractURLFileNameW(const WideString& Path);
// Text up to and including the last "/" (empty without "/").
std::string ExtractURLFilePath(const std::string& Path);
WideString ExtractURLFilePathW(const WideString& Path);

// 1-based position of the last occurrence of Sub in S; 0 when absent, 1 for
// an empty Sub.
int32_t LastPosW(const WideString& Sub, const WideString& S);
