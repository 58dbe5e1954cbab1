// Profile storage in the settings store: deleting a profile's keys, flushing
// and reloading the settings file, and the program-wide marks they obey.
#pragma once

#include <atomic>

#include "platform/WideString.h"

// The settings file could not be written (set by the main window after a
// failed trial flush): the storing operations then do nothing.
extern std::atomic<bool> SettingsFileNotWritable;
// The program setting that keeps profiles from sharing a file-list database.
extern std::atomic<bool> NeverShareDatabase;
// The main window runs unattended ("/M", "/U", "/S"): no flush message.
extern std::atomic<bool> UnattendedMode;

// Deletes every stored key of profile Name (raw key when only that holds the
// option string) except "nfb_", "dbl_", "dbr_" and "CustomSettings", in one
// transaction of an SQLite store, then flushes. Store errors pass on.
void DeleteProfileFromReg(const WideString& Name);
// Writes an in-memory INI settings store to disk (an SQLite store needs no
// flush). A failure shows "Could not write to config file." on the main
// thread when ShowMessage and not unattended; Reraise passes it on.
void FlushSettingsFile(bool ShowMessage, bool Reraise);
// Makes the calling thread's in-memory INI store read its file again,
// dropping unsaved changes. An SQLite store always reads the file.
void ReloadSettingsFile();
