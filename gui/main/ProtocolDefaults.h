// Protocol defaults of a remote side: the protocol kind and port (and a few
// protocol settings) that a URL and the loaded branding call for. Read the
// branding form (BrandingForm); main thread only.
#pragma once

#include "engine/profile/SyncProfileBaseClass_types.h"
#include "platform/WideString.h"

class QComboBox;
class QLineEdit;
class QWidget;
class tSyncProfileBase;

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

// ---- Destination types (the box cbDestinationType of the wizard and the editor)

// Fills Box with the branding's destination names and selects the first;
// hides it when the branding lists none (or there is no branding).
void FillDestinationTypes(QComboBox* Box);
// The URL prefix of the chosen destination type; "" when Box is null or
// hidden, nothing is chosen, or the index lies beyond the list.
WideString GetDestinationTypePrefix(const QComboBox* Box);
// The branding's default folder line (memDefaultFolders) of the chosen
// type; "" without a branding, for a null or hidden box, no choice, or an
// index beyond the lines.
WideString GetDestinationTypeBrandValue(const QComboBox* Box);
// Completes the right side from the chosen destination type: Prefix (the
// base put in front of the typed right path) becomes the type's URL prefix
// or is emptied where the typed path stands on its own; a branded server
// (cbSpecifyServer) goes in front of the typed text in Right. With a
// branding, Settings get the protocol defaults of the completed path.
// Without one only a non-empty Prefix is joined. Box may be null. True.
bool ApplyDestinationTypeToPath(const QComboBox* Box, QLineEdit& Right, WideString& Prefix, TFTPSettings& Settings);
// With a branding that wants ZIP packages with encryption for remote
// destinations: a profile with a remote right path but without ZIP
// packages, encryption or pass phrase gets the encryption dialog. False
// only when encryption is required and the dialog was cancelled.
bool CheckBrandedEncryption(tSyncProfileBase& Profile, QWidget* Parent);

// Prefix with its first "/$user" replaced by "/" + the user name of
// Credentials (the text before the first ":", all of it without one).
// Unchanged when the user name is empty or Prefix holds no "/$user".
WideString WithUserName(const WideString& Prefix, const WideString& Credentials);

// A stored right path that lies in one of the branding's destinations:
// Box shows that destination, Root gets its URL (with "/$user" as Path
// writes it: the placeholder or the user name of Credentials) and Path the
// rest, so that JoinPathW(Root, Path, "/") gives the stored path again.
// False, with nothing changed, when the path lies in none.
bool SplitPathByDestination(QComboBox* Box, WideString& Path, WideString& Root, const WideString& Credentials);
