// The window program's costs, as ratios so that they compare across machines.
//
//   gui_bench window [RUNS]   opening a 5000-record file into a painted table and
//                             applying the filter, each against the core's rendering
//                             into a plain text grid in the same run
//   gui_bench startup [RUNS]  from process start to the first painted frame of zev2log
//                             with a full log named on its command line, against a bare
//                             Qt window with an empty table view started the same way,
//                             the two alternated; medians
//   gui_bench download        a full 5000-record download at 115200 bit/s from the device
//                             simulator (a process of its own) through the real windows:
//                             wall time against the line's own time, and this process's
//                             share of a core while it waits
//   gui_bench chart [RUNS]    opening the chart window ("Wykres") for a full log, made,
//                             laid out and painted, against opening the log into the
//                             painted table in the same run (goal: at most 2x); and the
//                             open chart following a log opened while it is shown
//   gui_bench bare-window     (the bare window itself, started by "startup")
#include <QApplication>
#include <QTableView>
#include <QEventLoop>
#include <QTimer>
#include <QTemporaryDir>
#include <QVBoxLayout>

#include <signal.h>
#include <sys/resource.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/chart_window.h"
#include "app/guarded_application.h"
#include "app/ui_seam.h"
#include "app/windows.h"
#include "files/log_file.h"
#include "link/download.h"
#include "log/event_table.h"
#include "log/filter_kinds.h"
#include "log/grid.h"
#include "log/sample_log.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

