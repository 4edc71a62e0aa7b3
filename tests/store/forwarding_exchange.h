// A fact exchange that hands every call to an archive's, for sync tests that put
// something in between: a server whose connection breaks after so many downloads, one
// that gives up transactions as a busy PostgreSQL server does.
#pragma once

#include <functional>

#include "store/fact_exchange.h"

namespace zev::store::test_support {

class ForwardingExchange : public FactExchange {
 public:
  explicit ForwardingExchange(FactExchange& inner) : inner_(inner) {}

  // Called before each AddDownload; may throw.
  std::function<void()> beforeAddDownload;
  std::function<void()> beforeAddFacts;
  // Called after SequenceLabels has numbered the labels on the inner archive; may throw
  // (the numbers were given, the answer never arrives).
  std::function<void()> afterSequenceLabels;

  Inventory TakeInventory() override { return inner_.TakeInventory(); }
  DownloadFact ReadDownload(const std::string& uuid, bool withImage) override {
    return inner_.ReadDownload(uuid, withImage);
  }
  bool AddDownload(const DownloadFact& download) override {
    if (beforeAddDownload) beforeAddDownload();
    return inner_.AddDownload(download);
  }
  void AddFacts(const FactBatch& facts) override {
    if (beforeAddFacts) beforeAddFacts();
    inner_.AddFacts(facts);
  }
  std::vector<LabelFact> SequenceLabels(const std::vector<LabelFact>& labels) override {
    std::vector<LabelFact> numbered = inner_.SequenceLabels(labels);
    if (afterSequenceLabels) afterSequenceLabels();
    return numbered;
  }
  void Quarantine(const QuarantinedFact& fact) override { inner_.Quarantine(fact); }
  std::vector<QuarantinedFact> Quarantined() override { return inner_.Quarantined(); }
  bool FiledFlagged(const std::string& uuid) override { return inner_.FiledFlagged(uuid); }

 private:
  FactExchange& inner_;
};

}  // namespace zev::store::test_support
