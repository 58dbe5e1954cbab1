// The SQLite wrapper: connections, prepared statements and error mapping.
#include "foundation/NxSqlite.h"

#include <sqlite3.h>

#include <utility>

#include "platform/WinErrors.h"

// Turns SQLite's C handles into move-only owners and its result codes into ESqliteError. A
// TSqliteDb opens the connection, its Prepare hands out statements to bind, step and read, and a
// TSqliteBlob opens on one value of a row. Statements and blobs only borrow the connection
// pointer, to build the error text after a failed call, so they should end before the connection
// does. SQLite keeps that text per connection and later calls replace it, so it is fetched right
// after the failure.
ESqliteError::ESqliteError(const std::string& Message, int Code, int ExtendedCode, int SystemErrno)
    : SoftException(Message), code_(Code), extendedCode_(ExtendedCode), systemErrno_(SystemErrno) {}

// SQLITE_BUSY comes from another connection's lock, SQLITE_LOCKED from a conflict inside one
// connection or a shared cache.
bool ESqliteError::IsBusy() const { return code_ == SQLITE_BUSY || code_ == SQLITE_LOCKED; }

int64_t ESqliteError::WinError() const {
  switch (code_) {
    case SQLITE_PERM:
    case SQLITE_READONLY:
    case SQLITE_AUTH:
      return WinError::AccessDenied;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return WinError::SharingViolation;
    case SQLITE_FULL:
      return WinError::DiskFull;
    case SQLITE_IOERR:
    case SQLITE_CANTOPEN:
      // An errno of 0 says nothing about the failure, so the general device error is used then.
      return systemErrno_ != 0 ? ErrnoToWinError(systemErrno_) : WinError::IoDevice;
    default:
      return WinError::IoDevice;
  }
}

void ThrowSqliteError(sqlite3* Db, int Rc, const std::string& What) {
  const int Extended = Db ? sqlite3_extended_errcode(Db) : Rc;
  const int Errno = Db ? sqlite3_system_errno(Db) : 0;
  const std::string Detail = Db ? sqlite3_errmsg(Db) : sqlite3_errstr(Rc);
  // Connections report extended codes, which keep the primary code in the low byte:
  // SQLITE_BUSY_SNAPSHOT is 517, and 517 & 0xFF gives 5, SQLITE_BUSY. IsBusy and WinError compare
  // primary codes and would miss the extended ones without the mask.
  throw ESqliteError(What + ": " + Detail, Rc & 0xFF, Extended, Errno);
}

// ---------------------------------------------------------------------------

TSqliteStatement::TSqliteStatement(TSqliteStatement&& Other) noexcept
    : db_(std::exchange(Other.db_, nullptr)), stmt_(std::exchange(Other.stmt_, nullptr)) {}

TSqliteStatement& TSqliteStatement::operator=(TSqliteStatement&& Other) noexcept {
  // Without this test a self-move would finalize the statement and then store the dead pointer
  // again.
  if (this != &Other) {
    if (stmt_) sqlite3_finalize(stmt_);
    db_ = std::exchange(Other.db_, nullptr);
    stmt_ = std::exchange(Other.stmt_, nullptr);
  }
  return *this;
}

TSqliteStatement::~TSqliteStatement() {
  if (stmt_) sqlite3_finalize(stmt_);
}

void TSqliteStatement::Check(int Rc, const char* What) const {
  if (Rc != SQLITE_OK) ThrowSqliteError(db_, Rc, What);
}

void TSqliteStatement::Reset() {
  // The result of reset repeats the last step's error, which was reported
  // already; the statement is usable again either way.
  sqlite3_reset(stmt_);
  // Bindings survive sqlite3_reset. Left in place, a parameter not bound for the next run would
  // keep its old value, and a pointer from BindBlobInPlace could outlive its bytes.
  sqlite3_clear_bindings(stmt_);
}

