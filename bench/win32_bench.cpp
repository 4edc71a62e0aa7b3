// The window program's figures under Wine (bench/run-win32-bench.sh), through its real
// windows made in this process:
//  - opening a full log into the painted list view, against the core's rendering of
//    the same file (open + render into a plain grid), alternated in one run (medians);
//  - a whole paced download from the simulator against the line's own time (all
//    requests and replies at 10 bits a byte), and the process's processor time while
//    it waits for the line; and the processor time of the idle window.
//   win32_bench LOG.zev [RUNS]      ZEV_BENCH_PACED_PORT=COMn, ZEV_BENCH_PACE=BAUD
#include <windows.h>

#include <commctrl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "log/grid.h"
#include "log/log_image.h"
#include "session/log_view.h"
#include "win32/application.h"
#include "win32/control_ids.h"
#include "win32/look.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace zev::win32;

// Stands in for the user: each question gets a fixed answer and no dialog is opened, so a timed
// run never waits for a click. Warnings are only counted, and the count decides how the paced run
// is judged.
class BenchSeam : public UiSeam {
 public:
  void Warn(HWND, const std::wstring&, const std::wstring&) override { ++boxes; }
  void Inform(HWND, const std::wstring&) override {}
  bool WarnOfferingLog(HWND, const std::wstring&, const std::wstring&, const std::wstring&) override {
    ++boxes;
    return false;
  }
  bool Ask(HWND, const std::wstring&, const std::wstring&) override { return true; }
  zev::SaveChoice AskSaveBeforeReplacing(HWND, const std::wstring&, const std::wstring&, const std::wstring&,
                                         const std::wstring&, const std::wstring&) override {
    // Each timed opening replaces the log of the run before; this answer lets it go ahead without
    // a save.
    return zev::SaveChoice::Discard;
  }
  std::optional<std::wstring> AskSaveFile(HWND, const std::wstring&, const std::wstring&,
                                          const std::wstring&) override {
    // An empty answer means that no file was chosen.
    return {};
  }
  std::optional<std::wstring> AskOpenFile(HWND, const std::wstring&, const std::wstring&,
                                          const std::wstring&) override {
    return {};
  }
  // Does nothing, so the process stays alive to print its figures.
  void EndProgram(int, bool) override {}
  std::optional<zev::DeviceAnswer> AskDevice(HWND, const zev::DeviceQuestion&) override { return {}; }
  std::optional<std::wstring> AskText(HWND, const zev::win32::TextQuestion&) override { return {}; }
  // Never reset: a warning raised while the log was being opened also counts against the paced
  // download's result.
  int boxes = 0;
};

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Sums kernel and user time over all threads of the process, so work done off the window's thread
// is counted too.
double ProcessCpuSeconds() {
  FILETIME created, exited, kernel, user;
  ::GetProcessTimes(::GetCurrentProcess(), &created, &exited, &kernel, &user);
  // A FILETIME is two 32-bit halves counting units of 100 ns, hence the division by 1e7. A high
  // half of 1 with a low half of 0 is 4294967296 units, about 429.5 s.
  auto ticks = [](FILETIME t) { return (static_cast<unsigned long long>(t.dwHighDateTime) << 32) | t.dwLowDateTime; };
  return static_cast<double>(ticks(kernel) + ticks(user)) / 1e7;
}

// Handles what is queued now and returns without waiting; loops that call it must do their own
// waiting or they would spin.
void Pump(ApplicationWindows& app) {
  MSG message;
  while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) app.HandleMessage(message);
}

