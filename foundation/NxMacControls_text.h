// Plain routines shared by the back ends and the windows: URL percent
// encoding, entity decoding, byte-wise XML escapes, slashes, quoted lists,
// text cutting, a URL splitter, a file-type classifier, a link-value reader,
// and the small portable routines (file-name splitting, today's date and the
// time as numbers). All work on bytes (UTF-8 is handled byte by byte) and
// keep no state.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "foundation/NxIniFiles.h"  // TStringList
#include "platform/WideString.h"

// ---- URLs and entities -------------------------------------------------------

// Characters 32..127 other than blank " # % & * + < > @ are copied; every
// other byte becomes "%" and two upper-case hex digits. From the first Stop
// character on (when Stop is not 0) the rest is copied unchanged.
std::string UrlEncodeUntil(const std::string& Text, char Stop = '\0');
// Decodes &quot; &amp; &lt; &gt; &apos; &nbsp; in one pass from left to right
// (text made by a replacement is not decoded again: "&amp;lt;" gives
// "&lt;"), trims TAB, LF, CR and blanks at both ends, then turns each "%"
// with two hex digits before the first Stop character (when Stop is not 0)
// into that byte. "%00" and a "%" without two hex digits stay as written.
std::string DecodeHtmlEntities(const std::string& Text, char Stop = '\0');
// The double quote, "&", "<" and ">" as named entities; "\" and bytes
// 160..255 as "&#" + decimal + ";"; every other byte copied.
std::string XmlEscape(const std::string& Text);
// With Trim, TAB, LF, CR and blanks are first removed at both ends. Each "&"
// starts a reference that runs to the next ";" or blank (or the end) and is
// replaced with its terminator: "&#" + decimal, or "&#x" / "&#X" + hex, gives
// the byte of the number's low 8 bits (a blank when the digits are no
// number); the complete names quot, lt, gt, apos, amp and nbsp give " < > '
// & and a blank. Any other "&" stays with what follows it. Scanning goes on
// after each replaced byte. XmlUnescape(XmlEscape(S), false) == S for any S.
std::string XmlUnescape(const std::string& Text, bool Trim);
// Text without leading and trailing characters that occur in Set; "" when
// every character is in Set.
std::string TrimCharSet(const std::string& Text, std::string_view Set);

// ---- Paths, slashes and Base64 -----------------------------------------------

// 1-based position of the last occurrence of Sub that begins at or before
// Start (-1: the end of Text), ASCII case ignored; 0 when absent or Sub is "".
int32_t RPosText(const std::string& Sub, const std::string& Text, int32_t Start);
// After dropping one trailing "/" or "\", the text up to and including its
// last "/"; "/" when there is none.
std::string UrlParentFolder(const std::string& Text);
// "" becomes "/"; otherwise "/" is appended unless Text ends with one.
void AddTrailingSlash(std::string& Text);
// Drops one trailing (leading) "/" or "\".
void RemoveTrailingSlash(std::string& Text);
void RemoveLeadingSlash(std::string& Text);
// Base64 (RFC 4648 alphabet, "=" padding, no line breaks); "" for "".
std::string EncodeBase64Text(const std::string& Bytes);
// The bytes of Base64 Text (that alphabet; blanks, tabs and line breaks
// anywhere are skipped). False, with Bytes empty, for anything else: a
// length that is no multiple of 4, a character outside the alphabet, "="
// other than as the last one or two characters, or a text that is all
// padding ("===="). "" decodes to no bytes. The one reader of Base64 that
// comes from outside (server answers, signature files, settings).
[[nodiscard]] bool DecodeBase64Text(const std::string& Text, std::string& Bytes);
// Resolves "./" and "../" segments of a "/"-separated path ("../" removes
// the segment before it; never climbs above the start), then trims blanks.
std::string ResolveDotSegments(const std::string& Path);
// Trimmed Text with every "'" turned into a double quote and "\" into "/".
std::string NormalizeQuotesAndSlashes(const std::string& Text);

// ---- Scanning ----------------------------------------------------------------

// Moves P forward while it is before End and points at a character of Set.
void SkipCharsForward(const char*& P, const char* End, std::string_view Set);
// Moves P backward while it is after Begin and points at a character of Set.
void SkipCharsBackward(const char*& P, const char* Begin, std::string_view Set);
// 0-based offset of the first character of Set that stands outside single
// and double quotes; Text's length when there is none.
size_t FindCharOutsideQuotes(std::string_view Text, std::string_view Set);
// The characters between the first quote (single or double) and the next
// quote of the same kind; "" without a quote, the rest without a closing one.
std::string ExtractQuotedText(const std::string& Text);

