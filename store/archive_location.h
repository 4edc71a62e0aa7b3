// Where a history archive lives, read once from what a person typed (--archive, --to,
// the window's address field) or what a setting holds: a file, or a team's PostgreSQL
// server. Everything after that asks the location, not the text, so that a text is
// never taken for a file in one place and for a server in another.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "i18n/dictionary.h"

namespace zev::store {

class Archive;

class ArchiveLocation {
 public:
  enum class Kind {
    Nowhere,  // nothing was given
    File,     // an SQLite archive at a path
    Server,   // a PostgreSQL server's address
  };

  // Nowhere.
  ArchiveLocation() = default;

  // `text` (UTF-8) as typed: a server for `postgresql://…`, `postgres://…` or a libpq
  // connection string (`service=NAME`, `host=… dbname=…`), otherwise a file; a file whose
  // name looks like one of those is written `./NAME`. A server address that would send a
  // password, that libpq cannot read, or that this build cannot reach is refused here,
  // before anything is sent. An empty text is Nowhere.
  static ArchiveLocation Parse(std::string_view text);
  // The same for a path that holds what was typed (a setting keeps it so).
  static ArchiveLocation ParseSetting(const std::filesystem::path& text);
  // A file, whatever its name looks like: what a file dialog chose, the user's own
  // archive. An empty path is Nowhere.
  static ArchiveLocation File(const std::filesystem::path& path);

  Kind kind() const { return kind_; }
  bool IsNowhere() const { return kind_ == Kind::Nowhere; }
  bool IsFile() const { return kind_ == Kind::File; }
  bool IsServer() const { return kind_ == Kind::Server; }

  // Why it cannot be used as written, or nothing. Nowhere is refused too.
  const std::optional<Text>& refusal() const { return refusal_; }
  bool Acceptable() const { return !refusal_; }

  // The file (IsFile), empty otherwise.
  const std::filesystem::path& path() const { return path_; }
  // The server's address as written (IsServer), empty otherwise.
  const std::string& address() const { return address_; }
  // What was given, as UTF-8: the file's path or the server's address.
  const std::string& text() const { return text_; }

  // The location as a person reads it: the path or the address made printable (control
  // and invisible characters escaped), with any password in an address masked.
  std::string Shown() const;

 private:
  Kind kind_ = Kind::Nowhere;
  std::filesystem::path path_;
  std::string address_;
  std::string text_;
  std::optional<Text> refusal_ = Nowhere();

  static Text Nowhere();
};

// Opens the archive `location` names: the SQLite archive (created when absent, see
// OpenSqliteArchive) or the server (OpenPostgresArchive). Throws ArchiveError: Other with
// the refusal for a location that is refused as written (CannotOpen for a server where
// this build has no PostgreSQL client), Connection for a server that cannot be reached.
std::unique_ptr<Archive> OpenArchive(const ArchiveLocation& location);

// `address` with the value of any password in it (a URL's user:password@, a password=
// parameter or keyword) replaced by "***"; the rest as written.
std::string WithoutPassword(std::string_view address);

}  // namespace zev::store
