// The SQLite settings file (".cfg"): the settings store interface kept in the
// tables SECTIONS and DATA of an SQLite database, with a one-time import of
// an INI file of the same name when the database is new.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "foundation/NxIniFiles.h"
#include "foundation/NxSqlite.h"

// How long a statement of a store opened from now on waits for another
// connection's lock before it fails: 5000 ms (tests shorten it).
extern std::atomic<int> SqlIniBusyTimeoutMs;

// Section names are stored upper-cased (ASCII a-z only), so they ignore case;
// keys are compared byte for byte. A value of at most 100 bytes, all in 32 to
// 127, is kept as text in VALUE; any other value goes unchanged into BINVALUE.
//
// Any thread may call any operation: one process-wide re-entrant lock
// serialises every operation of every store object, and between processes
// SQLite's file locks arbitrate (a statement waits up to 5 seconds for a
// competing lock). Every statement commits when it completes.
//
// Failures: a read that cannot be done (a lock held past the time-out after a
// few tries, an I/O error, a damaged file) throws ESqliteError, never returns
// the default; reads never write (a missing section is not created). Writes
// and deletes throw ESqliteError. Both set the thread's last error to the
// Windows-style code of the failure (5 for a read-only or denied file).
// Collected writes, for a run started only to run: from CollectSettingsWrites
// on, WriteString and DeleteKey of every store object of the process keep the
// change in memory, where the reads of every store object on that file see
// it; the first change of an object checks that the file can be written (the
// write lock is taken and a row written and rolled back, so the file stays
// as it was and nothing is synced) and throws as a failed write does.
// WriteCollectedSettings then writes each file's changes in one transaction,
// leaving alone values that are stored already, and ends the collecting; it
// throws the failure of the first file that could not be written (the others
// are written still; the changes are dropped either way). A process that
// dies before leaves the files as they were. Any thread may call them.
void CollectSettingsWrites();
bool SettingsWritesCollected();
void WriteCollectedSettings();
// While one lives, the writes of its thread go to the file at once even when
// writes are collected (a collected change of the same key is dropped): for
// a mark that must be on the disk while the run goes on, such as the result
// a killed run leaves behind.
class TSettingsWriteThrough {
 public:
  TSettingsWriteThrough();
  ~TSettingsWriteThrough();
  TSettingsWriteThrough(const TSettingsWriteThrough&) = delete;
  TSettingsWriteThrough& operator=(const TSettingsWriteThrough&) = delete;
};

class TNxSQLIniFile : public TNxCustomINIFile {
 public:
  // Opens FileName with its extension changed to ".cfg" (appended when it
  // has none). A missing folder is created; a zero-length file is moved aside
  // to the name + "0"; a new file is created with mode 0600, gets the schema
  // (DBVersion 100) and the values of the INI file of the same name with the
  // extension ".ini", when there is one, and appears under its name only when
  // complete. Throws ESqliteError (or SoftException for a folder or file that
  // cannot be created); a new file whose set-up failed is not left behind, so
  // the next open starts afresh.
  explicit TNxSQLIniFile(const WideString& FileName);
  ~TNxSQLIniFile() override;

  // A write transaction on this store's connection: BeginWrite takes the
  // file's write lock at once (BEGIN IMMEDIATE, waiting up to the busy
  // time-out for another connection's lock), so other connections see the
  // writes up to CommitWrite all at once or not at all, and no other writer
  // comes in between. The calling thread holds the process-wide store lock
  // from BeginWrite until CommitWrite or RollbackWrite (call exactly one of
  // them, on the same thread). Not nested. BeginWrite and CommitWrite throw
  // ESqliteError (a failed commit is rolled back and the lock released);
  // RollbackWrite never throws.
  void BeginWrite();
  void CommitWrite();
  void RollbackWrite();

  std::string ReadString(const std::string& Section, const std::string& Ident,
                         const std::string& Default) override;
  // A value equal to the stored one (and to be kept in the same column) is
  // not written again.
  void WriteString(const std::string& Section, const std::string& Ident,
                   const std::string& Value) override;
  // Key names in byte order.
  void ReadSection(const std::string& Section, TStringList& Strings) override;
  // Always throws SoftException "TNxSQLIniFile.ReadSections not implemented".
  void ReadSections(TStringList& Strings) override;
  // "key=value" lines in key byte order.
  void ReadSectionValues(const std::string& Section, TStringList& Strings) override;
  // Always throws SoftException "TNxSQLIniFile.EraseSection not implemented".
  void EraseSection(const std::string& Section) override;
  void DeleteKey(const std::string& Section, const std::string& Ident) override;
  // Commits an open transaction; with auto-commit (always) nothing to do.
  void UpdateFile() override;
  // Whether the key exists (exact case).
  bool ValueExists(const std::string& Section, const std::string& Ident) override;
  // 1,000,000,000: the store keeps long values whole.
  int32_t MaxValueLength() override;

  // The ID of the section's row; 0 when it has none and Create is false.
  int64_t GetSectionID(const std::string& Section, bool Create);
  void CommitNow();

  // The collected changes of one section (see CollectSettingsWrites).
  struct TPendingSection {
    std::string Name;                                        // as first given
    std::map<std::string, std::optional<std::string>> Keys;  // nullopt: deleted
  };

  // The ".cfg" name of FileName (8-bit form).
  static std::string SettingsDatabaseName(const std::string& FileName);

 private:
  friend void WriteCollectedSettings();
  struct Statements;
  // The collected change of the key, or null when there is none.
  const std::optional<std::string>* PendingValue(const std::string& Section, const std::string& Ident) const;
  void CollectChange(const std::string& Section, const std::string& Ident, std::optional<std::string> Value);
  void DropCollectedChange(const std::string& Section, const std::string& Ident);
  // Writes Sections (upper-cased name -> its changes) in one transaction.
  void WriteChanges(const std::map<std::string, TPendingSection>& Sections);
  void ListStoredSection(const std::string& Section, TStringList& Strings, bool WithValues);
  void OpenDatabase();
  // Makes the new settings database Path with the schema and the imported
  // INI values; when another process made Path meanwhile, that one stays.
  void CreateDatabase(const std::string& Path);
  void ImportIniFile();
  void PrepareStatements();
  // Whether the key has a row; its value goes to Value when given.
  bool ReadValue(const std::string& Section, const std::string& Ident, std::string* Value);
  // Fills Strings with the section's keys, or "key=value" lines.
  void ListSection(const std::string& Section, TStringList& Strings, bool WithValues);

  TSqliteDb db_;
  std::unique_ptr<Statements> stmts_;
  bool inSetup_ = false;  // inside the set-up transaction of a new file
  bool inWrite_ = false;  // inside BeginWrite .. CommitWrite
  bool writeChecked_ = false;  // a collected change has shown the file writable
};
