// The settings store interface shared by the INI and SQLite stores, the
// in-memory INI file store, the string-list classes they keep their lines in,
// and the silent diagnostic hook.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "foundation/Basics.h"  // TDateTime
#include "platform/WideString.h"

// Silent diagnostic hooks called from many places: they write nothing and
// only clear the thread's pending I/O result (IOResult).
void DebugMessage(const std::string& Text, int Level);
void DebugMessageW(const WideString& Text, int Level);

// ---------------------------------------------------------------------------
// String lists

// A list of 8-bit (UTF-8) strings, each with an optional object pointer that
// the list never owns. Comparison ignores the case of ASCII letters unless
// CaseSensitive is set. Every change calls the virtual Changed().
// Not thread-safe: one thread uses a list at a time.
class TStringList {
 public:
  enum class TDuplicates { dupIgnore, dupAccept, dupError };

  TStringList() = default;
  TStringList(const TStringList&) = default;
  TStringList& operator=(const TStringList&) = default;
  virtual ~TStringList() = default;

  int32_t Count() const { return static_cast<int32_t>(Items.size()); }
  // An index outside 0..Count-1 throws std::out_of_range.
  const std::string& Strings(int32_t Index) const;
  void Put(int32_t Index, const std::string& S);
  void* Objects(int32_t Index) const;
  void PutObject(int32_t Index, void* Object);

  // Appends (or, in a sorted list, inserts in order) and returns the index.
  // A sorted list that ignores duplicates returns the index of the equal
  // string already there; one that refuses them throws std::invalid_argument
  // "String list does not allow duplicates".
  int32_t Add(const std::string& S);
  // The same, taking S's characters over (no copy in an unsorted list).
  int32_t Add(std::string&& S);
  int32_t AddObject(const std::string& S, void* Object);
  // Appends Source's strings and objects in their order, taking their
  // characters over, and empties Source (one Changed() call each).
  void TakeAllFrom(TStringList& Source);
  // Inserting into a sorted list throws std::logic_error.
  void Insert(int32_t Index, const std::string& S);
  void InsertObject(int32_t Index, const std::string& S, void* Object);
  void Delete(int32_t Index);
  void Clear();
  // Replaces the contents by a copy of Source's strings and objects.
  void Assign(const TStringList& Source);

  // Index of the first equal string (binary search in a sorted list), -1
  // when absent.
  virtual int32_t IndexOf(const std::string& S) const;
  // Index of the first "Name=..." line whose name equals Name, -1 when absent.
  virtual int32_t IndexOfName(const std::string& Name) const;
  // The text before the first "=" of line Index; empty when it has none.
  std::string Names(int32_t Index) const;
  // The text after the first "=" of line Index; empty when it has none.
  std::string ValueFromIndex(int32_t Index) const;
  // The value of the first line named Name; empty when absent.
  std::string Values(const std::string& Name) const;

  // Sorted lists: Find gives the index of S or where it would go.
  bool Find(const std::string& S, int32_t& Index) const;
  void Sort();
  bool Sorted() const { return SortedFlag; }
  void SetSorted(bool Value);
  TDuplicates Duplicates() const { return DuplicatesMode; }
  void SetDuplicates(TDuplicates Value) { DuplicatesMode = Value; }
  bool CaseSensitive() const { return CaseSensitiveFlag; }
  void SetCaseSensitive(bool Value);

  // All lines, each ended by LF. SetText splits at LF, CR LF and CR.
  std::string Text() const;
  void SetText(const std::string& Value);
  // The lines as one comma text (JoinCommaText) and back (SplitCommaText;
  // a sorted list sorts the new lines).
  std::string CommaText() const;
  void SetCommaText(const std::string& Value);

  // <0, 0, >0 under the list's case rule.
  int CompareStrings(const std::string& A, const std::string& B) const;

 protected:
  // Called after every change of strings, objects, order or case rule.
  virtual void Changed() {}

 private:
  struct Item {
    std::string Str;
    void* Obj = nullptr;
  };
  std::vector<Item> Items;
  bool SortedFlag = false;
  bool CaseSensitiveFlag = false;
  TDuplicates DuplicatesMode = TDuplicates::dupIgnore;
};

