// One prepared SQLite statement, and how SQLite's result codes become ArchiveError: the
// one place the SQLite archive's files meet the library's statement interface.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "store/archive.h"
#include "store/archive_sqlite_detail.h"
#include "store/history.h"

namespace zev::store::sqlite_detail {

// One prepared statement; its values are bound, never spliced into the text.
class Statement {
 public:
  Statement(sqlite3* db, std::string_view sql, const std::string& where) : db_(db), where_(where) {
    const int rc = sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &stmt_, nullptr);
    if (rc != SQLITE_OK) Fail(rc);
  }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement() { sqlite3_finalize(stmt_); }

  Statement& Bind(int i, std::int64_t v) {
    Check(sqlite3_bind_int64(stmt_, i, v));
    return *this;
  }
  Statement& Bind(int i, std::string_view text) {
    // With its length: an embedded NUL and every other byte survive as typed.
    Check(sqlite3_bind_text64(stmt_, i, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
    return *this;
  }
  Statement& BindBlob(int i, const void* data, std::size_t size) {
    // A zero-length blob must still be a blob, not NULL.
    if (size == 0) {
      Check(sqlite3_bind_zeroblob(stmt_, i, 0));
    } else {
      Check(sqlite3_bind_blob64(stmt_, i, data, size, SQLITE_TRANSIENT));
    }
    return *this;
  }
  // A ring's shape as three values from `i` on: its version text (as a blob, byte for
  // byte), recordCount and firstPage, the order every query of a shape names them in.
  Statement& BindShape(int i, const RingShape& shape) {
    return BindBlob(i, shape.versionBytes.data(), shape.versionBytes.size())
        .Bind(i + 1, shape.recordCount)
        .Bind(i + 2, shape.firstPage);
  }
  Statement& BindNull(int i) {
    Check(sqlite3_bind_null(stmt_, i));
    return *this;
  }

  // True while there is a row.
  bool Step() {
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    Fail(rc);
  }
  void Run() {
    while (Step()) {
    }
  }
  void Reset() {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
  }

  sqlite3_stmt* raw() const { return stmt_; }
  std::int64_t Int(int col) const { return sqlite3_column_int64(stmt_, col); }
  bool IsNull(int col) const { return sqlite3_column_type(stmt_, col) == SQLITE_NULL; }
  std::string String(int col) const {
    const auto* p = static_cast<const char*>(sqlite3_column_blob(stmt_, col));
    const int n = sqlite3_column_bytes(stmt_, col);
    return p == nullptr ? std::string() : std::string(p, static_cast<std::size_t>(n));
  }

 private:
  void Check(int rc) {
    if (rc != SQLITE_OK) Fail(rc);
  }
  [[noreturn]] void Fail(int rc) {
    const int code = sqlite3_extended_errcode(db_) != 0 ? sqlite3_extended_errcode(db_) : rc;
    throw ArchiveError(
        sqlite_detail::KindFor(rc),
        sqlite_detail::ReasonFor(rc, where_, sqlite3_errmsg(db_) + std::string(" (") + std::to_string(code) + ")"));
  }

  sqlite3* db_;
  sqlite3_stmt* stmt_ = nullptr;
  const std::string& where_;
};

}  // namespace zev::store::sqlite_detail