double MedianMs(int runs, const std::function<void()>& work) {
  std::vector<double> ms;
  work();  // warm caches, fonts and the model once
  for (int i = 0; i < runs; ++i) {
    const auto start = Clock::now();
    work();
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  return Median(ms);
}

// The bench expects no box and no question: one would mean a broken measurement.
class NoBoxes : public UiSeam {
 public:
  void Warn(QWidget*, const QString& title, const QString& text) override { Fail(title + ": " + text); }
  void Inform(QWidget*, const QString& text) override { Fail(text); }
  bool WarnOfferingLog(QWidget*, const QString& title, const QString& text, const QString&) override {
    Fail(title + ": " + text);
    return false;
  }
  bool Ask(QWidget*, const QString&, const QString& question) override {
    Fail(question);
    return false;
  }
  zev::SaveChoice AskSaveBeforeReplacing(QWidget*, const QString&, const QString& question, const QString&,
                                         const QString&, const QString&) override {
    Fail(question);
  }
  QString AskSaveFile(QWidget*, const QString&, const QString&, const QString&) override { return {}; }
  QString AskOpenFile(QWidget*, const QString&, const QString&, const QString&) override { return {}; }
  std::optional<zev::DeviceAnswer> AskDevice(QWidget*, const zev::DeviceQuestion& question) override {
    Fail(QString::fromStdString(question.text));
  }
  std::optional<QString> AskDateTime(QWidget*, const QString& title, const QString&, const QString&) override {
    Fail(title);
  }
  void EndProgram(int, bool) override {}

 private:
  [[noreturn]] static void Fail(const QString& text) {
    std::fprintf(stderr, "gui_bench: unexpected box: %s\n", text.toUtf8().constData());
    std::exit(1);
  }
};

bool WriteSample(const std::filesystem::path& file, std::uint32_t newest, std::uint32_t seed) {
  const auto image = std::make_unique<zev::LogImage>(zev::MakeSampleLog(5000, newest, seed));
  if (const zev::Text error = zev::WriteLogFile(file, *image); !error.empty()) {
    std::fprintf(stderr, "gui_bench: %s\n", error.key.c_str());
    return false;
  }
  return true;
}

int WindowBench(int argc, char** argv, int runs) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  QTemporaryDir dir;
  const std::filesystem::path file = dir.filePath("full.zev").toStdString();
  if (!WriteSample(file, 2345, 7)) return 1;
  const auto sample = std::make_unique<zev::LogImage>();
  if (!zev::ReadLogFile(file, *sample).empty()) return 1;

  NoBoxes seam;
  zev::SessionSettings settings;
  ApplicationWindows windows(seam, settings);
  windows.Start();
  MainWindow& window = windows.mainWindow();
  window.resize(window.width(), 900);
  QCoreApplication::processEvents();
  zev::Session& session = windows.session();
  QWidget* viewport = window.findChild<QTableView*>("eventTable")->viewport();

  zev::TextGrid grid;
  zev::RenderOptions options;
  const zev::StatusSelection all = zev::StatusSelection().set();
  zev::StatusSelection some;
  zev::FilterChecks checks{};
  for (std::size_t i = 0; i < zev::kFilterKinds.size(); ++i) {
    const int code = zev::kFilterKinds[i].code;
    checks[i] = code == 1 || code == 65 || code == 68 || code == 130;
    if (checks[i]) some.set(static_cast<std::size_t>(code));
  }

  const double coreAll = MedianMs(runs, [&] { zev::FillEventTable(grid, *sample, zev::TableFill::All, all, options); });
  const double coreFilter = MedianMs(runs, [&] { zev::FillFilteredTable(grid, *sample, some, options); });

  auto image = std::make_unique<zev::LogImage>();
  const double readOnly = MedianMs(runs, [&] { (void)zev::ReadLogFile(file, *image); });
  const double open = MedianMs(runs, [&] {
    session.OpenFileAtStart(file);
    viewport->repaint();
  });

  // Each run opens a log the table has not shown before, so no text of it was laid
  // out yet (the same-file figure above profits from texts already laid out).
  std::vector<std::filesystem::path> fresh;
  for (int i = 0; i <= runs; ++i) {
    fresh.push_back(dir.filePath(QStringLiteral("fresh%1.zev").arg(i)).toStdString());
    if (!WriteSample(fresh.back(), 100 + 37 * i, 1000 + i)) return 1;
  }
  std::size_t next = 0;
  const double openFresh = MedianMs(runs, [&] {
    session.OpenFileAtStart(fresh[next++ % fresh.size()]);
    viewport->repaint();
  });

  // Where the window's time goes: the render with its model reset, and the paint.
  const double fillReset = MedianMs(runs, [&] { session.ShowAllRecords(); });
  const double paintOnly = MedianMs(runs, [&] { viewport->repaint(); });

  const double filterWindow = MedianMs(runs, [&] {
    if (!session.ApplyFilter(checks)) std::abort();
    viewport->repaint();
  });

  // One keystroke in the search field: the filter over every record by the cells'
  // texts and the table drawn anew, alternating between two texts as typing and
  // deleting a letter does.
  session.ShowAllRecords();
  const char* const typed[] = {"AWARI", "AWARIA"};
  int keystroke = 0;
  const double searchWindow = MedianMs(runs, [&] {
    session.Search(typed[keystroke++ % 2]);
    viewport->repaint();
  });
  session.Search("");

  std::printf("gui_bench window: 5000 records, median of %d runs\n", runs);
  std::printf("  core render, all records (baseline)      %8.3f ms\n", coreAll);
  std::printf("  core render, blank + filtered (baseline) %8.3f ms\n", coreFilter);
  std::printf("  read file alone                           %8.3f ms\n", readOnly);
  std::printf("  window: open file to painted table        %8.3f ms\n", open);
  std::printf("  window: open a log not shown before       %8.3f ms\n", openFresh);
  std::printf("  window: apply filter to painted table     %8.3f ms\n", filterWindow);
  std::printf("  window: one keystroke of the search       %8.3f ms\n", searchWindow);
  std::printf("  of which render + model reset             %8.3f ms\n", fillReset);
  std::printf("  of which one repaint of the table         %8.3f ms\n", paintOnly);
  std::printf("ratios against the core rendering of the same run\n");
  std::printf("  open   : total / render = %.2f, window's own share (total - read - render) / render = %.2f\n",
              open / coreAll, (open - readOnly - coreAll) / coreAll);
  std::printf("  open of a log not shown before: total / render = %.2f, window's own share = %.2f\n",
              openFresh / coreAll, (openFresh - readOnly - coreAll) / coreAll);
  std::printf("  filter : total / render = %.2f, window's own share (total - render) / render = %.2f\n",
              filterWindow / coreFilter, (filterWindow - coreFilter) / coreFilter);
  return 0;
}

