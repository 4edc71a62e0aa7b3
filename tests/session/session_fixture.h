// The session without any toolkit: a view that records what the user would see, a
// queue standing in for the UI thread's event loop (drained on the test thread), and
// the device simulator on a pseudo-terminal.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "log/sample_log.h"
#include "session/session.h"
#include "sim/device_sim.h"

namespace zev::test {

// The UI thread's queue of posted calls.
class PostQueue {
 public:
  // The returned callable keeps a pointer to this queue, so the queue must outlive whoever holds
  // it. It may be called from another thread, because the push happens under the mutex that the
  // draining side also takes.
  Dispatcher Poster() {
    return [this](std::function<void()> call) {
      {
        std::lock_guard lock(mutex_);
        calls_.push_back(std::move(call));
      }
      // Notifying after the lock is released lets the woken thread take the mutex at once.
      ready_.notify_one();
    };
  }
  // Runs posted calls as they come until `done` holds or `limit` passes; true when done.
  bool RunUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    // One deadline covers the whole run, not each call, and the steady clock keeps it unaffected
    // by changes to the system time.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // The condition is tested before each call, so calls still queued when it holds stay there:
    // with three queued and `done` true after the first, two wait for the next run.
    while (!done()) {
      std::function<void()> call;
      {
        std::unique_lock lock(mutex_);
        // The predicate covers spurious wake-ups and calls posted before the wait began. The
        // deadline ends the loop only while the queue is empty, and `done` is then asked once
        // more, since it may depend on something other than a posted call.
        if (!ready_.wait_until(lock, deadline, [this] { return !calls_.empty(); })) return done();
        call = std::move(calls_.front());
        calls_.pop_front();
      }
      // The call runs with the mutex released because it may post again through Poster(); doing
      // that under the lock would deadlock.
      call();
    }
    return true;
  }
  // Runs what is queued now.
  void RunPending() {
    // Calls posted by the calls run here are run too, and an empty queue returns without waiting.
    for (;;) {
      std::function<void()> call;
      {
        std::lock_guard lock(mutex_);
        if (calls_.empty()) return;
        call = std::move(calls_.front());
        calls_.pop_front();
      }
      call();
    }
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> calls_;
};

// What the user sees, as the calls left it, and every box and question in order.
class RecordingView : public SessionView {
 public:
  void TableChanging() override { ++tableChanges; }
  void TableChanged() override {}
  void SelectRow(std::uint32_t row) override { selectedRow = row; }
  void ControlsChanged(const ControlStates& enabled) override { controls = enabled; }
  void TextsChanged() override { ++textChanges; }
  void DeviceCaptionChanged(const std::string& text) override { deviceCaption = text; }
  void ProgressShown(bool shown) override { progressShown = shown; }
  void ProgressCaptionChanged(const std::string& caption) override { captions.push_back(caption); }
  void ProgressChanged(std::uint32_t position, std::uint32_t maximum) override {
    progressPosition = position;
    progressMaximum = maximum;
  }
  void LogLineAdded(const std::string& line) override { log.push_back(line); }
  void ShowLog() override { ++logShown; }
  void RecordCountChanged(const std::string& text) override { recordCount = text; }
  void PortCaptionChanged(const std::string& text) override { portCaption = text; }
  bool WarnOfferingLog(const std::string& title, const std::string& text, const std::string& logButton) override {
    boxes.push_back(title + ": " + text + " [" + logButton + "]");
    ++warnings;
    // The hook runs after the box is recorded but before the session gets its answer, so a test
    // can check the session's state at the moment the box appears.
    if (onBox) onBox();
    return openLogFromWarnings;
  }
  bool Ask(const std::string& title, const std::string& question) override {
    asked.push_back(title + ": " + question);
    if (onAsk) onAsk();
    if (yesNo.empty()) return true;
    const bool answer = yesNo.front();
    yesNo.pop_front();
    return answer;
  }
  void Warn(const std::string& title, const std::string& text) override {
    boxes.push_back(title + ": " + text);
    ++warnings;
    if (onBox) onBox();
  }
  void Inform(const std::string& text) override {
    // Recorded among the boxes but not counted in `warnings`, so the two can differ.
    boxes.push_back(text);
    if (onBox) onBox();
  }
  std::optional<std::filesystem::path> AskSaveFile(const std::string& title, const std::filesystem::path& proposed,
                                                   const std::string& /*filter*/) override {
    questions.push_back(title + " [" + proposed.string() + "]");
    return Answer();
  }
  std::optional<std::filesystem::path> AskOpenFile(const std::string& title, const std::filesystem::path& proposed,
                                                   const std::string& filter) override {
    questions.push_back(title + " [" + proposed.string() + "] " + filter);
    return Answer();
  }
  // Only records the request: the test goes on and can inspect the session afterwards.
  void EndProgram(int status, bool now) override { ended = std::make_pair(status, now); }
  SaveChoice AskSaveBeforeReplacing(const std::string& title, const std::string& question, const std::string& saveText,
                                    const std::string& discardText, const std::string& cancelText) override {
    asked.push_back(title + ": " + question + " [" + saveText + "|" + discardText + "|" + cancelText + "]");
    if (onAsk) onAsk();
    if (saveChoices.empty()) return SaveChoice::Cancel;
    const SaveChoice answer = saveChoices.front();
    saveChoices.pop_front();
    return answer;
  }
  void StatusChanged(const std::string& text) override { status = text; }
  void TitleChanged(const std::string& text) override { title = text; }
  void FilterActiveChanged(bool active) override { filterActive = active; }
  void ProgressDetailChanged(const std::string& text) override { progressDetails.push_back(text); }
  std::optional<DeviceAnswer> AskDevice(const DeviceQuestion& question) override {
    deviceQuestions.push_back(question);
    if (onAsk) onAsk();
    if (deviceAnswers.empty()) return std::nullopt;
    // Copied before pop_front, which would leave a reference dangling. An entry may itself be
    // empty, which scripts a skipped question between answered ones.
    auto answer = deviceAnswers.front();
    deviceAnswers.pop_front();
    return answer;
  }
  void ShowHistory(std::optional<std::int64_t> device) override { historyShown.push_back(device); }

