// Program settings: the encodings that let any text survive as a stored value
// or key, the one reader and writer that choose the store and keep long
// values in continuation keys, and the settings file locations with the
// routines that open a store for them.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "platform/WideString.h"

class TNxCustomINIFile;

// ---------------------------------------------------------------------------
// Value encodings. Stored values are UTF-8 with an escape byte 160: no byte
// below 32 and no final space survive in the stored form. Keys escape "=" as
// the bytes 255 254.

// Result = EscapeSettingValue of Text's UTF-8. When that does not read back
// as Text (an unpaired surrogate), shows "WideString for INI conversion
// error" and still returns the lossy value. CodePage is not used.
void WideToIniValue(std::string& Result, const WideString& Text, int32_t CodePage = 0);
std::string WideToIniValue(const WideString& Text);
// The reverse of WideToIniValue; any byte sequence is accepted.
void IniValueToWide(WideString& Result, const std::string& Value);
WideString IniValueToWide(const std::string& Value);
// NUL becomes 128; bytes 1-31, 128, 160 and a final space become 160 and the
// byte + 32.
void EscapeSettingValue(std::string& Result, const std::string& Text);
// 128 becomes NUL; 160 is dropped and 32 taken from the byte after it; a lone
// 160 at the end is dropped.
void UnescapeSettingValue(std::string& Result, const std::string& Value);
// UTF-8 of Text, its first byte 255 doubled, then "=" as the bytes 255 254.
void EncodeIniKey(std::string& Result, const WideString& Text);
std::string EncodeIniKey(const WideString& Text);
// 255 254 is "=", 255 255 is 255, 255 before anything else is "=" followed
// by that byte; then decoded from UTF-8.
void DecodeIniKey(WideString& Result, const std::string& Key);
WideString DecodeIniKey(const std::string& Key);
// "X" + Text + "X", so that an INI line keeps both ends of the value.
void AddXMarkers(std::string& Result, const std::string& Text);
// Removes an "X" at both ends when Value has at least 2 characters and both
// ends are "X"; otherwise Value unchanged.
void StripXMarkers(std::string& Result, const std::string& Value);
// Leaves Name unchanged: names need no fitting on this platform.
void FitWideNameForStorage(WideString& Name);

// ---------------------------------------------------------------------------
// The settings reader and writer.

// The process-wide store (not owned): set by the start-up code, which alone
// replaces or frees it. The writers and DeleteSettingsValue use it.
extern std::atomic<TNxCustomINIFile*> MainSettingsStore;
// The calling thread's store (not owned), used by the reader; a read while it
// is null sets it to MainSettingsStore.
extern thread_local TNxCustomINIFile* ThreadSettingsStore;
// Cleared while unattended work runs, so that a lost write shows no message.
extern std::atomic<bool> SettingsErrorMessagesAllowed;
// Names the user's INI file: UserPrefsIniPath(it).
// Initially "CorvelleSynchronizer"; branding may replace it.
std::string SettingsBaseName();
void SetSettingsBaseName(const std::string& Name);
// The registry-emulation root ("Software\VARNESTO" after the first call of
// the reader or a writer when it was empty).
std::string SettingsRegistryRoot();
void SetSettingsRegistryRoot(const std::string& Root);

// Reads Key of Section from the calling thread's store, or from the user's
// INI file (opened for this call) when no store is set or FromUserFile asks
// for it and the store is another file. JoinParts joins continuation keys
// (Key + "_", "__", ...) in a store that keeps at most 10000 characters a key.
// A missing key reads as "". Store errors propagate: a value that cannot be
// read throws, it never reads as "".
std::string ReadSettingsString(const std::string& Key, const std::string& Section,
                               bool JoinParts = true, bool FromUserFile = false);
std::string ReadSettingsText(const std::string& Key, const std::string& Section,
                             bool JoinParts = true, bool FromUserFile = false);

// Writes Value under Key of Section in the process-wide store (or the user's
// INI file, as for the reader). CR and LF become spaces; an empty Key does
// nothing; an empty Section writes nothing and succeeds. A value longer than
// the store's limit is split over Key, Key + "_", Key + "__", ... (parts of
// 2000 to the limit characters, cut where no space touches the cut).
// RemoveOldParts deletes continuation keys left by a longer earlier value. A
// failed try is retried every 100 ms, up to MaxTries (when above 0) or 50
// tries, but not after an access-denied failure; a write through the user's
// INI file counts as done only once the file is on disk. When the write is
// finally lost: RaiseOnFailure throws the last error; otherwise the user is
// told (while SettingsErrorMessagesAllowed) and the call returns.
void WriteSettingsText(const std::string& Key, const std::string& Value, const std::string& Section,
                       bool RemoveOldParts = true, bool RaiseOnFailure = false, int32_t MaxTries = 0,
                       bool ToUserFile = false);
void WriteSettingsString(const std::string& Key, const std::string& Value,
                         const std::string& Section, bool RemoveOldParts = true,
                         bool RaiseOnFailure = false, int32_t MaxTries = 0, bool ToUserFile = false);

// Deletes Key of Section in the process-wide store and, in a store that keeps
// at most 99999 characters a key, its continuation keys while they exist.
// Does nothing without a store. Store errors propagate.
void DeleteSettingsValue(const std::string& Key, const std::string& Section);

// ---------------------------------------------------------------------------
// Settings file locations and opening.

// The store classes a settings file can be opened with.
enum class TNxIniClass { IniFile, MemIniFile, SQLIniFile };

// The user's and the all-users settings file Name + ".ini" in
// $XDG_CONFIG_HOME/CorvelleSynchronizer and /etc/CorvelleSynchronizer
// (UserSettingsFilePath and SystemSettingsFilePath: a file found only at its
// older place is taken over first).
WideString UserPrefsIniPath(const std::string& Name);
WideString SystemPrefsIniPath(const std::string& Name);

// A new store of IniClass for the user's / all-users settings file of Name
// (an SQL store opens the ".cfg" beside it). The caller owns it. Errors of the
// store's constructor propagate.
TNxCustomINIFile* CreateUserPrefsIni(const std::string& Name, TNxIniClass IniClass);
TNxCustomINIFile* CreateSystemPrefsIni(const std::string& Name, TNxIniClass IniClass);
// The all-users file of Names[0]; the other names and Flag are not used.
TNxCustomINIFile* CreateSystemPrefsIniEx(const std::string* Names, size_t Count, bool Flag,
                                         TNxIniClass IniClass);
// Creates FileName's folder, then tries up to 51 times (100 ms apart) to open
// a store of IniClass. On success frees OldStore when FreeOldOnSuccess and
// returns the new store (owned by the caller). When none could be opened and
// AskRetry, asks the user whether to try again; otherwise returns OldStore
// untouched. Never throws for a file that cannot be opened.
TNxCustomINIFile* CreateIniWithRetry(const std::string& FileName, TNxCustomINIFile* OldStore,
                                     bool AskRetry, bool FreeOldOnSuccess, TNxIniClass IniClass);

// The registry emulation lives in section "**REGISTRY**" of the user's INI
// file; it holds the values of the current user's program key. True for the
// current-user root (HKEY_CURRENT_USER, 0x80000001) when that section holds a
// value; every other root has no keys. Reads the file; never writes.
bool RegistryKeyExists(uint32_t RootKey, const std::string& KeyPath);
inline constexpr uint32_t HKEY_CURRENT_USER_ROOT = 0x80000001u;
inline constexpr const char* RegistrySection = "**REGISTRY**";
