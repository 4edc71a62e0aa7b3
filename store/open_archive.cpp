// Which store a target names. A server is named the way libpq's own tools take it (a
// URL or key=value pairs), so that a technician can paste what the team's admin gave;
// everything else is a file.
#include <cctype>

#include "store/archive.h"
#include "store/archive_location.h"

namespace zev::store {

bool IsServerTarget(const std::string& target) {
  if (target.starts_with("postgresql://") || target.starts_with("postgres://")) return true;
  // A connection string starts with a keyword and '=': "service=team", "host=db dbname=zev".
  std::size_t at = 0;
  while (at < target.size() && std::isspace(static_cast<unsigned char>(target[at]))) ++at;
  const std::size_t start = at;
  while (at < target.size() && (std::isalnum(static_cast<unsigned char>(target[at])) || target[at] == '_')) ++at;
  if (at == start) return false;
  while (at < target.size() && target[at] == ' ') ++at;
  return at < target.size() && target[at] == '=';
}

std::unique_ptr<Archive> OpenArchive(const std::string& target) {
  return OpenArchive(ArchiveLocation::Parse(target));
}

}  // namespace zev::store
