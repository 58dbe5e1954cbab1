// Position search routines with the per-thread found position, and replacing
// text. Positions are 1-based; 0 means not found. Matching is exact (byte or
// UTF-16 code unit) unless a routine says it ignores case.
#pragma once

#include <cstdint>
#include <string>

#include "platform/WideString.h"

// The result of the calling thread's latest search of this family (0 at
// thread start). Read it on the same thread right after the search, before
// any other search runs:  if (PosChar(' ', S) > 0) S[FoundPos - 1] = '0';
extern thread_local int32_t FoundPos;

// Position of the first Ch in S; 0 if none. Stores the result in FoundPos.
int32_t PosChar(char Ch, const std::string& S);
// Start of the first occurrence of Sub in S; 1 when Sub is empty (also for an
// empty S); 0 if none. Stores the result in FoundPos.
int32_t PosStr(const std::string& Sub, const std::string& S);
int32_t PosStrW(const WideString& Sub, const WideString& S);
// Start of the last occurrence of Sub in S (overlapping ones count: "aa" in
// "aaa" gives 2); 1 when Sub is empty; 0 if none. Stores it in FoundPos.
int32_t RPosStr(const std::string& Sub, const std::string& S);
int32_t RPosStrW(const WideString& Sub, const WideString& S);

// The replace routines change S in place and return whether at least one
// replacement was made. An empty Find changes nothing and returns false.
//
// A replacement that contains Find is made once only (the routine always
// ends). Where repeated replacement from the start of the changed text could
// go on without end (a replacement not shorter than Find that rebuilds Find
// with the text around it), the repetition stops after as many replacements
// as the original text has characters, one walk over it.

// Ignores ASCII letter case; the first letter of Repl takes the case of the
// first letter of each found text (a found text starting with a non-letter
// gets Repl unchanged). OnlyFirst replaces the first occurrence only.
// CheckNextChar: an occurrence followed by a character that is not one of
// blank ! " $ % & ' ( ) + , - / ; = [ \ ] { } ends the whole operation (the
// end of the text passes). Searches again from the start after each
// replacement.
bool ReplaceTextMatchCase(std::string& S, const std::string& Find, const std::string& Repl,
                          bool OnlyFirst = false, bool CheckNextChar = false);
// The wide form ignores case with the full case mapping and scans once from
// left to right. CheckNextChar: an occurrence followed by an ASCII letter is
// skipped and the scan goes on.
bool ReplaceTextMatchCaseW(WideString& S, const WideString& Find, const WideString& Repl,
                           bool OnlyFirst = false, bool CheckNextChar = false);
// A copy of S after ReplaceTextMatchCase with both options off.
std::string ReplaceTextMatchCaseStr(const std::string& S, const std::string& Find,
                                    const std::string& Repl);
WideString ReplaceTextMatchCaseStrW(const WideString& S, const WideString& Find,
                                    const WideString& Repl);

// Exact matching; every occurrence, searching again from the start after each
// replacement (so "//" by "/" collapses any run of slashes).
bool ReplaceAll(std::string& S, const std::string& Find, const std::string& Repl);
bool ReplaceAllW(WideString& S, const WideString& Find, const WideString& Repl);

// Exact matching, left to right; an occurrence directly followed by one of the
// non-empty exception texts stays. Inserted text is never searched again.
bool ReplaceUnlessFollowedBy(std::string& S, const std::string& Find, const std::string& Repl,
                             const std::string& Except1, const std::string& Except2 = "",
                             const std::string& Except3 = "");
bool ReplaceUnlessFollowedByW(WideString& S, const WideString& Find, const WideString& Repl,
                              const WideString& Except1, const WideString& Except2 = u"",
                              const WideString& Except3 = u"");
