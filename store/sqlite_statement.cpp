/*
 * Splits an SQLite result code into the message and the kind of an ArchiveError; Statement::Fail
 * passes both functions the same code.
 */
#include "store/sqlite_statement.h"

namespace zev::store::sqlite_detail {

using Kind = ArchiveError::Kind;

Text ReasonFor(int code, const std::string& where, const std::string& detail) {
  // The low byte is the primary code, so extended codes reach their family's case: 517
  // (SQLITE_BUSY_SNAPSHOT) & 0xff is 5, SQLITE_BUSY.
  switch (code & 0xff) {
    case SQLITE_READONLY:
    case SQLITE_PERM:
      return Text("Archiwum jest tylko do odczytu: %1", {where});
    case SQLITE_CANTOPEN:
      return Text("Nie można otworzyć archiwum %1: %2", {where, detail});
    case SQLITE_FULL:
      return Text("Brak miejsca na dysku dla archiwum");
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return Text("Archiwum jest zajęte przez inny program (ponad 5 s)");
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
      return Text("Archiwum jest uszkodzone: %1", {where});
    default:
      return Text("Błąd archiwum %1: %2", {where, detail});
  }
}

// Groups the codes as ReasonFor does; change both together, or message and kind disagree.
ArchiveError::Kind KindFor(int code) {
  switch (code & 0xff) {
    case SQLITE_READONLY:
    case SQLITE_PERM:
      return Kind::ReadOnly;
    case SQLITE_CANTOPEN:
      return Kind::CannotOpen;
    case SQLITE_FULL:
      return Kind::Full;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return Kind::Busy;
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
      return Kind::Damaged;
    // RunSync skips a download failing with Other or Damaged and goes on, but rethrows other
    // kinds.
    default:
      return Kind::Other;
  }
}

}  // namespace zev::store::sqlite_detail