// Comma text. Splitting: items are separated by "," or by blanks (codes 1 to
// 32) outside double quotes, blanks around items are dropped, and an item in
// double quotes keeps its blanks and commas, a doubled quote inside standing
// for one; "a,,b" has an empty middle item, a comma at the end adds none
// (one empty item with TrailingCommaAddsItem), an unclosed quote runs to the end. Joining: items separated by ","; an item
// that is empty or holds a blank, a control character, a comma or a double
// quote is written in double quotes with its quotes doubled, so every list
// comes back from its own comma text. Without QuoteEmptyItems an empty item is
// written bare (the list form, which reads back with TrailingCommaAddsItem).
std::vector<std::string> SplitCommaText(const std::string& Text, bool TrailingCommaAddsItem = false);
std::string JoinCommaText(const std::vector<std::string>& Items, bool QuoteEmptyItems = true);

// The list type the INI store keeps its sections and lines in: unsorted,
// case-insensitive by default.
class TNxSimpleStringList : public TStringList {
 protected:
  void Changed() override { TStringList::Changed(); }
};

// A string-to-integer map with a fixed number of buckets; duplicate keys are
// allowed and the entry added last is found first. Keys compare byte for byte.
class TNxStringHash {
 public:
  explicit TNxStringHash(uint32_t Size);
  virtual ~TNxStringHash();
  TNxStringHash(const TNxStringHash&) = delete;
  TNxStringHash& operator=(const TNxStringHash&) = delete;

  void Add(const std::string& Key, int32_t Value);
  void Clear();
  // Sets the value of the first entry found; false when Key is absent.
  bool Modify(const std::string& Key, int32_t Value);
  // Unlinks the first entry found; nothing when absent.
  void Remove(const std::string& Key);
  // The value of the first entry found, -1 when absent.
  int32_t ValueOf(const std::string& Key) const;

 protected:
  // Rotate left by 2 and XOR each byte in.
  virtual uint32_t HashOf(const std::string& Key) const;

 private:
  struct Entry {
    Entry* Next;
    std::string Key;
    int32_t Value;
  };
  Entry** Find(const std::string& Key) const;
  std::vector<Entry*> Buckets;
};

// A string list whose IndexOf and IndexOfName go through two hash tables,
// built lazily and dropped by every change. Where a string occurs several
// times, the look-ups give the highest index.
class TNxHashedStringList : public TStringList {
 public:
  TNxHashedStringList() = default;
  TNxHashedStringList(const TNxHashedStringList&) = delete;
  TNxHashedStringList& operator=(const TNxHashedStringList&) = delete;
  ~TNxHashedStringList() override = default;

  int32_t IndexOf(const std::string& S) const override;
  int32_t IndexOfName(const std::string& Name) const override;

 protected:
  void Changed() override;

 private:
  std::string HashKey(const std::string& S) const;
  const TNxStringHash& CurrentHash(bool Names) const;
  mutable std::unique_ptr<TNxStringHash> ValueHash;
  mutable std::unique_ptr<TNxStringHash> NameHash;
  mutable bool ValueHashValid = false;
  mutable bool NameHashValid = false;
};

// ---------------------------------------------------------------------------
// Settings stores

// One interface over every settings store: string values under keys inside
// named sections, plus typed values built on the string operations. Errors of
// the string operations (SoftException and subclasses) propagate unchanged.
// A store object is used by one thread at a time unless the concrete store
// says otherwise.
class TNxCustomINIFile {
 public:
  // Every "?" of FileName becomes "x".
  explicit TNxCustomINIFile(const WideString& FileName);
  virtual ~TNxCustomINIFile() = default;
  TNxCustomINIFile(const TNxCustomINIFile&) = delete;
  TNxCustomINIFile& operator=(const TNxCustomINIFile&) = delete;

  const WideString& FileName() const { return fFileName; }

  virtual std::string ReadString(const std::string& Section, const std::string& Ident,
                                 const std::string& Default) = 0;
  virtual void WriteString(const std::string& Section, const std::string& Ident,
                           const std::string& Value) = 0;