// ---- Quoted lists --------------------------------------------------------------

// Skips leading control characters and blanks, then adds to List each item
// that ends at a Delimiter outside quotes; "name=value" items are added with
// the value's enclosing double quotes removed. Text after the last delimiter
// is not added.
void SplitQuotedList(const std::string& Text, TStringList& List, char Delimiter);
// The items joined by single blanks, each trimmed and with its enclosing
// double quotes removed, then written "name=\"value\"" or "\"item\"".
std::string JoinQuotedList(const TStringList& List);

// ---- Cutting text (positions 1-based) ------------------------------------------

// Returns the part before Position and keeps in Text the part from Position
// + Length on. Position 0 or less: returns "" and leaves Text alone.
std::string CutBefore(std::string& Text, int32_t Position, int32_t Length);
// Returns the part after Position and keeps in Text its first Position -
// Length characters. Position 0 or less: returns "" and leaves Text alone.
std::string CutAfter(std::string& Text, int32_t Position, int32_t Length);
// CutBefore at the first C (ASCII case ignored unless CaseSensitive); the
// position found (0 when absent) goes to Position.
std::string CutBeforeChar(std::string& Text, char C, bool CaseSensitive, int32_t& Position);
// CutAfter at the last C.
std::string CutAfterLastChar(std::string& Text, char C, bool CaseSensitive, int32_t& Position);

// ---- Classifying names and reading links ---------------------------------------

// 3 HTML/XML, 4 images, 6 Java, 7 libraries, 8 CSS, 9 scripts, 10 ASP,
// 11 Perl/CGI, 12 PHP, 13 Pascal, 14 archives and programs, 15 PDF, 16 Flash,
// from the extension (case ignored); 0 for anything else.
int32_t ContentClassOfName(const std::string& FileName);
// Reads an attribute or call-parameter value at the start of Text: tabs and
// leading blanks skipped; a quoted value runs to its closing quote; an
// unquoted one to a blank, ">", ";" or an unbalanced ")"; within a call,
// ParamNo counts commas outside quotes and brackets (the value of parameter
// ParamNo, 0-based, is read); a block "<?" ... "?>" is stepped over (an
// "echo" at its start is jumped). A value containing "LOCATION:" (case
// ignored) gives the text from ten characters after its start.
std::string ReadLinkValue(std::string_view Text, int32_t ParamNo);
// When Buffer holds more than 2 characters: the value after the first Tag
// (case ignored) read with ReadLinkValue; "" otherwise.
std::string FindTagValue(const std::string& Buffer, const std::string& Tag);

// The parts of a URL. Protocol (upper-case, without ":") is recognised when
// a ":" follows at least two characters with no "#", "." or "/" before it;
// Slashes holds the "//" or "///" after it. Port defaults by protocol (HTTP
// 80, HTTPS 443, NEWS and NNTP 119, FTP 21, GOPHER 70, TELNET 23). Path
// (with its "/") and FileName are decoded with DecodeHtmlEntities.
struct TUrlParts {
  std::string Protocol, Slashes, User, Password, Host, Port, Path, FileName, Params, Bookmark;
};
TUrlParts ParseUrlParts(const std::string& Url);

// ---- Small portable routines -----------------------------------------------------

// Folder without its trailing "/" (the root stays "/"), extension from the
// name's last "." (dot included; "" without one) and base name.
void SplitFileName(const std::string& Path, std::string& Folder, std::string& BaseName,
                   std::string& Extension);
void SplitFileNameW(const WideString& Path, WideString& Folder, WideString& BaseName,
                    WideString& Extension);
// The current local time (hundredths = milliseconds / 10) and date (Fourth
// always 0).
void GetTimeNow(uint16_t& Hour, uint16_t& Minute, uint16_t& Second, uint16_t& Hundredths);
void GetDateNow(uint16_t& Year, uint16_t& Month, uint16_t& Day, uint16_t& Fourth);
// There is no file-system redirection on this platform: both succeed and do
// nothing.
bool DisableWowRedirection(void*& SavedState);
bool RevertWowRedirection(void* SavedState);

// Deletes each item's object as a T, then the list, and empties the
// reference. Nothing for an empty reference.
template <typename T>
void FreeListAndObjects(TStringList*& List) {
  if (!List) return;
  for (int32_t I = 0; I < List->Count(); ++I) delete static_cast<T*>(List->Objects(I));
  delete List;
  List = nullptr;
}
