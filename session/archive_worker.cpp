#include "session/archive_worker.h"

#include <exception>
#include <utility>

#include "store/archive.h"
#include "store/archive_location.h"

namespace zev {

ArchiveWorker::ArchiveWorker(std::filesystem::path path, Opener opener)
    : path_(std::move(path)), opener_(std::move(opener)) {
  if (!opener_) {
    // The place is a file, or a team's server named by its address: read once, here.
    opener_ = [location = store::ArchiveLocation::ParseSetting(path_)](const std::filesystem::path&) {
      return store::OpenArchive(location);
    };
  }
  thread_ = std::thread([this] { Run(); });
}

ArchiveWorker::~ArchiveWorker() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  ready_.notify_all();
  thread_.join();
}

void ArchiveWorker::Submit(Job job, Failed failed) {
  {
    std::lock_guard lock(mutex_);
    jobs_.emplace_back(std::move(job), std::move(failed));
  }
  ready_.notify_one();
}

std::unique_ptr<store::TechnicianHistory> ArchiveWorker::OpenConnection() const { return opener_(path_); }

void ArchiveWorker::Run() {
  std::unique_ptr<store::TechnicianHistory> archive;
  for (;;) {
    std::pair<Job, Failed> next;
    {
      std::unique_lock lock(mutex_);
      ready_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
      if (jobs_.empty()) return;
      next = std::move(jobs_.front());
      jobs_.pop_front();
    }
    auto& [job, failed] = next;
    try {
      if (!archive) archive = opener_(path_);
      job(*archive);
    } catch (const store::ArchiveError& error) {
      // A damaged or vanished file is opened afresh by the next job, which then says
      // what is wrong with it now.
      if (error.kind() == store::ArchiveError::Kind::Damaged || error.kind() == store::ArchiveError::Kind::CannotOpen) {
        archive.reset();
      }
      if (failed) failed(error);
    } catch (const std::exception& error) {
      archive.reset();
      if (failed) failed(store::ArchiveError(store::ArchiveError::Kind::Other, Text::Verbatim(error.what())));
    }
  }
}

}  // namespace zev
