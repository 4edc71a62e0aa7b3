// The history archive's own thread: every call on the archive runs there, one after
// another, so that a busy archive (another program writing, a 5 s busy wait, a slow
// disk) never freezes a window. The archive is opened on that thread when the first
// job needs it, and again by a later job when opening failed (a folder made writable
// in the meantime). Jobs hand their results back through the session's Dispatcher.
#pragma once

#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "store/technician_history.h"

namespace zev {

class ArchiveWorker {
 public:
  using Opener = std::function<std::unique_ptr<store::TechnicianHistory>(const std::filesystem::path&)>;
  // A job: runs on the archive thread with the archive open (the technician's history:
  // a window neither syncs nor asks fleet questions). An ArchiveError it throws
  // (or opening throws) goes to the job's `failed`, on the archive thread too.
  using Job = std::function<void(store::TechnicianHistory&)>;
  using Failed = std::function<void(const store::ArchiveError&)>;

  // `opener`: the file or server `path` names (store::ArchiveLocation) unless a test
  // gives its own.
  explicit ArchiveWorker(std::filesystem::path path, Opener opener = {});
  // Runs the jobs already handed in (a recording is never dropped because the window
  // closed), then ends the thread.
  ~ArchiveWorker();
  ArchiveWorker(const ArchiveWorker&) = delete;
  ArchiveWorker& operator=(const ArchiveWorker&) = delete;

  void Submit(Job job, Failed failed);
  const std::filesystem::path& Path() const { return path_; }
  // Opens another connection to the same archive, for a thread of its own (the
  // download's worker reads its candidates so; WAL lets it read beside this one).
  std::unique_ptr<store::TechnicianHistory> OpenConnection() const;

 private:
  void Run();

  std::filesystem::path path_;
  Opener opener_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::pair<Job, Failed>> jobs_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace zev