int ChartBench(int argc, char** argv, int runs) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  QTemporaryDir dir;
  const std::filesystem::path file = dir.filePath("full.zev").toStdString();
  if (!WriteSample(file, 2345, 7)) return 1;

  NoBoxes seam;
  zev::SessionSettings settings;
  ApplicationWindows windows(seam, settings);
  windows.Start();
  MainWindow& window = windows.mainWindow();
  window.resize(window.width(), 900);
  QCoreApplication::processEvents();
  zev::Session& session = windows.session();
  QWidget* viewport = window.findChild<QTableView*>("eventTable")->viewport();

  const double open = MedianMs(runs, [&] {
    session.OpenFileAtStart(file);
    viewport->repaint();
  });
  // As "Wykres" opens it: made over the session's records, shown and painted.
  std::size_t points = 0;
  const double chart = MedianMs(runs, [&] {
    ChartWindow chartWindow(session.Records(), [&](std::size_t record) { session.SelectRecord(record); }, &window);
    chartWindow.SetTexts(session.Words(), session.TableOptions().decimalSeparator);
    chartWindow.show();
    QCoreApplication::processEvents();  // exposed and painted once
    points = chartWindow.model().DatedRecords();
  });
  // Where the chart's time goes: the model laid out, and one paint of the shown window.
  const double layOut = MedianMs(runs, [&] {
    zev::ChartModel model;
    model.SetSize(1000, 680, QtChartFont(window.font()));
    model.Load(session.Records());
    (void)model.Layout();
  });
  // The chart open while the log is opened again: the table and the chart both follow.
  ChartWindow shownChart(session.Records(), [](std::size_t) {}, &window);
  shownChart.show();
  QCoreApplication::processEvents();
  const double repaintChart = MedianMs(runs, [&] { shownChart.repaint(); });
  const double openWithChart = MedianMs(runs, [&] {
    session.OpenFileAtStart(file);
    viewport->repaint();
    shownChart.repaint();
  });

  std::printf("gui_bench chart: a 5000-record log (%zu records on the chart), median of %d runs\n", points, runs);
  std::printf("  open file to painted table (baseline)      %8.3f ms\n", open);
  std::printf("  open the chart window to its first paint   %8.3f ms\n", chart);
  std::printf("  of which the model laid out               %8.3f ms\n", layOut);
  std::printf("  of which one repaint of the chart          %8.3f ms\n", repaintChart);
  std::printf("  open file with the chart shown, both painted %6.3f ms\n", openWithChart);
  std::printf("  ratio chart / open = %.2f (goal: at most 2)\n", chart / open);
  return 0;
}

// A download through the windows as a user starts it, against the line's own time.
int DownloadBench(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  constexpr int kBaud = 115200;
  // The simulator runs as its own process, so this process's processor time is the
  // window's and its download worker's alone.
  int out[2];
  if (::pipe(out) != 0) return 1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  std::string program = ZEVLOG_PATH;
  std::vector<std::string> args = {program, "simulate", "--records", "5000", "--pace", std::to_string(kBaud)};
  std::vector<char*> argvp;
  for (std::string& a : args) argvp.push_back(a.data());
  argvp.push_back(nullptr);
  pid_t simulator = 0;
  if (posix_spawn(&simulator, program.c_str(), &actions, nullptr, argvp.data(), environ) != 0) return 1;
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  std::string path;
  char c = 0;
  while (::read(out[0], &c, 1) == 1 && c != '\n') path += c;

  NoBoxes seam;
  zev::SessionSettings settings;
  ApplicationWindows windows(seam, settings);
  windows.Start();
  QCoreApplication::processEvents();
  zev::Session& session = windows.session();
  session.OpenPort(path, std::to_string(kBaud));
  int status = 1;
  if (session.State() == zev::PortState::PortOpen) {
    rusage before{}, after{};
    ::getrusage(RUSAGE_SELF, &before);
    const auto start = Clock::now();
    session.Download();
    // A loop of its own: the application's quit would close the windows, and the main
    // window then asks about the download not yet saved.
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
      if (session.State() == zev::PortState::PortOpen) loop.quit();
    });
    poll.start(100);
    loop.exec();
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    ::getrusage(RUSAGE_SELF, &after);
    rusage ui{};
    ::getrusage(RUSAGE_THREAD, &ui);  // the UI thread's whole life, for where the time goes
    auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
    const double cpu = seconds(after.ru_utime) - seconds(before.ru_utime) + seconds(after.ru_stime) -
                       seconds(before.ru_stime);
    // Every request is 10 bytes; the replies 20 (version), 10 (parameters), 262 (page).
    const double bytes = 10 + 20 + 10 + 10 + zev::PageCount(5000) * (10 + 262.0);
    const double line = bytes * 10 / kBaud;
    const bool complete = !session.LogLines().empty() && session.LogLines().back() == "4999 z 4999 rekordów";
    std::printf("gui_bench download: 5000 records (%u pages) at %d bit/s through the windows: %s\n",
                zev::PageCount(5000), kBaud, complete ? "complete" : session.LogLines().back().c_str());
    std::printf("  wall %.3f s, line time %.3f s: wall / line = %.4f (goal <= 1.03)\n", wall, line, wall / line);
    std::printf("  processor %.3f s: %.2f %% of a core (goal < 2 %%); the UI thread's whole run %.3f s\n", cpu,
                100.0 * cpu / wall, seconds(ui.ru_utime) + seconds(ui.ru_stime));
    status = complete ? 0 : 1;
  }
  ::kill(simulator, SIGTERM);
  ::waitpid(simulator, nullptr, 0);
  return status;
}

