// Protocol defaults of a remote side: the protocol kind and port (and a few
// protocol settings) that a URL and the loaded branding call for. Read the
// branding form (BrandingForm); main thread only.
#pragma once

#include "engine/profile/SyncProfileBaseClass_types.h"
#include "platform/WideString.h"

// The branding's server port (edServerPort): 21 when it is no number or
// lies outside 1-65535.
int32_t BrandedServerPort();
// Protocol kind and port from the URL's protocol part ("HTTPS://", ...,
// compared in upper case); a branded server of the same prefix gives its
// port first. Unknown protocols change nothing.
void ApplyUrlDefaults(TFTPSettings& Settings, const WideString& URL);
// With a branding loaded, and a single branded protocol, Force or no port
// yet: kind, port and protocol settings of the branded protocol or the
// URL's prefix. Always true.
bool SetProtocolDefaultsForURL(TFTPSettings& Settings, bool Force, const WideString& URL);