// Sorts its own copy, so the caller's order is kept. The list must not be empty. Nine values give
// the fifth smallest; an even count gives the upper of the middle two.
double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: win32_bench LOG.zev [RUNS]\n");
    return 2;
  }
  const std::filesystem::path log = argv[1];
  // At least one run, even for text that atoi reads as 0, because Median needs a value.
  const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 9;
  BenchSeam seam;
  zev::SessionSettings settings;
  settings.polish = true;
  // The same separator is passed to OpenLog below, so both sides format numbers alike.
  settings.decimalSeparator = ',';
  ApplicationWindows app(seam, settings);
  app.Start(SW_SHOW);
  // Clears the messages left by the start, so that the first timed opening does not pay for them.
  Pump(app);


  // One entry per run in each list; an entry of opening is the first part of the same run's entry
  // in window.
  std::vector<double> core, window, opening;
  for (int run = 0; run < runs; ++run) {
    {
      const auto t0 = Clock::now();
      // Image and grid are made anew inside the timed part, so no run profits from an earlier
      // one's memory.
      zev::LogImage image{};
      zev::TextGrid grid;
      const zev::Text refused = zev::OpenLog(log, image, grid, std::nullopt, {',', nullptr});
      core.push_back(Seconds(Clock::now() - t0));
      if (!refused.empty()) {
        std::fprintf(stderr, "the log cannot be opened\n");
        return 1;
      }
    }
    {
      const auto t0 = Clock::now();
      app.session().OpenFileAtStart(log);
      // Splits the session's work from the painting. RDW_UPDATENOW makes the list view paint
      // before the call returns, and GdiFlush pushes out batched drawing, so both fall inside the
      // measured time.
      const auto t1 = Clock::now();
      ::RedrawWindow(app.mainWindow().Item(IDC_EVENT_TABLE), nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
      ::GdiFlush();
      window.push_back(Seconds(Clock::now() - t0));
      opening.push_back(Seconds(t1 - t0));
      // Runs after the clock is read, so leftover messages burden neither this figure nor the next
      // run's.
      Pump(app);
    }
  }
  const double coreMedian = Median(core);
  const double windowMedian = Median(window);
  std::printf("open %s: core render %.1f ms, painted list view %.1f ms (of which the session's open %.1f ms, "
              "the list view's paint the rest), ratio %.2f (goal under 3), %d runs each\n",
              log.filename().string().c_str(), coreMedian * 1e3, windowMedian * 1e3, Median(opening) * 1e3,
              windowMedian / coreMedian, runs);

  // The idle window: what the process spends while nobody does anything.
  {
    const double cpu0 = ProcessCpuSeconds();
    const auto t0 = Clock::now();
    // The wait ends after 100 ms even if no message comes, so the loop notices when its three
    // seconds are over.
    while (Clock::now() - t0 < std::chrono::seconds(3)) {
      Pump(app);
      ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 100, QS_ALLINPUT);
    }
    const double wall = Seconds(Clock::now() - t0);
    std::printf("idle window: cpu %.3f s in %.1f s, %.2f %% of a core\n", ProcessCpuSeconds() - cpu0, wall,
                100.0 * (ProcessCpuSeconds() - cpu0) / wall);
  }

  const char* port = std::getenv("ZEV_BENCH_PACED_PORT");
  const char* pace = std::getenv("ZEV_BENCH_PACE");
  if (port == nullptr || pace == nullptr) {
    std::printf("paced download: skipped (ZEV_BENCH_PACED_PORT and ZEV_BENCH_PACE not set)\n");
    return 0;
  }
  // Goes through the real controls, as a user would. SendMessageW returns only when the click has
  // been handled, so the state can be checked right after the pump.
  SetText(app.mainWindow().Item(IDC_PORT_BOX), port);
  ::SendMessageW(app.mainWindow().Item(IDC_OPEN_PORT), BM_CLICK, 0, 0);
  Pump(app);
  if (app.session().State() != zev::PortState::PortOpen) {
    std::fprintf(stderr, "%s cannot be opened\n", port);
    return 1;
  }
  // Both readings come before the click, so the work of starting the download is included.
  const double cpu0 = ProcessCpuSeconds();
  const auto t0 = Clock::now();
  ::SendMessageW(app.mainWindow().Item(IDC_DOWNLOAD), BM_CLICK, 0, 0);
  // Sleeping between pumps keeps this loop's own processor time out of the figure. The 50 ms limit
  // lets it see the end of the download without a message; the wall time may include one such last
  // wait.
  while (app.session().State() == zev::PortState::Downloading) {
    Pump(app);
    ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
  }
  const double wall = Seconds(Clock::now() - t0);
  const double cpu = ProcessCpuSeconds() - cpu0;
  const std::uint32_t records = app.session().Image().header.recordCount;
  // One request of 10 bytes each for the version (reply 20), the parameters (reply 10)
  // and every page (reply 262); a clean run asks nothing twice.
  const std::uint32_t pages = (records + 8) / 9;
  // Pages are rounded up, nine records to a page. For 1000 records that is 112 pages: 114 requests
  // make 1140 bytes, the replies 30 + 29344, together 30514 bytes or 305140 bits, about 31.8 s at
  // 9600 bit/s.
  const double lineBytes = (2.0 + pages) * 10 + 20 + 10 + 262.0 * pages;
  const double lineTime = lineBytes * 10 / std::atof(pace);
  const auto& lines = app.session().LogLines();
  std::printf("paced download at %s bit/s: %s, %u records, wall %.3f s, line time %.3f s, wall/line %.4f "
              "(goal within 5 %%), cpu %.3f s = %.2f %% of a core (goal under 3 %%)\n",
              pace, seam.boxes == 0 ? "clean" : "WITH A WARNING", records, wall, lineTime, wall / lineTime, cpu,
              100.0 * cpu / wall);
  if (!lines.empty()) std::printf("last log line: %s\n", lines.back().c_str());
  return seam.boxes == 0 ? 0 : 1;
}
