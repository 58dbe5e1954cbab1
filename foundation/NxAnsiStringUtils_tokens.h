// Tokens and fetching: take the first item off the front of a text. The text
// is changed in place and keeps what follows; the item is the result.
// TrimWhite removes leading blanks, NUL, CR, LF, TAB and trailing blanks, NUL.
#pragma once

#include <cstdint>
#include <string>

#include "platform/WideString.h"

// S is TrimWhite'd; the item is what stands before the first Delim (not
// trimmed further); item and delimiter leave S, which is TrimWhite'd again.
// Without Delim the item is all of S and S becomes empty.
std::string Fetch(std::string& S, char Delim);
WideString FetchW(WideString& S, WideChar Delim);

// The item before the earliest of six delimiters. S is TrimWhite'd first.
// Only the first occurrence of each delimiter counts, and one at position 1
// never ends an item (so a text that starts with a delimiter and holds none
// of the others is returned whole). When the item ends at D4, the D4
// character stays at the front of S; otherwise the delimiter is removed.
// S is TrimWhite'd afterwards.
std::string FetchAny(std::string& S, char D1, char D2, char D3, char D4, char D5, char D6);
WideString FetchAnyW(WideString& S, WideChar D1, WideChar D2, WideChar D3, WideChar D4,
                     WideChar D5, WideChar D6);

// FetchAny with blank ; , ( [ { — so "Copy(a,b)" gives "Copy", "(a", "b)".
std::string FetchToken(std::string& S);
WideString FetchTokenW(WideString& S);
// FetchToken on a copy; S is not changed.
std::string GetFirstToken(const std::string& S);
WideString GetFirstTokenW(const WideString& S);

// The item before the first blank, without trimming; item and blank leave S.
// Without a blank the item is S and S becomes empty.
std::string FetchWord(std::string& S);
WideString FetchWordW(WideString& S);
// As FetchWord with the separator "__" (both underscores leave S).
std::string FetchToDoubleUnderscore(std::string& S);
WideString FetchToDoubleUnderscoreW(WideString& S);

// Trims S (codes below 33 at both ends), moves the leading digits 0–9 into
// the result, and trims S again.
std::string FetchLeadingDigits(std::string& S);

// Item is one entry of the comma list (a–z case ignored, blanks around the
// commas ignored). False for an empty list.
bool InCommaList(const std::string& Item, const std::string& List);
