// The temporary folder, unique temporary names and private empty placeholder
// folders; opening documents and starting programs (argument vectors, never a
// shell); folder listings, counts and clean-up of old files; the volume that
// holds a path. Relies on platform/ for files, processes and the mount table.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/WideString.h"

// ---- Temporary folder ----------------------------------------------------------

// Without ViaTempFile: GetEnvironmentVar("TEMP") as it stands (with or
// without a trailing "/"), else TMPDIR, or "/tmp" when both are empty. With ViaTempFile:
// the folder of a fresh temporary file, ending in "/"; the file is removed.
WideString GetTempFolderW(bool ViaTempFile);

// An empty folder that can stand for "nothing" in an external command:
// "empty" in the temporary folder, else "empty0" .. "empty999" in TEMP. Every
// candidate is created with mode 0700 or, when it exists, used only when it is
// a folder (not a link) of this user that nobody else may write to, so no
// other user can plant files in it. The latest answer is remembered and given
// again while it is still empty. Throws NxUtilsException "Unable to create en
// empty TEMP folder in " + the temporary folder when no candidate serves.
WideString GetEmptyTempFolderW();
// True when Folder is an existing folder that holds no entry at all.
bool IsEmptyFolderW(const WideString& Folder);

// A full path in the temporary folder, "NxTEMP" + random (0..99999) + "-" +
// thread id + "-" + attempt (1..1000) + Extension, whose empty file this
// call created (O_EXCL|O_NOFOLLOW, mode 0600) and leaves in place for the
// caller, who removes it when done. A name is never handed out without its
// file, so nobody can take it or plant a link there first; Probe no longer
// changes anything. An access or path error (IsTempFolderAccessError) makes
// later attempts look the folder up again. Throws NxUtilsException "No temp
// file name can be generated" after 1000 attempts.
WideString GetUniqueTempFileName(bool Probe, const WideString& Extension);
// A random number from 0 to Limit - 1 (Limit above 0); each thread draws
// from its own generator.
int32_t RandomNameNumber(int32_t Limit);
// True for 2, 3, 5 and 23.
bool IsTempFolderAccessError(int64_t Code);

// ---- Documents and programs -------------------------------------------------------

// Opens Path: an executable file is started as a program (argument vector,
// no parameters); anything else is opened with its default application
// (xdg-open). Parameters and Flag are not used; the result is always 1 and
// the outcome of the open is not reported.
int32_t NxExecute(const std::string& Path, const std::string& Parameters, bool Flag);
int32_t NxExecuteW(const WideString& Path, const WideString& Parameters, bool Flag);
// Opens Target with its default application: a text beginning with "/" as a
// path, any other as a URL. 0 on success, 5 on failure.
int64_t ShellOpen(const std::string& Target);
// Bytes the process has allocated and not freed; for diagnostic lines.
int64_t GetAllocatedMemory();

// ---- Listings ----------------------------------------------------------------

// The names Mask lists (a folder + "/" + a pattern matched by the masks' own
// rule with case kept, as Linux names are: TNameMask; without "*" and "?"
// the one entry Mask names), sorted. Entries with an attribute outside
// Attributes are skipped (0x01 locked, 0x02 name begins with ".", 0x10
// folder; links, pipes, devices and sockets always). Attributes 63 takes every
// remaining entry; any other value only entries whose folder bit equals its
// own (16: folders, 0: files). Returns the number of names and sets the
// thread's last error to 0; a missing folder gives 0 names with last error 2
// or 3. A folder that cannot be opened or read to its end gives -1 (never an
// empty list) with its code as the last error (5 denied ...).
int32_t ListFolderEntriesW(const WideString& Mask, int32_t Attributes, std::vector<WideString>& Names);
int32_t ListFolderEntries(const std::string& Mask, int32_t Attributes, std::vector<std::string>& Names);
// Sorts names without regard to letter case; names that differ only in case
// are both kept (Linux names are case-sensitive), ordered by code.
void SortWideStringArray(std::vector<WideString>& Names);
void SortStringArray(std::vector<std::string>& Names);

// The number of visible subfolders of Folder, counting stops when it reaches
// Limit (a Limit of 0 or less stops at the first). A folder that cannot be
// read answers -1 (last error as ListFolderEntriesW); a missing one 0.
int32_t CountSubfoldersW(const WideString& Folder, int32_t Limit);
// Deletes the oldest plain files that Mask lists (by last-write time; ties in
// listing order) until Keep remain; a negative Keep deletes that many. With
// a Prompt, asks Prompt + path + " " before each deletion (through the
// question routine, with TimeOut; the default answer is No) and stops at the
// first No. Only files are removed (never a folder standing in a file's
// place); a file that cannot be deleted counts as deleted. Returns the
// number of files left; -1, deleting nothing, when the folder cannot be read
// (last error as ListFolderEntriesW).
int32_t DeleteOldestFilesW(int32_t Keep, const WideString& Mask, const WideString& Prompt, int32_t TimeOut);
// The same without a prompt for the files of Folder whose names Matches
// accepts (no character of a name acts as a wildcard).
int32_t DeleteOldestFilesInW(int32_t Keep, const WideString& Folder,
                             const std::function<bool(const std::string& Name)>& Matches);

// ---- Volumes --------------------------------------------------------------------

// The volume reference of the latest GetVolumeNameW on this thread; 0 when
// the path could not be resolved.
extern thread_local int16_t LastVolumeRefNum;

// Where an existing item lies: its volume's reference (a negative number that
// stays the same while the volume is mounted), the inode of its folder and
// its name.
struct TFSSpec {
  int16_t vRefNum = 0;
  int64_t parID = 0;
  WideString name;
};
// Fills Spec for the existing item Path (links followed); false when Path
// cannot be resolved.
bool GetFSSpecW(const WideString& Path, TFSSpec& Spec);
// The volume reference of GetFSSpecW; 0 when it fails.
int16_t GetVolumeRefNumW(const WideString& Path);
// The name of the mounted volume that holds Path: the last component of its
// mount point ("/" for the root volume), or "volume name unknown". Leaves the
// volume's reference in LastVolumeRefNum. The three further texts are not
// used.
std::string GetVolumeNameW(const std::string& Path, const std::string& Unused1 = std::string(),
                           const std::string& Unused2 = std::string(), const std::string& Unused3 = std::string());
// The name of the volume that holds Folder (as GetVolumeNameW); empty when
// it cannot be found.
std::string GetVolumeLabel(const std::string& Folder);
