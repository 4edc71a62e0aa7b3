// The fact exchange: what a sync with another archive (store/sync.h) and the folder
// exchange (store/fact_folder.h) ask of an archive. Every fact's identity, a fact read
// out, a fact added. Every add is idempotent: a fact kept already changes nothing. One
// of an archive's three roles (store/archive.h).
#pragma once

#include <string>
#include <vector>

#include "store/archive_error.h"
#include "store/facts.h"

namespace zev::store {

class FactExchange {
 public:
  virtual ~FactExchange() = default;

  // Every fact's identity (one transaction, so a consistent picture).
  virtual Inventory TakeInventory() = 0;
  // A download with its assignment; `withImage`: its image's bytes too. NotFound when the
  // archive holds no such download (or only its tombstone).
  virtual DownloadFact ReadDownload(const std::string& uuid, bool withImage) = 0;
  // The download, its image (unless kept: then `image` may be empty) and its assignment,
  // in one transaction of their own, so that a sync broken off between two downloads
  // keeps every one it finished. The assignment's device must be kept already. False
  // when nothing was added: the download was kept already, or it is tombstoned here.
  virtual bool AddDownload(const DownloadFact& download) = 0;
  // See FactBatch. A tombstone removes the download it names (or, where the archive
  // only ever adds, hides it from every view and query).
  virtual void AddFacts(const FactBatch& facts) = 0;
  // The server's side of a label's arrival: keeps each label once by its uuid and gives
  // it, when it first arrives, the next number of this archive's own sequence; returns
  // the labels with their numbers (a label kept already keeps its number).
  virtual std::vector<LabelFact> SequenceLabels(const std::vector<LabelFact>& labels) = 0;
  // Keeps aside a fact that arrived and was not believed (see QuarantinedFact); the
  // same fact from the same source for the same reason is kept once. Check reports
  // every one kept.
  virtual void Quarantine(const QuarantinedFact& fact) = 0;
  // Every fact kept aside, oldest first.
  virtual std::vector<QuarantinedFact> Quarantined() = 0;
  // Whether the download `uuid` is kept here flagged: filed under a device its records
  // contradict. For one that arrived unflagged, this archive's rule did not believe its
  // assignment and holds it aside. False when no such download is kept.
  virtual bool FiledFlagged(const std::string& uuid) = 0;
};

}  // namespace zev::store
