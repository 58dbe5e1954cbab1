// Path and URL text utilities and environment expansion: one slash more or
// less at either end, URL parts, page and script tests, ports, and "%NAME%"
// expansion through GetEnvironmentVar. Pure text work; no file system access.
#pragma once

#include <cstdint>
#include <string>

#include "platform/WideString.h"

// ---- Ends of a path (each returns a new text; an empty text stays empty) ------

// Remove one trailing "/" (or "\"), or one leading one.
std::string ExcludeTrailingSlash(const std::string& Text);
std::string ExcludeTrailingBackslash(const std::string& Text);
std::string ExcludeLeadingSlash(const std::string& Text);
std::string ExcludeLeadingBackslash(const std::string& Text);
WideString ExcludeTrailingSlashW(const WideString& Text);
WideString ExcludeTrailingPathDelimW(const WideString& Text);  // the same operation
WideString ExcludeTrailingBackslashW(const WideString& Text);
WideString ExcludeLeadingSlashW(const WideString& Text);
WideString ExcludeLeadingBackslashW(const WideString& Text);

// Append "/" (or "\") unless the text ends with it; an empty text gives "/".
WideString IncludeTrailingSlashW(const WideString& Text);
WideString IncludeTrailingBackslashW(const WideString& Text);

// True when 1 <= Index <= length and the character at Index is "/".
bool IsSlashAt(const WideString& Text, int32_t Index);

// Every "/" becomes "\"; Replaced (when given) tells whether any did.
std::string SlashesToBackslashes(const std::string& Text, bool* Replaced = nullptr);
WideString SlashesToBackslashesW(const WideString& Text, bool* Replaced = nullptr);

// The number of "/" and "\" characters.
int32_t CountPathDelimiters(const std::string& Text);
int32_t CountPathDelimitersW(const WideString& Text);

// Every trailing CR and LF removed.
std::string TrimTrailingLineBreaks(const std::string& Text);
WideString TrimTrailingLineBreaksW(const WideString& Text);

// ---- URL parts (the query is the text from the first "?" on) ------------------

// Whether HostPart, the text between an S3 or Azure URL's "://" and the
// first "@" of its host part, is a bucket or container:
// "S3://bucket@endpoint/folder" and "az://container@endpoint/folder" name a
// compatible endpoint, and that "@" ends no login. Bucket and container
// names hold only letters, digits, "-", "." and "_"; a text with anything
// else (a ":" of a password, another "@") may be a login and is none. False
// for every other scheme.
bool IsBucketBeforeAt(const std::string& Scheme, const std::string& HostPart);

// The text after the last "/" before the query, followed by the query
// ("http://h/a/b.php?x=1/2" gives "b.php?x=1/2"); all of URL without "/".
std::string ExtractURLLastPart(const std::string& URL);
WideString ExtractURLLastPartW(const WideString& URL);
// Without the query, the text up to and including the last "/"; empty without
// a "/".
std::string ExtractURLFolderPart(const std::string& URL);
WideString ExtractURLFolderPartW(const WideString& URL);
// Without the query, the text from the last "." on when no "/" follows it
// (the extension with its dot); otherwise empty.
std::string ExtractURLFileExt(const std::string& URL);
WideString ExtractURLFileExtW(const WideString& URL);
// The extension, upper-cased, is ".CGI", ".PHP" or ".ASPX".
bool IsScriptURL(const std::string& URL);
bool IsScriptURLW(const WideString& URL);
// The extension, upper-cased, is ".HTM" or ".HTML", or IsScriptURL holds.
bool IsHTMLPageURL(const std::string& URL);
bool IsHTMLPageURLW(const WideString& URL);

// "https:" in any case becomes "http:"; any other URL is returned unchanged.
std::string HTTPSToHTTP(const std::string& URL);
// Removes ":" + port (1..99999) right before the first "/" after the host, or
// at the end of the text; any other URL is returned unchanged.
std::string RemovePortFromURL(const std::string& URL);

// ---- Path segments in URLs (RFC 3986) ------------------------------------------

// Every byte but the unreserved letters, digits, "-", ".", "_" and "~" as
// "%XX" (upper-case hex); "/" too when EncodeSlash, else it stays as the
// separator of segments. Every name a request carries goes through this, so
// that "?", "#", "%" or ";" in a name can never end or change the path.
std::string EncodeURLPath(const std::string& Path, bool EncodeSlash);
// Each "%XX" escape of Text decoded, once; every other byte as it stands.
std::string PercentDecodeOnce(const std::string& Text);
// Path decoded segment by segment. False when a segment decodes to a text
// holding "/" or NUL (an encoded "%2F" or "%00"), which no name may hold.
[[nodiscard]] bool DecodeURLPathSegments(const std::string& Path, std::string& Decoded);

// ---- Environment expansion ----------------------------------------------------

// Replaces "%NAME%" references in place with GetEnvironmentVar(NAME),
// scanning again from the start after each one. A reference whose variable
// has no value (unset or empty) is kept as it stands and the search goes on
// after its closing "%", so that a name holding "%" of its own keeps it. Stops
// at a single "%", at "%%", or after inserting a value that itself holds "%"
// (that replacement stays in Text but does not count). True when at least one
// counted replacement was made.
bool ExpandPercentVariables(std::string& Text);
// ExpandPercentVariables on the UTF-8 form; Text changes only when it returned
// true.
bool ExpandPercentVariablesW(WideString& Text);
// ExpandPercentVariablesW; then, when Path still holds "%APPDATA%", every
// occurrence of it in any case becomes the user's settings base folder
// GetAppDataFolder() ($XDG_CONFIG_HOME, default ~/.config). True when either step changed Path.
bool ExpandEnvironmentPathInPlace(WideString& Path);
// A copy of Path after ExpandEnvironmentPathInPlace; every settings, log and
// language path that may hold variables goes through it.
WideString ExpandEnvironmentPath(const WideString& Path);
