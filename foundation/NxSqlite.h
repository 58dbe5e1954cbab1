// A thin RAII wrapper over the SQLite C API: a connection and its prepared
// statements. Values only ever reach SQL through bound parameters. Failures
// throw ESqliteError, which carries SQLite's result codes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "foundation/NxExceptionReport.h"

struct sqlite3;
struct sqlite3_stmt;
struct sqlite3_blob;

// An SQLite failure: the message names the operation and SQLite's text.
class ESqliteError : public SoftException {
 public:
  ESqliteError(const std::string& Message, int Code, int ExtendedCode, int SystemErrno);
  int Code() const { return code_; }                  // primary result code
  int ExtendedCode() const { return extendedCode_; }  // extended result code
  int SystemErrno() const { return systemErrno_; }    // errno of an I/O failure, else 0
  // Another connection held a lock for longer than the busy time-out.
  bool IsBusy() const;
  // The Windows-style code of the failure (5 access denied, 32 locked, 112
  // disk full, the mapped errno of an I/O error, ...).
  int64_t WinError() const;

 private:
  int code_;
  int extendedCode_;
  int systemErrno_;
};

// A prepared statement. Move-only; finalized by the destructor. Bind indexes
// count from 1, column indexes from 0. Used by one thread at a time.
class TSqliteStatement {
 public:
  TSqliteStatement() = default;
  TSqliteStatement(sqlite3* Db, sqlite3_stmt* Stmt) : db_(Db), stmt_(Stmt) {}
  TSqliteStatement(TSqliteStatement&& Other) noexcept;
  TSqliteStatement& operator=(TSqliteStatement&& Other) noexcept;
  TSqliteStatement(const TSqliteStatement&) = delete;
  TSqliteStatement& operator=(const TSqliteStatement&) = delete;
  ~TSqliteStatement();

  // Ends the current run and clears every binding, ready to run again.
  void Reset();
  // The bind index of the named parameter (":NAME"); throws ESqliteError
  // when the statement has no such parameter.
  int ParameterIndex(const char* Name) const;
  void BindText(int Index, std::string_view Text);
  void BindBlob(int Index, std::string_view Bytes);
  // The same without a copy: Bytes must stay unchanged until the statement
  // is reset.
  void BindBlobInPlace(int Index, std::string_view Bytes);
  void BindInt64(int Index, int64_t Value);
  void BindNull(int Index);
  // A blob of Size zero bytes, to be filled afterwards through TSqliteBlob.
  void BindZeroBlob(int Index, int64_t Size);
  // Runs one step: true when a row is ready, false when the statement is
  // done. Throws ESqliteError on failure.
  bool Step();
  // Runs the statement to its end (for statements without rows).
  void Run();

  bool ColumnIsNull(int Column) const;
  int64_t ColumnInt64(int Column) const;
  double ColumnDouble(int Column) const;
  // The column holds an INTEGER or REAL value.
  bool ColumnIsNumber(int Column) const;
  // The column's bytes as text or blob ("" for NULL).
  std::string ColumnText(int Column) const;
  std::string ColumnBlob(int Column) const;
  // The same bytes in place: valid until the next step, reset or column
  // call of another type on this column.
  std::string_view ColumnTextView(int Column) const;
  std::string_view ColumnBlobView(int Column) const;

  bool IsPrepared() const { return stmt_ != nullptr; }

 private:
  void Check(int Rc, const char* What) const;
  sqlite3* db_ = nullptr;
  sqlite3_stmt* stmt_ = nullptr;
};

// One connection. Move-only; closed by the destructor. Used by one thread at
// a time (its owner serialises access).
class TSqliteDb {
 public:
  TSqliteDb() = default;
  TSqliteDb(TSqliteDb&& Other) noexcept;
  TSqliteDb& operator=(TSqliteDb&& Other) noexcept;
  TSqliteDb(const TSqliteDb&) = delete;
  TSqliteDb& operator=(const TSqliteDb&) = delete;
  ~TSqliteDb();

  // How a connection guards itself. Serialized: SQLite takes the
  // connection's own mutex in every call (every column read, too). Guarded:
  // none (SQLITE_OPEN_NOMUTEX), for a connection whose owner holds a lock of
  // its own around every use of it and of its statements, from any thread.
  enum class TThreading { Serialized, Guarded };
  // Opens Path for reading and writing; it is never created here (a missing
  // file fails), so the caller decides how a new file is made. Throws.
  static TSqliteDb Open(const std::string& Path, TThreading Threading = TThreading::Serialized);
  // Opens an existing Path for reading only (SQLITE_OPEN_READONLY). Throws.
  static TSqliteDb OpenReadOnly(const std::string& Path, TThreading Threading = TThreading::Serialized);

  // Runs a fixed script of statements (no values in it) one after another.
  void ExecScript(const std::string& Script);
  TSqliteStatement Prepare(const std::string& Sql);
  // Waits up to Ms for another connection's lock before a statement fails.
  void SetBusyTimeout(int Ms);
  // True outside an explicit transaction.
  bool AutoCommit() const;
  // Rows changed by the latest INSERT, UPDATE or DELETE.
  int64_t Changes() const;
  // The row ID of the latest successful INSERT on this connection.
  int64_t LastInsertRowId() const;
  void Close();
  bool IsOpen() const { return db_ != nullptr; }
  sqlite3* Handle() const { return db_; }

 private:
  explicit TSqliteDb(sqlite3* Db) : db_(Db) {}
  sqlite3* db_ = nullptr;
};

// Incremental access to one blob value (sqlite3_blob): a large value moves
// in pieces, never as one buffer. Its size is fixed when the row is written
// (BindZeroBlob); a change of the row ends the handle's use. Move-only;
// closed by the destructor. Failures throw ESqliteError.
class TSqliteBlob {
 public:
  TSqliteBlob() = default;
  TSqliteBlob(TSqliteBlob&& Other) noexcept;
  TSqliteBlob& operator=(TSqliteBlob&& Other) noexcept;
  TSqliteBlob(const TSqliteBlob&) = delete;
  TSqliteBlob& operator=(const TSqliteBlob&) = delete;
  ~TSqliteBlob();

  // The value of Column in the row RowId of Table (database "main"); for
  // writing when Writable. A NULL value cannot be opened.
  static TSqliteBlob Open(TSqliteDb& Db, const char* Table, const char* Column, int64_t RowId, bool Writable);
  int64_t Size() const;
  // Count bytes from Offset; the range must lie inside the value.
  void Read(void* Buffer, int Count, int64_t Offset);
  void Write(const void* Buffer, int Count, int64_t Offset);

 private:
  TSqliteBlob(sqlite3* Db, sqlite3_blob* Blob) : db_(Db), blob_(Blob) {}
  sqlite3* db_ = nullptr;
  sqlite3_blob* blob_ = nullptr;
};

// Throws ESqliteError for Rc (not SQLITE_OK/ROW/DONE) with What and the
// connection's message.
[[noreturn]] void ThrowSqliteError(sqlite3* Db, int Rc, const std::string& What);