int TSqliteStatement::ParameterIndex(const char* Name) const {
  const int Index = sqlite3_bind_parameter_index(stmt_, Name);
  // Bind indexes count from 1, so 0 means not found. SQLite records no error for this, so the
  // exception is built here and not from the connection's message.
  if (Index == 0)
    throw ESqliteError(std::string("no parameter ") + Name + " in \"" + sqlite3_sql(stmt_) + "\"", SQLITE_RANGE,
                       SQLITE_RANGE, 0);
  return Index;
}

void TSqliteStatement::BindText(int Index, std::string_view Text) {
  Check(sqlite3_bind_text64(stmt_, Index, Text.data(), Text.size(), SQLITE_TRANSIENT, SQLITE_UTF8),
        "binding a text");
}

void TSqliteStatement::BindBlob(int Index, std::string_view Bytes) {
  // A zero-length blob stays a blob, not NULL.
  Check(Bytes.empty() ? sqlite3_bind_zeroblob(stmt_, Index, 0)
                      : sqlite3_bind_blob64(stmt_, Index, Bytes.data(), Bytes.size(), SQLITE_TRANSIENT),
        "binding a blob");
}

void TSqliteStatement::BindBlobInPlace(int Index, std::string_view Bytes) {
  // SQLITE_STATIC makes SQLite keep the caller's pointer, where SQLITE_TRANSIENT in BindBlob makes
  // it copy the bytes during the call.
  Check(Bytes.empty() ? sqlite3_bind_zeroblob(stmt_, Index, 0)
                      : sqlite3_bind_blob64(stmt_, Index, Bytes.data(), Bytes.size(), SQLITE_STATIC),
        "binding a blob");
}

void TSqliteStatement::BindInt64(int Index, int64_t Value) {
  Check(sqlite3_bind_int64(stmt_, Index, Value), "binding a number");
}

void TSqliteStatement::BindNull(int Index) { Check(sqlite3_bind_null(stmt_, Index), "binding NULL"); }

void TSqliteStatement::BindZeroBlob(int Index, int64_t Size) {
  // Tested before the cast, which would turn -1 into 18446744073709551615.
  if (Size < 0) throw ESqliteError("binding a blob of negative size", SQLITE_RANGE, SQLITE_RANGE, 0);
  Check(sqlite3_bind_zeroblob64(stmt_, Index, static_cast<sqlite3_uint64>(Size)), "binding an empty blob");
}

bool TSqliteStatement::Step() {
  const int Rc = sqlite3_step(stmt_);
  if (Rc == SQLITE_ROW) return true;
  if (Rc == SQLITE_DONE) return false;
  // The message quotes the SQL with its placeholders, not the bound values. ThrowSqliteError does
  // not return, so no return statement follows.
  ThrowSqliteError(db_, Rc, std::string("running \"") + sqlite3_sql(stmt_) + "\"");
}

void TSqliteStatement::Run() {
  while (Step()) {
  }
}

bool TSqliteStatement::ColumnIsNull(int Column) const {
  // Ask for the type before reading the column as text or blob: SQLite leaves it undefined once a
  // read has converted the value.
  return sqlite3_column_type(stmt_, Column) == SQLITE_NULL;
}

int64_t TSqliteStatement::ColumnInt64(int Column) const { return sqlite3_column_int64(stmt_, Column); }

double TSqliteStatement::ColumnDouble(int Column) const { return sqlite3_column_double(stmt_, Column); }

bool TSqliteStatement::ColumnIsNumber(int Column) const {
  // This is the stored type, not what the value could convert to: the text '12' is no number here,
  // though ColumnInt64 would read it as 12.
  const int Type = sqlite3_column_type(stmt_, Column);
  return Type == SQLITE_INTEGER || Type == SQLITE_FLOAT;
}

std::string TSqliteStatement::ColumnText(int Column) const { return std::string(ColumnTextView(Column)); }

