// File queries: sizes, open tests, whether a path's folder can be searched,
// and the name under which the file system lists an entry. They never raise
// for a missing or unreadable file, and write nothing to any log.
#pragma once

#include <cstdint>
#include <string>

#include "platform/PosixFs.h"
#include "platform/WideString.h"

// The result code of the calling thread's latest single-entry search made by
// GetFileSizeW, SearchPathExistsW or GetListedNameW: 0 found, 18 when the
// folder exists but holds no such entry, 3 when the folder is missing, else
// the Windows-style code of the failure (5 access denied, ...).
extern thread_local int64_t LastFindFirstResult;
// The attribute word of the entry that search found: 0x10 folder, 0x01
// locked, 0x02 name begins with ".", 0x40 symbolic link (the entry itself),
// 0x100000 pipe, 0x200000 device, 0x400000 socket; 0 when it found nothing.
// Read right after the query, on the same thread.
extern thread_local uint32_t LastFindFirstAttributes;

// The attribute word (as above) of the entry Name whose own status is St; the
// locked bit is looked up at Path only when WithLocked is set.
uint32_t EntryAttributes(const std::string& Name, const PosixStat& St, const std::string& Path,
                         bool WithLocked);

// The size of the entry Path names (the entry itself: a symbolic link is not
// followed; "*" and "?" are plain characters). -1 when the search finds
// nothing or fails (LastFindFirstResult says why), -2 for a folder. When
// FileTime is given it receives the entry's last-write time (64-bit, 100 ns
// since 1601, UTC; also for a folder), else 0.
int64_t GetFileSizeW(const WideString& Path, int64_t* FileTime = nullptr);
// The size of the file as opened for reading; -1 when it cannot be opened
// (or is a folder).
int64_t GetFileSizeByOpenW(const WideString& Path);
// Whether the file can be opened for reading; false for a folder.
bool FileCanBeOpenedW(const WideString& Path);
// Whether an existing file can be opened for reading and writing; a missing
// file gives false and is not created.
bool FileCanBeWrittenW(const WideString& Path);
// True when the entry exists or its folder exists and holds no such entry
// (search codes 0 or 18).
bool SearchPathExistsW(const WideString& Path);
// The entry's name as the file system lists it (its stored letter case on a
// file system that ignores case); empty when there is no such entry.
WideString GetListedNameW(const WideString& Path);
// NormalizePathW of the folder part of Path + "/" + GetListedNameW(Path);
// empty when there is no such entry.
WideString GetListedPathW(const WideString& Path);
