// The text types shared by every layer: WideString holds UTF-16 for the wide
// (…W) routines; std::string holds UTF-8 everywhere else.
#pragma once

#include <string>

using WideString = std::u16string;
using WideChar = char16_t;

// Converts at the system boundary without loss: Linux names are bytes, and a
// name that is not valid UTF-8 must still reach the same file. Each byte of a
// broken sequence becomes the lone surrogate U+DC80..U+DCFF, which WideToUtf8
// turns back into that byte; any other unpaired surrogate becomes U+FFFD.
// Never throws.
std::string WideToUtf8(const WideString& Text);
WideString Utf8ToWide(const std::string& Text);
// The same conversions into a caller's string, whose buffer is reused (a
// listing converts every name into one record): Out is replaced.
void WideToUtf8Into(const WideString& Text, std::string& Out);
void Utf8ToWideInto(const char* Text, size_t Length, WideString& Out);

// As Utf8ToWide, but a broken sequence becomes one U+FFFD: for texts that are
// shown or parsed, never for names that must lead back to a file.
WideString Utf8ToWideReplacing(const std::string& Text);