// The baseline of the start-up benchmark: Qt, a window and an empty table view, nothing
// of this program.
int BareWindow(int argc, char** argv) {
  GuardedApplication app(argc, argv);
  QWidget window;
  auto* layout = new QVBoxLayout(&window);
  layout->addWidget(new QTableView(&window));
  window.resize(871, 538);
  window.show();
  ReportFirstFrameAndExit(window);
  return app.exec();
}

// Starts `program` with `args` and the first-frame report switched on; the time from
// just before the start to the reported frame, in milliseconds.
std::optional<double> TimeToFirstFrame(const std::string& program, const std::vector<std::string>& args) {
  int out[2];
  if (::pipe(out) != 0) return std::nullopt;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  posix_spawn_file_actions_addclose(&actions, out[1]);
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    if (std::strncmp(*e, "ZEV2LOG_FIRST_FRAME=", 20) != 0) env.emplace_back(*e);
  }
  env.emplace_back("ZEV2LOG_FIRST_FRAME=1");
  std::vector<char*> envp, argvp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> all = {program};
  all.insert(all.end(), args.begin(), args.end());
  for (std::string& a : all) argvp.push_back(a.data());
  argvp.push_back(nullptr);

  const auto start = Clock::now();
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argvp.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  if (spawned != 0) {
    ::close(out[0]);
    return std::nullopt;
  }
  std::string text;
  char buffer[256];
  for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
  ::close(out[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  long long frameNs = 0;
  const auto at = text.find("first-frame ");
  if (at == std::string::npos || std::sscanf(text.c_str() + at, "first-frame %lld", &frameNs) != 1) {
    std::fprintf(stderr, "gui_bench: %s reported no frame (status %d): %s\n", program.c_str(), status, text.c_str());
    return std::nullopt;
  }
  const auto frame = Clock::time_point(std::chrono::nanoseconds(frameNs));
  return std::chrono::duration<double, std::milli>(frame - start).count();
}

int StartupBench(const char* self, int runs) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  char dirTemplate[] = "/tmp/zev_gui_bench_XXXXXX";
  if (!::mkdtemp(dirTemplate)) return 1;
  const std::filesystem::path dir(dirTemplate);
  const std::filesystem::path file = dir / "full.zev";
  if (!WriteSample(file, 2345, 7)) return 1;

  std::vector<double> program, bare;
  // One start of each first, not counted: the system's caches hold the libraries then.
  for (int i = -1; i < runs; ++i) {
    // Its own archive: a benchmark never touches the user's history.
    const auto p = TimeToFirstFrame(ZEV2LOG_PATH, {"--archive", (dir / "archive.sqlite").string(), file.string()});
    const auto b = TimeToFirstFrame(self, {"bare-window"});
    if (!p || !b) return 1;
    if (i < 0) continue;
    program.push_back(*p);
    bare.push_back(*b);
  }
  std::filesystem::remove_all(dir);
  const double p = Median(program), b = Median(bare);
  std::printf("gui_bench startup: process start to the first painted frame, median of %d alternated runs (%s)\n",
              runs, qgetenv("QT_QPA_PLATFORM").constData());
  std::printf("  zev2log with a 5000-record log on its command line %8.1f ms\n", p);
  std::printf("  bare Qt window with an empty table view             %8.1f ms\n", b);
  std::printf("  ratio zev2log / bare window = %.2f (goal: at most 1.30)\n", p / b);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "window";
  const int runs = argc > 2 ? std::max(3, std::atoi(argv[2])) : 15;
  if (mode == "bare-window") return BareWindow(argc, argv);
  if (mode == "startup") return StartupBench(std::filesystem::read_symlink("/proc/self/exe").c_str(), runs);
  if (mode == "window") return WindowBench(argc, argv, runs);
  if (mode == "chart") return ChartBench(argc, argv, runs);
  if (mode == "download") return DownloadBench(argc, argv);
  std::fprintf(stderr, "usage: gui_bench [window|startup|download|chart] [RUNS]\n");
  return 2;
}
