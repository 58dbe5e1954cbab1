// One folder's stored contents in memory (TFolderContents with its entries
// and their alternates) and the folder-contents stream; the AppleDouble files
// that carry a file's Finder information and resource fork through a copy.
// Relies on the file-list database's records (FileListDatabase.h).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "filesystem/FileListDatabase.h"
#include "foundation/ElUnicodeStrings.h"
#include "foundation/TnTClasses.h"
#include "platform/WideString.h"

// A file's Finder information, 32 bytes as the file system gives them.
using TFinderInfo = std::array<uint8_t, 32>;

// ---------------------------------------------------------------------------
// The folder-contents stream. Integers are 32-bit little-endian; a text is
// its byte length followed by its UTF-8 bytes:
//   04 03 02 01, count n, n entry records, 01 02 03 04.
// An entry record: name, alternates count a, a alternate records (name,
// Kind, SeqID, SeqNum, DependsOn, ExtraText), 5, the five original names,
// 210, the 210-byte block of the five location records.
// Every reader checks a count or length against the bytes the stream has
// left before it allocates or reads; a short or inconsistent stream throws
// SoftException with one of the format's texts ("Invalid Folder Contents
// Data (1)" / "(2)", "TEntryInfo data error (1)" / "(2)").

// One alternate (older version) of an entry.
struct TAlternatesInfo {
  int32_t Kind = 0;       // checkpoint kind
  int32_t SeqID = 0;
  int32_t SeqNum = 0;
  int32_t DependsOn = 0;
  std::string ExtraText;  // carried through the stream only

  // The four numbers and ExtraText (the name is the caller's).
  void LoadFromStream(TStream& Stream);
  void SaveToStream(TStream& Stream) const;
};

// One alternate with its name (UTF-8).
struct TEntryAlternate {
  std::string Name;
  TAlternatesInfo Info;
};

// One entry of a folder. Locations and OrigNames are indexed 0..4 for the
// locations (volumes) 1..5.
struct TEntryInfo {
  // The alternates, in order; none when the entry has no list.
  std::unique_ptr<std::vector<TEntryAlternate>> Alternates;
  // The name under which the entry exists at each location when it differs
  // from its own (UTF-8); empty otherwise.
  std::array<std::string, kDBVolumeCount> OrigNames;
  std::array<tDBFileRec, kDBVolumeCount> Locations{};

  // Frees the alternates and empties the names (the locations stay).
  void Done();
  // One entry record from its alternates count on (the name is the
  // caller's). Throws as the stream rules above say; what was read stays.
  void LoadFromStream(TStream& Stream);
  void SaveToStream(TStream& Stream) const;
};
using PEntryInfo = TEntryInfo*;

// One folder's entries. The three Add operations take the object's lock
// (re-entrant: they nest); Clear, IsEmpty, the stream operations and the
// database transfers do not, so a caller sharing the object between threads
// keeps those apart from the Adds. Every NameIndex item's value is a slot
// below Count of Entries.
class TFolderContents {
 public:
  // Owner: the file-list database the entries belong to (not owned; may be
  // nullptr, which AddFileListEntry and AddAlternates then need not).
  explicit TFolderContents(TFileListDatabase* Owner);
  ~TFolderContents();
  TFolderContents(const TFolderContents&) = delete;
  TFolderContents& operator=(const TFolderContents&) = delete;

  WideString Folder;        // set by LoadFromDatabase
  TElWideStrings NameIndex;  // entry names (UTF-8), each with its slot as value
  std::vector<TEntryInfo> Entries;  // may be longer than Count
  int32_t Count = 0;        // slots in use; the next entry goes to slot Count
  TFileListDatabase* Owner = nullptr;
  bool Modified = false;    // an entry was added since the last Clear

  void Lock();
  void Unlock();
  // Releases every entry, empties Entries and NameIndex, Count 0, Modified
  // false.
  void Clear();
  bool IsEmpty() const { return NameIndex.Count() == 0; }

  // Appends an entry with Rec's five location records and names (UTF-8);
  // grows Entries by 1000 slots when full. Returns the name's NameIndex
  // position.
  int32_t AddEntryFromDatabaseRec(const WideString& Name, const tDatabaseRec& Rec);
  // Appends the compared item's entry, its location records filled for the
  // owner's left and right volumes (FillVolumeRecords, which may throw
  // ERangeError), and its alternates when it has any. Returns the NameIndex
  // position.
  int32_t AddFileListEntry(const TFileListEntry& Entry);
  // Marks Rec's right-volume record as having alternates and replaces
  // Info's alternates by the decoded names of the item's alternates list (a
  // chain whose sequence equals its dependency depends on the one before).
  // True.
  bool AddAlternates(tDatabaseRec& Rec, PEntryInfo Info, const TFileListEntry& Entry);

  // The file-list database keeps no folder-contents streams: both throw
  // SoftException saying so (after Clear and setting Folder, for the load).
  void LoadFromDatabase(TFileListDatabase* Database, const WideString& Folder);
  void SaveToDatabase(TFileListDatabase* Database);

  // Reads the whole stream from position 0 into this (empty) object; throws
  // as the stream rules above say, keeping the entries read before.
  void LoadFromStream(TStream& Stream);
  // Writes at the stream's position, entries in NameIndex order.
  void SaveToStream(TStream& Stream) const;

 private:
  std::recursive_mutex lock_;
};

// ---------------------------------------------------------------------------
// AppleDouble files (version 2, big-endian): a 26-byte header, one 12-byte
// descriptor per entry (ID 9 Finder information, ID 2 resource fork), the 32
// bytes of Finder information, then the resource fork.

// Writes Source's Finder information and, when it has one, its resource fork
// into a new AppleDouble file Target (an existing Target is removed first).
// True when the file was written completely; on false Target does not exist
// afterwards (also for a fork of 4 GiB or more, which the format cannot
// describe).
bool WriteAppleDoubleFile(const WideString& Source, const WideString& Target);
// Writes the Finder information and resource fork held by the AppleDouble
// file Source onto Target, keeping Target's times. Stops at the first read,
// seek or format failure (a foreign magic, more than 20 entries, an entry
// reaching past the end of Source), keeping what it wrote before; reports
// nothing.
void ApplyAppleDoubleFile(const WideString& Source, const WideString& Target);
