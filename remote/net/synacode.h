// Base64 for the Basic credentials of the HTTP client and the tunnel, and
// the host part of a URL or a "host:port" text.
#pragma once

#include <string>

// The standard Base64 form of Data, with padding and without line breaks.
std::string EncodeBase64(const std::string& Data);

// Host as it stands in a URL or before ":port": an IPv6 address (it holds
// a ":") in brackets.
std::string BracketedHost(const std::string& Host);