std::string TSqliteStatement::ColumnBlob(int Column) const { return std::string(ColumnBlobView(Column)); }

std::string_view TSqliteStatement::ColumnTextView(int Column) const {
  const unsigned char* P = sqlite3_column_text(stmt_, Column);
  // The length must be asked for after the text, because fetching the text may convert the value:
  // an INTEGER 42 becomes the two bytes "42". Taking the length from SQLite also keeps text with
  // embedded zero bytes whole.
  const int N = sqlite3_column_bytes(stmt_, Column);
  return P ? std::string_view(reinterpret_cast<const char*>(P), static_cast<size_t>(N)) : std::string_view();
}

std::string_view TSqliteStatement::ColumnBlobView(int Column) const {
  const void* P = sqlite3_column_blob(stmt_, Column);
  const int N = sqlite3_column_bytes(stmt_, Column);
  // SQLite returns a null pointer for a zero-length blob too, so only ColumnIsNull tells it from
  // NULL.
  return P ? std::string_view(static_cast<const char*>(P), static_cast<size_t>(N)) : std::string_view();
}

// ---------------------------------------------------------------------------

TSqliteDb::TSqliteDb(TSqliteDb&& Other) noexcept : db_(std::exchange(Other.db_, nullptr)) {}

TSqliteDb& TSqliteDb::operator=(TSqliteDb&& Other) noexcept {
  if (this != &Other) {
    Close();
    db_ = std::exchange(Other.db_, nullptr);
  }
  return *this;
}

TSqliteDb::~TSqliteDb() { Close(); }

void TSqliteDb::Close() {
  // Statements are owned by their callers and finalized first; close_v2 also
  // copes with any left over.
  if (db_) sqlite3_close_v2(std::exchange(db_, nullptr));
}

namespace {

sqlite3* OpenWithFlags(const std::string& Path, int Flags, TSqliteDb::TThreading Threading) {
  sqlite3* Db = nullptr;
  Flags |= Threading == TSqliteDb::TThreading::Guarded ? SQLITE_OPEN_NOMUTEX : SQLITE_OPEN_FULLMUTEX;
  const int Rc = sqlite3_open_v2(Path.c_str(), &Db, Flags, nullptr);
  if (Rc != SQLITE_OK) {
    const int Extended = Db ? sqlite3_extended_errcode(Db) : Rc;
    const int Errno = Db ? sqlite3_system_errno(Db) : 0;
    // SQLite usually hands out a handle even when opening fails, and the message lives in it. The
    // text is copied into a string before the handle is closed; Db is null only when no handle
    // could be allocated.
    const std::string Detail = Db ? sqlite3_errmsg(Db) : sqlite3_errstr(Rc);
    sqlite3_close_v2(Db);  // a half-open handle is closed too
    throw ESqliteError("opening the database " + Path + ": " + Detail, Rc & 0xFF, Extended, Errno);
  }
  sqlite3_extended_result_codes(Db, 1);
  return Db;
}

}  // namespace

TSqliteDb TSqliteDb::OpenReadOnly(const std::string& Path, TThreading Threading) {
  return TSqliteDb(OpenWithFlags(Path, SQLITE_OPEN_READONLY, Threading));
}

TSqliteDb TSqliteDb::Open(const std::string& Path, TThreading Threading) {
  return TSqliteDb(OpenWithFlags(Path, SQLITE_OPEN_READWRITE, Threading));
}

void TSqliteDb::ExecScript(const std::string& Script) {
  const char* Tail = Script.c_str();
  while (Tail && *Tail) {
    sqlite3_stmt* Raw = nullptr;
    // Each pass compiles one statement and moves Tail behind it. The statement runs before the
    // next is compiled, so a script may create a table and then insert into it. Statements that
    // ran before a failure are not undone here.
    const int Rc = sqlite3_prepare_v2(db_, Tail, -1, &Raw, &Tail);
    if (Rc != SQLITE_OK) ThrowSqliteError(db_, Rc, "preparing a script statement");
    if (!Raw) continue;  // comments and blanks only
    TSqliteStatement Stmt(db_, Raw);
    Stmt.Run();
  }
}