  bool Enabled(Control c) const { return controls[static_cast<std::size_t>(c)]; }

  // Scripted answers to the file questions, in order; none left: the user cancels.
  std::deque<std::optional<std::filesystem::path>> answers;
  // Scripted answers to the yes/no questions; none left: yes.
  std::deque<bool> yesNo;
  // Scripted answers to "Zapisać odczytany log?"; none left: the user cancels.
  std::deque<SaveChoice> saveChoices;
  // Scripted answers to the device question; none left: skipped.
  std::deque<std::optional<DeviceAnswer>> deviceAnswers;
  std::vector<DeviceQuestion> deviceQuestions;
  std::vector<std::optional<std::int64_t>> historyShown;
  bool openLogFromWarnings = false;
  std::function<void()> onBox;
  std::function<void()> onAsk;

  ControlStates controls{};
  // `tableChanges` counts TableChanging, not TableChanged, so one announced change counts once.
  int tableChanges = 0, textChanges = 0, warnings = 0;
  std::optional<std::uint32_t> selectedRow;
  std::string deviceCaption;
  bool progressShown = false;
  // Keeps each caption in order, so a test can look for one that was shown only briefly; the
  // position and maximum below keep just the latest pair.
  std::vector<std::string> captions;
  std::uint32_t progressPosition = 0, progressMaximum = 0;
  std::vector<std::string> log;
  std::vector<std::string> boxes;
  std::vector<std::string> questions;
  std::vector<std::string> asked;
  std::optional<std::pair<int, bool>> ended;
  int logShown = 0;
  std::string recordCount;
  std::string portCaption;
  std::string status;
  std::string title;
  bool filterActive = false;
  std::vector<std::string> progressDetails;

