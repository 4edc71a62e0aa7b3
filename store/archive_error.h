// What every call of an archive throws when it cannot do what was asked, whichever of
// its roles (store/archive.h) the caller holds it by.
#pragma once

#include <stdexcept>
#include <utility>

#include "i18n/dictionary.h"

namespace zev::store {

// Why the archive could not do what was asked: read-only, full, locked beyond the busy
// wait, damaged, a name already taken, an id that is not there; for a server also a
// connection that cannot be made or broke (Connection: down, refused, a wrong
// password) and a transaction the server gave up to keep concurrent ones consistent
// (Conflict: a serialization failure or a deadlock; the same call may simply be made
// again).
class ArchiveError : public std::runtime_error {
 public:
  enum class Kind { CannotOpen, ReadOnly, Full, Busy, Damaged, NotFound, NameTaken, Connection, Conflict, Other };
  ArchiveError(Kind kind, Text reason)
      : std::runtime_error(Dictionary().Show(reason)), kind_(kind), reason_(std::move(reason)) {}
  Kind kind() const { return kind_; }
  const Text& reason() const { return reason_; }

 private:
  Kind kind_;
  Text reason_;
};

}  // namespace zev::store