  // "0x1F" and "0X1F" read as hexadecimal ("$1F"); an empty or malformed text
  // (also "0x" alone, "12abc") or one out of range gives Default.
  virtual int32_t ReadInteger(const std::string& Section, const std::string& Ident,
                              int32_t Default);
  virtual void WriteInteger(const std::string& Section, const std::string& Ident, int32_t Value);
  // True when the stored number is not 0; a malformed text gives Default.
  virtual bool ReadBool(const std::string& Section, const std::string& Ident, bool Default);
  // Writes "1" or "0".
  virtual void WriteBool(const std::string& Section, const std::string& Ident, bool Value);
  // The value is hexadecimal text, two digits a byte (either case). Writes
  // Length div 2 bytes at Stream's write position and returns their count; an
  // empty text returns 0 and leaves Stream alone. A digit pair that is not
  // hexadecimal throws SoftException naming section and key.
  virtual int32_t ReadBinaryStream(const std::string& Section, const std::string& Ident,
                                   std::ostream& Stream);
  // Dates, times and numbers are stored as "yyyy-mm-dd", "hh:nn:ss",
  // "yyyy-mm-dd hh:nn:ss" and the shortest decimal text that reads back
  // exactly, whatever the locale; an empty or unreadable text gives Default.
  // Writing a date outside the years 1 to 9999 throws EConvertError.
  virtual TDateTime ReadDate(const std::string& Section, const std::string& Ident,
                             TDateTime Default);
  virtual TDateTime ReadDateTime(const std::string& Section, const std::string& Ident,
                                 TDateTime Default);
  virtual double ReadFloat(const std::string& Section, const std::string& Ident, double Default);
  virtual TDateTime ReadTime(const std::string& Section, const std::string& Ident,
                             TDateTime Default);
  // Encodes the bytes from Stream's read position to its end as upper-case
  // hexadecimal text; an empty remainder writes the empty string.
  virtual void WriteBinaryStream(const std::string& Section, const std::string& Ident,
                                 std::istream& Stream);
  virtual void WriteDate(const std::string& Section, const std::string& Ident, TDateTime Value);
  virtual void WriteDateTime(const std::string& Section, const std::string& Ident,
                             TDateTime Value);
  virtual void WriteFloat(const std::string& Section, const std::string& Ident, double Value);
  virtual void WriteTime(const std::string& Section, const std::string& Ident, TDateTime Value);

  // Fills Strings with the section's key names.
  virtual void ReadSection(const std::string& Section, TStringList& Strings) = 0;
  // Fills Strings with all section names.
  virtual void ReadSections(TStringList& Strings) = 0;
  // ReadSections, keeping only names that begin with Prefix (ASCII case
  // ignored).
  virtual void ReadSectionsWithPrefix(const std::string& Prefix, TStringList& Strings);
  // Fills Strings with the section's lines, each key "=" value.
  virtual void ReadSectionValues(const std::string& Section, TStringList& Strings) = 0;
  virtual void EraseSection(const std::string& Section) = 0;
  virtual void DeleteKey(const std::string& Section, const std::string& Ident) = 0;
  // Makes pending changes permanent; a failure throws SoftException and keeps
  // the changes pending.
  virtual void UpdateFile() = 0;
  // Whether the section holds the key (case-insensitively).
  virtual bool ValueExists(const std::string& Section, const std::string& Ident);
  // The longest value kept in one key: 10000 here; stores may allow more.
  virtual int32_t MaxValueLength();

  // True when the section holds at least one key; a section with no keys
  // counts as absent.
  bool SectionExists(const std::string& Section);

 protected:
  WideString fFileName;
};

// A whole INI text file held in memory: loaded at construction, changed in
// memory, written back as a whole by UpdateFile through a temporary file
// beside it (created exclusively, fsync'ed, renamed over the file), keeping
// the previous versions as FileName + ".bak", ".bak2", ".bak3", ".bak4".
// Section and key look-ups ignore ASCII case and find the first match.
// One thread uses an object at a time. Several stores and processes (the
// main program and the scheduler) may write one file: a save holds an
// advisory lock (flock on FileName + ".lock" beside it) and, when the file
// changed since this store read it, first reads it again and applies this
// store's own changes to it, so that no store's update is lost. Readers need
// no lock: the rename shows them the old file or the new one.
class TNxMemIniFile : public TNxCustomINIFile {
 public:
  // Loads the file (see LoadValues). An unreadable file with no good backup
  // throws SoftException, so construction fails; a missing file gives an
  // empty store.
  explicit TNxMemIniFile(const WideString& FileName);
  ~TNxMemIniFile() override;