TSqliteStatement TSqliteDb::Prepare(const std::string& Sql) {
  sqlite3_stmt* Raw = nullptr;
  // The persistent flag tells SQLite that the statement will be kept and reused. Only the first
  // statement in Sql is compiled.
  const int Rc = sqlite3_prepare_v3(db_, Sql.c_str(), -1, SQLITE_PREPARE_PERSISTENT, &Raw, nullptr);
  if (Rc != SQLITE_OK) ThrowSqliteError(db_, Rc, "preparing \"" + Sql + "\"");
  return TSqliteStatement(db_, Raw);
}

void TSqliteDb::SetBusyTimeout(int Ms) { sqlite3_busy_timeout(db_, Ms); }

// SQLite may roll a transaction back by itself after some errors, such as a full disk; this tells
// whether one is still open.
bool TSqliteDb::AutoCommit() const { return sqlite3_get_autocommit(db_) != 0; }

int64_t TSqliteDb::Changes() const { return sqlite3_changes64(db_); }

int64_t TSqliteDb::LastInsertRowId() const { return sqlite3_last_insert_rowid(db_); }

// ---------------------------------------------------------------------------

TSqliteBlob::TSqliteBlob(TSqliteBlob&& Other) noexcept
    : db_(std::exchange(Other.db_, nullptr)), blob_(std::exchange(Other.blob_, nullptr)) {}

TSqliteBlob& TSqliteBlob::operator=(TSqliteBlob&& Other) noexcept {
  if (this != &Other) {
    if (blob_) sqlite3_blob_close(blob_);
    db_ = std::exchange(Other.db_, nullptr);
    blob_ = std::exchange(Other.blob_, nullptr);
  }
  return *this;
}

TSqliteBlob::~TSqliteBlob() {
  if (blob_) sqlite3_blob_close(blob_);
}

TSqliteBlob TSqliteBlob::Open(TSqliteDb& Db, const char* Table, const char* Column, int64_t RowId, bool Writable) {
  sqlite3_blob* Raw = nullptr;
  const int Rc = sqlite3_blob_open(Db.Handle(), "main", Table, Column, RowId, Writable ? 1 : 0, &Raw);
  if (Rc != SQLITE_OK) {
    if (Raw) sqlite3_blob_close(Raw);
    ThrowSqliteError(Db.Handle(), Rc, std::string("opening the blob ") + Table + "." + Column);
  }
  return TSqliteBlob(Db.Handle(), Raw);
}

int64_t TSqliteBlob::Size() const { return blob_ ? sqlite3_blob_bytes(blob_) : 0; }

void TSqliteBlob::Read(void* Buffer, int Count, int64_t Offset) {
  // The API takes an int offset, so the limit is its largest value. Unchecked, the cast would cut
  // 4294967296 to 0 and read the start of the value.
  if (Offset < 0 || Offset > 2147483647) throw ESqliteError("blob offset out of range", SQLITE_RANGE, SQLITE_RANGE, 0);
  const int Rc = sqlite3_blob_read(blob_, Buffer, Count, static_cast<int>(Offset));
  if (Rc != SQLITE_OK) ThrowSqliteError(db_, Rc, "reading a blob");
}

void TSqliteBlob::Write(const void* Buffer, int Count, int64_t Offset) {
  if (Offset < 0 || Offset > 2147483647) throw ESqliteError("blob offset out of range", SQLITE_RANGE, SQLITE_RANGE, 0);
  // A write cannot grow the value: a range that passes its end fails and writes nothing.
  const int Rc = sqlite3_blob_write(blob_, Buffer, Count, static_cast<int>(Offset));
  if (Rc != SQLITE_OK) ThrowSqliteError(db_, Rc, "writing a blob");
}
