// Base64 for the Basic credentials of the HTTP client and the tunnel.
#pragma once

#include <string>

// The standard Base64 form of Data, with padding and without line breaks.
std::string EncodeBase64(const std::string& Data);