  std::string ReadString(const std::string& Section, const std::string& Ident,
                         const std::string& Default) override;
  // Sets Modified only when the stored line really changes. The caller keeps
  // CR and LF out of Value.
  void WriteString(const std::string& Section, const std::string& Ident,
                   const std::string& Value) override;
  void ReadSection(const std::string& Section, TStringList& Strings) override;
  // The receiving list also gets the internal section lists as item objects;
  // they stay owned by the store.
  void ReadSections(TStringList& Strings) override;
  void ReadSectionValues(const std::string& Section, TStringList& Strings) override;
  void EraseSection(const std::string& Section) override;
  void DeleteKey(const std::string& Section, const std::string& Ident) override;
  // Writes the file when Modified, under the lock described above (waiting up
  // to 30 seconds for another writer; then 32, sharing violation). Working
  // files of killed saves of this file (FileName + ".<n>.$$$") that are ours
  // and no longer in use are removed on the way. On failure throws
  // SoftException naming the file and the cause; the file on disk is the old
  // one (or, when even that is gone, its newest backup) and Modified stays
  // true. A file that cannot be read again is replaced by this store's
  // content, as without a lock.
  void UpdateFile() override;

  // Re-reads the file; when Modified it saves instead (unsaved changes are
  // written, not discarded). The file itself is read when it is good; when it
  // is missing, empty or unreadable the newest good backup is read, and
  // LoadNote() says which. Nothing readable and something unreadable: throws
  // SoftException with the read error.
  void LoadValues();
  // Replaces the contents by the parsed lines of List; sets Modified. From
  // then on until the next save the whole content replaces the file (as
  // after Clear, Rename without reload and AddSection from outside).
  void SetStrings(const TStringList& List);
  // The file's lines: "[name]", the section's lines, an empty line.
  void GetStrings(TStringList& List) const;
  // Removes all sections; sets Modified when there was at least one.
  void Clear();
  // Appends a new section (also when one of that name exists) and returns its
  // line list, owned by the store.
  TNxSimpleStringList* AddSection(const std::string& Name);
  // Sets the file name and, when Reload, calls LoadValues.
  void Rename(const std::string& FileName, bool Reload);

  bool CaseSensitive() const { return Sections.CaseSensitive(); }
  void SetCaseSensitive(bool Value);
  bool Modified() const { return fModified; }
  // Forgets unsaved changes, so that the next LoadValues reads the file.
  void ClearModified() { fModified = false; }
  // Empty after a load from the file itself; otherwise the line that says
  // which backup was read and why (also written to the thread's run log).
  const std::string& LoadNote() const { return fLoadNote; }

 protected:
  TNxSimpleStringList* FindSection(const std::string& Section) const;

  TNxSimpleStringList Sections;  // objects: owned TNxSimpleStringList of lines
  bool fModified = false;
  std::string fLoadNote;

 private:
  // One change made through WriteString, DeleteKey or EraseSection.
  struct TChange {
    enum TKind { Write, Delete, Erase } Kind;
    std::string Section, Ident, Value;
  };
  // What the file was when this store last read or wrote it.
  struct TFileIdentity {
    bool Exists = false;
    uint64_t Device = 0, Inode = 0;
    int64_t Size = 0, ModSec = 0, ModNsec = 0;
    bool operator==(const TFileIdentity&) const = default;
  };
  static TFileIdentity IdentityOf(const std::string& File);

  void FreeSections();
  TNxSimpleStringList* NewSection(const std::string& Name);
  // Reads the file (or its newest good backup) into the store; Note tells
  // whether LoadNote is set. Throws as LoadValues does.
  void ReadFromDisk(bool Note);
  // Under the save lock: when the file changed since it was read, reads it
  // again and applies this store's changes to it.
  void MergeWithFile(const std::string& File);
  void NoteChange(TChange::TKind Kind, const std::string& Section, const std::string& Ident,
                  const std::string& Value);
  void SaveLocked(const std::string& File);

  std::vector<TChange> fChanges;  // since the last load or save
  bool fReplaceWhole = false;     // the whole content replaces the file
  TFileIdentity fReadIdentity;    // the file as read or written last
};

// A TNxMemIniFile that also writes pending changes when destroyed. A failed
// final save cannot throw from the destructor; it goes to the exceptions log
// and to HandleCaughtException instead of being dropped. Call UpdateFile()
// first where the caller must know.
class TNxIniFile : public TNxMemIniFile {
 public:
  using TNxMemIniFile::TNxMemIniFile;
  ~TNxIniFile() override;
};
