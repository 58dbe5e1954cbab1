// The text types shared by every layer: WideString holds UTF-16 for the wide
// (…W) routines; std::string holds UTF-8 everywhere else.
#pragma once

#include <string>

using WideString = std::u16string;
using WideChar = char16_t;

// Converts at the system boundary. Invalid input never throws: a broken UTF-8
// byte becomes U+FFFD, an unpaired surrogate becomes U+FFFD.
std::string WideToUtf8(const WideString& Text);
WideString Utf8ToWide(const std::string& Text);
