// A laptop's facts carried through a folder instead of a server connection: the
// Windows program cannot reach PostgreSQL, but a shared network folder it can. Export
// writes each fact the folder lacks as a file of its own (a download as its .zev image
// and its fact file, written in that order, so that a fact file always has its image);
// import keeps every fact of the folder the archive lacks. Both are idempotent and may
// be repeated at any time, from any number of laptops into one folder.
//
// Only the folder itself is read or written: file names are made from uuids alone, a
// symbolic link (or on Windows any reparse point) in the folder or as the folder is
// refused, and nothing below it is entered.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "store/fact_exchange.h"
#include "store/sync.h"

namespace zev::store {

// A file refused or not written: the file (as shown, escaped; empty where `why` names
// it already) and why.
struct FolderProblem {
  std::string file;
  Text why;
};

struct FolderExchange {
  FactCounts moved;                     // facts written (export) or kept (import)
  std::vector<FolderProblem> problems;  // files refused or not written, each named with why
};

// Throws ArchiveError when the archive fails, and when DIR is no folder or a link. The
// problems come as texts that the caller words in the language the person reads.
FolderExchange ExportFacts(FactExchange& archive, const std::filesystem::path& dir);
FolderExchange ImportFacts(FactExchange& archive, const std::filesystem::path& dir);

}  // namespace zev::store
