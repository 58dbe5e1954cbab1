// Helpers the HTTP client's files share: URLs as the protocol log shows
// them, and a prefix test that ignores the case of ASCII letters.
#pragma once

#include <string>

// The URL without its login, as every log line shows URLs.
std::string DisplayURL(const std::string& URL);
bool StartsWithNoCase(const std::string& S, const std::string& Prefix);
