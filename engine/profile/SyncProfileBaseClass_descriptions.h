// Values derived from profiles for other parts of the system: the FTP listing
// command of a listing mode, URLs with a login put in, the protected form of
// logins inside stored paths, and small converters of the option string.
#pragma once

#include <cstdint>
#include <string>

#include "platform/WideString.h"

class tSyncProfileBase;

// The listing command of Mode and whether it lists recursively: 1 "LIST -al",
// 2 "LIST -alR", 3 "LS -al", 4 "LS -alR", 7 "LIST", 5 the Main setting
// "FTPCommand" (default "LIST"; recursive when it holds "-R", "LR", "AR" or
// "/R" in any case; cached in Profile.FTPListCommand), anything else
// "LIST -alR". A Profile without Subfolders lists modes 0, 2 and 4 as 1, 1
// and 3. Without a Profile, mode 5 is "LIST -alR". Settings errors pass on.
void GetFTPListCommand(WideString& Command, int32_t Mode, bool& Recursive, tSyncProfileBase* Profile);
// The non-recursive mode of Mode: negative 7; 0, 1, 2 give 1; 3, 4 give 3;
// 5 and above 7.
void NonRecursiveListingMode(int32_t& Mode);

// URL with User + ":" + Password and the credentials marker after its scheme
// (a login already in URL is dropped).
WideString InsertCredentialsIntoURL(const WideString& URL, const WideString& User, const WideString& Password);
// The stored form of a remote path: with Protect, its login becomes "{CRDB}"
// + the scrambled login + "{CREN}". A local path, a path without a login, or
// Protect off: Path unchanged.
void EncodeStoredCredentials(WideString& Result, const WideString& Path, bool Protect);
// The plain form of a stored path: the login between "{CRDB}" and "{CREN}"
// unscrambled (U+00FF right after "{CREN}" stands for the credentials
// marker). Without both markers Path unchanged. The rest of the path is kept
// whole, however long.
void DecodeStoredCredentials(WideString& Result, const WideString& Path);
// The URL carries a non-empty user name and a non-empty password.
bool URLHasUserAndPassword(const WideString& URL);

// The lowest 8 bits.
uint8_t LowByte(uint32_t Value);
// (code div 64) * 32 + (code mod 32) of Ch (an 8-bit character is read as
// unsigned), kept to 8 bits.
void DecodeStoredCharValue(char Ch, uint8_t& Value);
void DecodeStoredCharValue(WideChar Ch, uint8_t& Value);