 private:
  // Save and open questions draw from the same queue, in the order they are asked. A queued empty
  // entry scripts a cancel ahead of later answers.
  std::optional<std::filesystem::path> Answer() {
    if (answers.empty()) return std::nullopt;
    auto a = answers.front();
    answers.pop_front();
    return a;
  }
};

// Shorter recovery waits, the device's own reply limits.
inline LinkTimings FastTimings() {
  LinkTimings t;
  // A wait of 15 "seconds" thus takes 15 × 250 ms = 3.75 s, which the countdown shows as starting
  // at 4 s.
  t.msPerWaitSecond = 250;
  return t;
}

// A session in Polish over a recording view, and a simulated device to talk to.
class SessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and test name keep tests running in parallel apart. A parameterized test's
    // name contains a slash, which makes this a nested path, so the directories are made with
    // create_directories.
    dir = std::filesystem::temp_directory_path() /
          ("zev_session_" + std::to_string(::getpid()) + "_" +
           testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
  }
  void TearDown() override {
    // The session goes first, while the device, view and queue it works with still exist; the
    // files go last. A test that never started a device leaves `device` null.
    session.reset();
    if (device) device->Stop();
    std::filesystem::remove_all(dir);
  }

  void StartSession(bool polish = true, LinkTimings timings = FastTimings()) {
    SessionSettings settings;
    settings.polish = polish;
    settings.decimalSeparator = ',';
    settings.timings = timings;
    // The ports the session finds are the ones the test puts under dir/dev.
    settings.ports = DiscoveryRoots{dir / "dev", dir / "sys", dir / "lock", dir / "proc"};
    settings.archivePath = archivePath;
    settings.archiveOpener = archiveOpener;
    settings.limits = limits;
    for (const auto& root : {settings.ports.dev, settings.ports.sys, settings.ports.runLock, settings.ports.proc}) {
      std::filesystem::create_directories(root);
    }
    session = std::make_unique<Session>(view, queue.Poster(), settings);
    session->Start();
  }

  void StartDevice(LogImage image, std::vector<sim::FaultRule> faults = {}, std::uint32_t pace = 0) {
    device = std::make_unique<sim::DeviceSimulator>(std::move(image));
    std::string error;
    ASSERT_TRUE(device->Create(error)) << error;
    // Faults and pace are set before Start, so they hold from the first command on.
    for (const auto& f : faults) device->AddFault(f);
    device->SetPace(pace);
    device->Start();
  }

  void OpenDevicePort() {
    // The path comes from the simulator, so StartDevice and StartSession must both have run.
    session->OpenPort(device->SlavePath(), "9600");
    // A failed assertion leaves only this helper, not the test; the boxes are printed because a
    // refused port explains itself there.
    ASSERT_EQ(session->State(), PortState::PortOpen) << testing::PrintToString(view.boxes);
  }

  bool RunUntilIdle(std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    // NoPort counts as idle because a download can end with its port closed, as when the adapter
    // vanishes. The condition already holds when nothing is running, so start the download first.
    return queue.RunUntil(
        [&] { return session->State() == PortState::PortOpen || session->State() == PortState::NoPort; }, limit);
  }

  std::filesystem::path dir;
  // The history archive the session is given (none unless a test sets one).
  std::optional<std::filesystem::path> archivePath;
  ArchiveWorker::Opener archiveOpener;
  // The value limits as the user's settings hand them to the session.
  ValueLimits limits = ValueLimits::Defaults();
  PostQueue queue;
  RecordingView view;
  std::unique_ptr<Session> session;
  std::unique_ptr<sim::DeviceSimulator> device;
};

// The tests pass `times` 0 for a command that is never answered, as in page 39 with 0, and a count
// for a passing fault. Other fields, such as `occurrence`, keep their defaults and can be set on
// the result.
inline sim::FaultRule Fault(sim::FaultKind kind, sim::Command command, int page = -1, int times = 1) {
  sim::FaultRule r;
  r.kind = kind;
  r.command = command;
  r.page = page;
  r.times = times;
  return r;
}

}  // namespace zev::test
