// "Odbierz" against the device simulator on a pseudo-terminal, through the windows: the
// whole download into the table with the progress dialog and the log window showing
// what the session says, cancelling from the progress dialog, every other button and
// the main window's close while a download runs, and failures that offer the log.
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTableView>
#include <QTest>
#include <QTimer>

#include <chrono>

#include "files/log_file.h"
#include "gui_fixture.h"
#include "link/rs232.h"
#include "log/event_table.h"
#include "log/sample_log.h"
#include "sim/device_sim.h"

namespace {

using zev::sim::Command;
using zev::sim::FaultKind;

constexpr int kLongWaitMs = 60000;  // a whole log under the sanitizers on a busy machine

// Builds a rule in one expression so that it can stand in an argument list or a parameter table;
// fields not named here keep the defaults of FaultRule.
zev::sim::FaultRule Fault(FaultKind kind, Command command, int times = 1, int page = -1) {
  zev::sim::FaultRule f;
  f.kind = kind;
  f.command = command;
  f.times = times;
  f.page = page;
  return f;
}

// Each test has its own simulated device, which the windows reach through the path of a
// pseudo-terminal as if it were a serial port. Tests usually call Connect, then StartDownload or a
// plain click, then WaitForTheEnd, and afterwards compare what the windows show with what the
// device was asked.
class Download : public GuiTest {
 protected:
  // Starts a simulated device holding `image`, then opens its line from the port box
  // as a user types the path and presses "Otwórz".
  void Connect(const zev::LogImage& image, const std::vector<zev::sim::FaultRule>& faults = {},
               std::uint32_t pace = 0, bool polish = true, zev::LinkTimings timings = FastTimings()) {
    device = std::make_unique<zev::sim::DeviceSimulator>(image);
    std::string error;
    // Create comes before anything that needs the line's path. Its failure ends just this helper,
    // as ASSERT returns from the function it stands in.
    ASSERT_TRUE(device->Create(error)) << error;
    device->SetPace(pace);
    // Pace and faults are in place before the device starts to answer, so they already hold for
    // its first reply.
    for (const auto& f : faults) device->AddFault(f);
    device->Start();
    zev::SessionSettings settings;
    settings.polish = polish;
    // Must agree with the comma in Rendered(); otherwise cells with fractions would differ from
    // the expected table.
    settings.decimalSeparator = ',';
    settings.timings = timings;
    Start(settings);
    QLineEdit* edit = Combo("portBox")->lineEdit();
    edit->setFocus();
    // Selecting everything makes the typed path replace whatever the box proposed, not add to it.
    edit->selectAll();
    QTest::keyClicks(edit, QString::fromStdString(device->SlavePath()));
    Button("openPortButton")->click();
    ASSERT_TRUE(seam.boxes.empty()) << seam.Shown();
    ASSERT_EQ(session().State(), zev::PortState::PortOpen);
    ASSERT_TRUE(Button("downloadButton")->isEnabled());
  }
  void TearDown() override {
    // The base fixture goes down first, while the device is still there at the other end of the
    // line. The pointer is checked because a test may end before it has made a device.
    GuiTest::TearDown();
    if (device) device->Stop();
  }
  // Counts what arrived at the device, not what the program says it sent, so repeated requests
  // count too. Each comparison adds 0 or 1.
  int Requests(Command command) const {
    int n = 0;
    for (const auto& r : device->Requests()) n += r.command == command;
    return n;
  }
  // Compares whole lines: "Koniec" is found when it is a line of its own, not as part of a longer
  // one.
  bool LogHas(const QString& line) { return logWindow().Lines().contains(line); }
  // Presses "Odbierz" and waits until the progress dialog is up.
  void StartDownload() {
    // The state has to change within the click itself, while the dialog may come later; the wait
    // keeps the event loop running so that it can appear.
    Button("downloadButton")->click();
    ASSERT_EQ(session().State(), zev::PortState::Downloading);
    ASSERT_TRUE(QTest::qWaitFor([&] { return progress().isVisible(); }, kLongWaitMs));
  }
  // Waits until the download has ended and its ending is shown.
  void WaitForTheEnd() {
    // PortOpen is reached after success, failure and cancelling alike, so the caller must look at
    // the message boxes or the log to tell them apart. On a timeout the log lines are printed to
    // show how far it got.
    ASSERT_TRUE(QTest::qWaitFor([&] { return session().State() == zev::PortState::PortOpen; }, kLongWaitMs))
        << logWindow().Lines().join("\n").toStdString();
  }
  // The table as the core renders `image`: the oracle for what the window shows.
  static zev::TextGrid Rendered(const zev::LogImage& image) {
    zev::TextGrid grid;
    // Every status is selected and the whole table is filled, so the result corresponds to a
    // window without a filter.
    zev::FillEventTable(grid, image, zev::TableFill::All, zev::StatusSelection().set(), zev::RenderOptions{',', nullptr});
    return grid;
  }
  void ExpectCurrentRowIsTheNewestAndInView() {
    QTableView* table = Table();
    EXPECT_EQ(table->currentIndex().row(), 1);
    const QRect current = table->visualRect(table->currentIndex());
    EXPECT_TRUE(table->viewport()->rect().contains(current.center()));
    // Being inside the viewport is not enough: the row must also begin at least the height of row
    // 0 below the top, so that row 0 does not cover it.
    EXPECT_GE(current.top(), table->rowHeight(0));
  }

  std::unique_ptr<zev::sim::DeviceSimulator> device;
};

TEST_F(Download, AWholeLogLandsInTheTableWithTheDialogAndTheLogShowingWhatTheSessionSays) {
  const auto sample = std::make_unique<zev::LogImage>(zev::MakeSampleLog(200, 77, 5, 3));
  Connect(*sample, {}, 115200);
  StartDownload();
  EXPECT_FALSE(Button("downloadButton")->isEnabled());
  WaitForTheEnd();
  ASSERT_TRUE(seam.boxes.empty()) << seam.Shown();

  // 200 records are 22 full pages and a partial one with the last 2 records.
  const int pages = 23;
  EXPECT_EQ(Requests(Command::GetPage), pages);
  ASSERT_EQ(Rows(), 201);
  const zev::TextGrid expected = Rendered(*sample);
  for (int row = 1; row <= 200; ++row) {
    for (int column = 0; column < 10; ++column) {
      // A fatal check on purpose of brevity: the first wrong cell ends the test instead of
      // reporting up to 2000 of them.
      ASSERT_EQ(Cell(column, row).toStdString(), std::string(expected.Cell(column, static_cast<std::size_t>(row))))
          << column << "," << row;
    }
  }
  ExpectCurrentRowIsTheNewestAndInView();

  const QStringList lines = logWindow().Lines();
  // The opening line, GetVer and GetPara make 3, and each of the 23 pages adds one. The check is
  // fatal because the lines are indexed below.
  ASSERT_GE(lines.size(), 3 + pages);
  // A line of its own opens the download, then the exact lines.
  EXPECT_TRUE(lines[0].startsWith(QString::fromUtf8("—— Odbieranie danych: "))) << lines[0].toStdString();
  // Start and end of the line are checked; what stands between them is left open.
  EXPECT_TRUE(lines[0].endsWith(QString::fromUtf8(", port ") + QString::fromStdString(device->SlavePath()) +
                                QString::fromUtf8(" ——")))
      << lines[0].toStdString();
  EXPECT_EQ(lines[1], "GetVer OK");
  EXPECT_EQ(lines[2], "GetPara OK");
  // A page holds nine records, so record 77 lies 77 / 9 = 8 whole pages into the ring; page 11
  // therefore means that the ring begins at page 3.
  EXPECT_EQ(lines[3], "Page 11 OK");  // newest first: record 77 is on page 11
  EXPECT_EQ(lines.back(), "200 z 200 rekordów");
  // The window's lines must equal the session's own in number and order, so a line lost, doubled
  // or swapped on its way to the window shows up here.
  EXPECT_EQ(lines, [&] {
    QStringList fromSession;
    for (const std::string& line : session().LogLines()) fromSession << QString::fromStdString(line);
    return fromSession;
  }());
  // The log window has stayed hidden through the whole download, so the text compared below must
  // have been collected without its being on screen.
  EXPECT_FALSE(logWindow().isVisible());
  Button("logButton")->click();
  auto* text = logWindow().findChild<QPlainTextEdit*>("logText");
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(text->toPlainText(), lines.join(QLatin1Char('\n')));

  EXPECT_EQ(Label("deviceLabel")->text().toStdString(), "ZEV2 v3.14 SIM");
  EXPECT_EQ(Label("recordCountLabel")->text(), "200 z 200 rekordów");
  EXPECT_LE(Label("recordCountLabel")->sizeHint().width(), Label("recordCountLabel")->width());
  EXPECT_FALSE(progress().isVisible());
  EXPECT_EQ(progress().windowTitle(), "Odbieranie danych");
  auto* bar = progress().findChild<QProgressBar*>("progressBar");
  // The hidden dialog still holds its last state. The maximum equals the number of pages, so the
  // version and parameter replies are not steps of the bar.
  EXPECT_EQ(bar->value(), pages);
  EXPECT_EQ(bar->maximum(), pages);
  EXPECT_TRUE(Button("downloadButton")->isEnabled());
  EXPECT_TRUE(Button("saveButton")->isEnabled());
}

TEST_F(Download, AFullDeviceArrivesWhileTheWindowKeepsRunning) {
  const auto sample = std::make_unique<zev::LogImage>(zev::MakeSampleLog(5000, 4321, 2, 3));
  Connect(*sample);
  // The ticks are counted on the thread that runs the windows, so they stop coming whenever that
  // thread is blocked.
  int ticks = 0;
  QTimer ticker;
  QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
  ticker.start(20);
  QElapsedTimer wall;
  wall.start();
  // Clicks directly instead of calling StartDownload, so the test does not depend on catching the
  // progress dialog on screen.
  Button("downloadButton")->click();
  WaitForTheEnd();
  // The elapsed time sets how many ticks are asked for: 2000 ms would have 100 due and pass from
  // 25 up, which leaves room for a busy machine.
  const qint64 ms = wall.elapsed();
  ASSERT_TRUE(seam.boxes.empty()) << seam.Shown();
  // For this image the table has 5001 rows while the label below speaks of 4999 records; the two
  // figures are checked separately and neither follows from the other.
  EXPECT_EQ(Rows(), 5001);
  EXPECT_EQ(Requests(Command::GetPage), 556);  // 555 full pages and one with records 4996..4999
  EXPECT_EQ(Label("recordCountLabel")->text(), "4999 z 4999 rekordów");
  ExpectCurrentRowIsTheNewestAndInView();
  // The window's own timers kept running: the UI thread never waited for the device.
  EXPECT_GE(ticks, static_cast<int>(ms / 20) / 4) << ticks << " ticks in " << ms << " ms";
}

TEST_F(Download, EveryOtherButtonDuringADownloadIsDisabledOrHarmless) {
  const auto sample = std::make_unique<zev::LogImage>(zev::MakeSampleLog(45, 45, 6, 3));
  Connect(*sample, {}, 9600);
  // The filter dialog is open when the download starts.
  Button("filterButton")->click();
  ASSERT_TRUE(filter().isVisible());
  StartDownload();

  // "Zamknij" too: the progress dialog's "Anuluj" is what stops a download.
  for (const char* off : {"downloadButton", "openFileButton", "saveButton", "exportCsvButton", "filterButton",
                          "openPortButton", "closePortButton"}) {
    EXPECT_FALSE(Button(off)->isEnabled()) << off;
  }
  // "Wyjście" has to stay usable because it is a way to end the program during a download;
  // QuitDuringADownload covers what it then does.
  for (const char* on : {"logButton", "exitButton"}) EXPECT_TRUE(Button(on)->isEnabled()) << on;
  EXPECT_FALSE(Combo("portBox")->isEnabled());
  auto* apply = filter().findChild<QPushButton*>("applyButton");
  auto* showAll = filter().findChild<QPushButton*>("showAllButton");
  EXPECT_FALSE(apply->isEnabled());
  EXPECT_FALSE(showAll->isEnabled());

  // Pressed anyway, with the mouse and with their keys: nothing happens.
  seam.openAnswers.push_back(dir.filePath("never-asked.zev"));
  // Answers are queued so that a file dialog opened by mistake would have something to return; the
  // call lists checked below would then not be empty.
  seam.saveAnswers.push_back(dir.filePath("never-asked"));
  for (const char* name : {"downloadButton", "openFileButton", "saveButton", "exportCsvButton", "filterButton",
                           "openPortButton"}) {
    // click() does nothing on a disabled button, so these presses must leave no trace.
    Button(name)->click();
  }
  apply->click();
  showAll->click();
  // Alt shortcuts work in the active window, and the progress dialog may be the active one.
  // Without this step the keys could be ignored for the wrong reason.
  mainWindow().activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&mainWindow()));
  for (const Qt::Key key : {Qt::Key_D, Qt::Key_T, Qt::Key_A, Qt::Key_E, Qt::Key_F, Qt::Key_O}) {
    QTest::keyClick(&mainWindow(), key, Qt::AltModifier);
  }
  EXPECT_TRUE(seam.openCalls.empty());
  EXPECT_TRUE(seam.saveCalls.empty());
  // The state shows that the presses came while the download was still running, and the single
  // GetVer that none of them began a second one.
  EXPECT_EQ(session().State(), zev::PortState::Downloading);
  EXPECT_EQ(Requests(Command::GetVer), 1);

  // "Log" shows the lines so far while the download goes on.
  Button("logButton")->click();
  EXPECT_TRUE(logWindow().isVisible());
  EXPECT_EQ(session().State(), zev::PortState::Downloading);

  WaitForTheEnd();
  EXPECT_TRUE(seam.boxes.empty()) << seam.Shown();
  EXPECT_TRUE(LogHas("45 z 45 rekordów"));
  // The filter dialog was open all the time, so its buttons must come back without its being
  // reopened.
  EXPECT_TRUE(apply->isEnabled());
  EXPECT_TRUE(showAll->isEnabled());
  EXPECT_TRUE(Button("filterButton")->isEnabled());
}

struct CancelWay {
  const char* name;
  // Takes the dialog as an argument because the list of ways is made before any window exists.
  std::function<void(ProgressDialog&)> cancel;
};

class CancelDownload : public Download, public ::testing::WithParamInterface<CancelWay> {};

TEST_P(CancelDownload, StopsTheDownloadWithTheUsersWarningAndKeepsThePort) {
  Connect(zev::MakeSampleLog(90, 90, 4, 3), {}, 9600);
  StartDownload();
  // Waits until the parameters have arrived, so that the cancel falls into the reading of pages.
  ASSERT_TRUE(QTest::qWaitFor([&] { return LogHas("GetPara OK"); }, kLongWaitMs));
  QElapsedTimer timer;
  timer.start();
  GetParam().cancel(progress());
  // The dialog has to disappear within a second, even if the download itself takes a little longer
  // to wind up; the whole ending has 2 s.
  EXPECT_TRUE(QTest::qWaitFor([&] { return !progress().isVisible(); }, 1000));
  WaitForTheEnd();
  EXPECT_LT(timer.elapsed(), 2000);
  ASSERT_EQ(seam.boxes.size(), 1u) << seam.Shown();
  // A plain "warn", unlike the "warn+log" of the failures: a cancel by the user does not offer the
  // log.
  EXPECT_EQ(seam.boxes[0].kind, "warn");
  EXPECT_EQ(seam.boxes[0].title, "UWAGA");
  EXPECT_EQ(seam.boxes[0].text, "Odbieranie danych przerwane przez użytkownika!");
  // 90 records at nine to a page make 10 pages, so fewer than 10 requests means that the download
  // really stopped early.
  EXPECT_LT(Requests(Command::GetPage), 10);
  EXPECT_FALSE(LogHas("Koniec"));
  EXPECT_TRUE(Button("downloadButton")->isEnabled());
}

INSTANTIATE_TEST_SUITE_P(
    Ways, CancelDownload,
    ::testing::Values(CancelWay{"Anuluj", [](ProgressDialog& p) { p.findChild<QPushButton*>("cancelButton")->click(); }},
                      CancelWay{"Escape", [](ProgressDialog& p) { QTest::keyClick(&p, Qt::Key_Escape); }},
                      CancelWay{"AltA", [](ProgressDialog& p) {
                                  // The shortcut comes from the "&" in "&Anuluj" and needs the
                                  // dialog to be the active window. A failed ASSERT here leaves
                                  // the lambda, not the test.
                                  p.activateWindow();
                                  ASSERT_TRUE(QTest::qWaitForWindowActive(&p));
                                  QTest::keyClick(&p, Qt::Key_A, Qt::AltModifier);
                                }},
                      CancelWay{"CloseBox", [](ProgressDialog& p) { p.close(); }}),
    [](const auto& info) { return std::string(info.param.name); });

struct QuitCase {
  const char* name;
  bool exitButton;  // "Wyjście"; else the window's close box
  bool yes;
};

void PrintTo(const QuitCase& c, std::ostream* os) { *os << c.name; }

class QuitDuringADownload : public Download, public ::testing::WithParamInterface<QuitCase> {};

// Closing the window or "Wyjście" while a download runs asks first; "yes" ends the
// program within 2 s with the port free again, "no" lets the download finish.
TEST_P(QuitDuringADownload, AsksThenEndsTheProgramAndFreesThePortOrGoesOn) {
  const QuitCase& c = GetParam();
  // For "yes" the log has 900 records, 100 pages, so a quick ending cannot be the download simply
  // finishing. For "no" 45 records, 5 pages, keep the wait short. Both use 40 as the second
  // argument, so the first page is the same.
  Connect(zev::MakeSampleLog(c.yes ? 900 : 45, 40), {}, 9600);
  StartDownload();
  // Record 40 is on page 7, the first asked.
  ASSERT_TRUE(QTest::qWaitFor([&] { return LogHas("Page 7 OK"); }, kLongWaitMs));
  // The answer must be queued before the close, because the question is asked during that very
  // call.
  seam.askAnswers = {c.yes};
  QElapsedTimer timer;
  timer.start();
  // Set by the close box alone; through "Wyjście" it stays false, which is why it is checked for
  // true just on the other path.
  bool closed = false;
  if (c.exitButton) {
    Button("exitButton")->click();
  } else {
    closed = mainWindow().close();
  }
  ASSERT_EQ(seam.boxes.size(), 1u) << seam.Shown();
  EXPECT_EQ(seam.boxes[0].kind, "ask");
  EXPECT_EQ(seam.boxes[0].text, "Trwa odbieranie danych. Przerwać je i zakończyć program?");
  // Over the progress dialog, which stays on top: not hidden behind it.
  EXPECT_EQ(seam.boxes[0].parent, &progress());
  if (!c.yes) {
    EXPECT_FALSE(closed);
    EXPECT_TRUE(mainWindow().isVisible());
    EXPECT_TRUE(seam.ends.empty());
    WaitForTheEnd();
    EXPECT_TRUE(LogHas("45 z 45 rekordów"));
    return;
  }
  EXPECT_LT(timer.elapsed(), 2000);
  // Exactly one ending may be recorded, and its second value tells "Wyjście" (true) from the close
  // box (false).
  EXPECT_EQ(seam.ends, (std::vector<std::pair<int, bool>>{{0, c.exitButton}}));
  if (!c.exitButton) {
    EXPECT_TRUE(closed);
  }
  EXPECT_TRUE(LogHas("Zamykanie programu: odbieranie danych przerwane"));
  // The port is free again: another program can open it.
  zev::SerialPort other;
  // Opening is tried again until it works, within what is left of the same 2 s: if 300 ms are
  // already gone, 1700 remain.
  EXPECT_TRUE(QTest::qWaitFor([&] { return other.Open(device->SlavePath()) == zev::PortResult::Ok; }, 2000 - timer.elapsed()))
      << other.LastErrorText();
  // What the download still had queued shows nothing.
  QCoreApplication::processEvents();
  EXPECT_EQ(seam.boxes.size(), 1u) << seam.Shown();
}

INSTANTIATE_TEST_SUITE_P(Ways, QuitDuringADownload,
                         ::testing::Values(QuitCase{"CloseBoxYes", false, true}, QuitCase{"CloseBoxNo", false, false},
                                           QuitCase{"ExitYes", true, true}, QuitCase{"ExitNo", true, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// The openLog field is the user's answer to the offer in the warning, and "%1" in the text stands
// for the port, which is known when the test runs.
struct FailureCase {
  const char* name;
  bool polish;
  bool openLog;
  const char* title;
  const char* text;
  const char* logButton;
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class SilentDevice : public Download, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(SilentDevice, EndsInTheConnectionWarningThatOffersTheLog) {
  const FailureCase& c = GetParam();
  // The fault concerns GetVer, the first request of a download, so the failure comes before any
  // parameter or page is asked for.
  Connect(zev::MakeSampleLog(9, 9), {Fault(FaultKind::NoAnswer, Command::GetVer, 0)}, 0, c.polish);
  seam.openLogFromWarnings = c.openLog;
  StartDownload();
  // The long waits count down in the dialog's caption.
  const QString left = c.polish ? QStringLiteral("(jeszcze ") : QStringLiteral(" s left)");
  // The caption is watched while the wait is running, since the dialog is gone once the download
  // has ended.
  EXPECT_TRUE(QTest::qWaitFor([&] { return progress().windowTitle().contains(left); }, kLongWaitMs))
      << progress().windowTitle().toStdString();
  WaitForTheEnd();
  ASSERT_EQ(seam.boxes.size(), 1u) << seam.Shown();
  EXPECT_EQ(seam.boxes[0].kind, "warn+log");
  EXPECT_EQ(seam.boxes[0].title, QString::fromUtf8(c.title));
  EXPECT_EQ(seam.boxes[0].text, QString::fromStdString(zev::FormatText(c.text, {device->SlavePath()})));
  EXPECT_EQ(seam.boxes[0].logButton, QString::fromUtf8(c.logButton));
  // By now the progress dialog is hidden, so the warning belongs to the main window, unlike the
  // question asked when quitting during a download.
  EXPECT_EQ(seam.boxes[0].parent, &mainWindow());
  EXPECT_FALSE(progress().isVisible());
  EXPECT_EQ(logWindow().isVisible(), c.openLog);
  ASSERT_FALSE(logWindow().Lines().isEmpty());
  ASSERT_GE(logWindow().Lines().size(), 2);
  EXPECT_EQ(logWindow().Lines()[1], "GetVer Error -1");
  if (c.openLog) {
    auto* text = logWindow().findChild<QPlainTextEdit*>("logText");
    ASSERT_NE(text, nullptr);
    // The line breaks are part of the match: the error must follow the opening line at once, and
    // another line must follow the error.
    EXPECT_TRUE(text->toPlainText().contains(QString::fromUtf8(" ——\nGetVer Error -1\n")));
  }
  EXPECT_EQ(Requests(Command::GetPara), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Languages, SilentDevice,
    ::testing::Values(FailureCase{"PolishShowLog", true, true, "UWAGA",
                                  "Próba połączenia nie powiodła się!\nUrządzenie na porcie %1 nie odpowiedziało. "
                                  "Sprawdź, czy jest włączone, czy kabel jest podłączony, czy wybrano właściwy port i "
                                  "czy urządzenie jest w trybie komunikacji RS-232.",
                                  "Pokaż log"},
                      FailureCase{"EnglishOk", false, false, "WARNING",
                                  "Connection failed!\nThe device on %1 did not answer. Check that it is switched on, "
                                  "that the cable is plugged in, that the right port is chosen and that the device is "
                                  "in its RS-232 mode.",
                                  "Show log"}),
    [](const auto& info) { return std::string(info.param.name); });

struct CommFailure {
  const char* name;
  zev::sim::FaultRule fault;
  // Compared letter for letter with the last line of the log, so the spelling here has to be the
  // one the program writes.
  const char* lastLine;
  const char* warning;  // %1: the port
};

void PrintTo(const CommFailure& c, std::ostream* os) { *os << c.name; }

class CommunicationErrors : public Download, public ::testing::WithParamInterface<CommFailure> {};

TEST_P(CommunicationErrors, EndInTheCommunicationWarningWithThePortKept) {
  const CommFailure& c = GetParam();
  zev::LinkTimings timings = FastTimings();
  // The value counts hundredths of a millisecond per byte: a page reply of 262 bytes gets 262 *
  // 100 / 100 = 262 ms.
  timings.replyMsPerByteX100 = 100;  // a page reply's limit: 262 ms
  Connect(zev::MakeSampleLog(27, 27, 3, 3), {c.fault}, 0, true, timings);
  Button("downloadButton")->click();
  WaitForTheEnd();
  ASSERT_EQ(seam.boxes.size(), 1u) << seam.Shown();
  EXPECT_EQ(seam.boxes[0].kind, "warn+log");
  EXPECT_EQ(seam.boxes[0].text, QString::fromStdString(zev::FormatText(c.warning, {device->SlavePath()})));
  ASSERT_FALSE(logWindow().Lines().isEmpty());
  // The failing request must be the last thing logged; any line after it would mean that the
  // download had gone on.
  EXPECT_EQ(logWindow().Lines().back(), c.lastLine);
  EXPECT_FALSE(progress().isVisible());
  EXPECT_TRUE(Button("downloadButton")->isEnabled());
}

INSTANTIATE_TEST_SUITE_P(
    Endings, CommunicationErrors,
    ::testing::Values(CommFailure{"parameters_checksum", Fault(FaultKind::BadChecksum, Command::GetPara),
                                  "GetParam breake error-10",
                                  "Błąd komunikacji!\nOdpowiedzi urządzenia na porcie %1 docierały uszkodzone. "
                                  "Sprawdź długość kabla, prędkość transmisji i źródła zakłóceń, a potem spróbuj "
                                  "ponownie."},
                      CommFailure{"page_silent", Fault(FaultKind::NoAnswer, Command::GetPage, 0), "GetPage breake error-1",
                                  "Błąd komunikacji!\nUrządzenie na porcie %1 przestało odpowiadać. Sprawdź, czy jest "
                                  "włączone i czy kabel jest podłączony, a potem spróbuj ponownie."}),
    [](const auto& info) { return std::string(info.param.name); });

// "Zapisać odczytany log?" through the real windows: "Otwórz" over a downloaded log
// kept nowhere else asks; "Anuluj" keeps everything, "Zapisz" saves, then opens.
TEST_F(Download, OpeningAFileOverAnUnsavedDownloadAsksAndSavesFirst) {
  const auto sample = std::make_unique<zev::LogImage>(zev::MakeSampleLog(30, 30, 2, 3));
  Connect(*sample, {}, 115200);
  StartDownload();
  WaitForTheEnd();
  ASSERT_TRUE(seam.boxes.empty()) << seam.Shown();
  // Kept to show after "Anuluj" that the table still holds the downloaded log and not the file's.
  const QString downloadedNewest = Cell(0, 1);
  const QString other = dir.filePath("other.zev");
  // An empty text means success, for writing here and for reading further down.
  ASSERT_EQ(zev::WriteLogFile(std::filesystem::path(other.toStdString()), zev::MakeSampleLog(8, 3)), zev::Text());

  seam.openAnswers.push_back(other);
  seam.saveChoiceAnswers.push_back(zev::SaveChoice::Cancel);
  Button("openFileButton")->click();
  ASSERT_EQ(seam.boxes.size(), 1u) << seam.Shown();
  EXPECT_EQ(seam.boxes[0].kind, "save?");
  EXPECT_EQ(seam.boxes[0].text, QString::fromUtf8("Zapisać odczytany log?"));
  // For this question the seam puts all three captions into one field, joined by "|".
  EXPECT_EQ(seam.boxes[0].logButton, "Zapisz|Nie zapisuj|Anuluj");
  EXPECT_EQ(Rows(), 31);
  EXPECT_EQ(Cell(0, 1), downloadedNewest);

  // Both queued answers name the same file, so it does not matter whether the cancelled round used
  // up the first.
  seam.openAnswers.push_back(other);
  seam.saveChoiceAnswers.push_back(zev::SaveChoice::Save);
  // Given without an extension and read back as "kept.zev": saving adds it.
  seam.saveAnswers.push_back(dir.filePath("kept"));
  Button("openFileButton")->click();
  // The boxes add up over the test, so 2 means exactly one new question in this round.
  ASSERT_EQ(seam.boxes.size(), 2u) << seam.Shown();
  ASSERT_FALSE(seam.saveCalls.empty());
  EXPECT_EQ(seam.saveCalls.back().filter, "Log ZEV (*.zev)");
  zev::LogImage kept{};
  ASSERT_EQ(zev::ReadLogFile(std::filesystem::path(dir.filePath("kept.zev").toStdString()), kept), zev::Text());
  // 30 records, not the 8 of the other file: the download was written before the opened log took
  // its place.
  EXPECT_EQ(kept.header.recordCount, 30u);
  EXPECT_EQ(Rows(), 9);  // the opened file's log
  EXPECT_EQ(mainWindow().windowTitle(), QString::fromUtf8("other.zev – ZEV2 LOG"));
  // The status area said where the log went before the open replaced it; now the
  // export proposes the opened file's name.
  seam.saveAnswers.push_back(dir.filePath("table"));
  Button("exportCsvButton")->click();
  // The proposal is the opened file's path with ".csv" in place of ".zev", not the name under
  // which the download was saved.
  EXPECT_EQ(seam.saveCalls.back().proposed, dir.filePath("other.csv"));
  EXPECT_EQ(seam.saveCalls.back().filter, "Pliki CSV (*.csv)");
  EXPECT_EQ(Label("statusLabel")->text(), QString::fromUtf8("Zapisano: ") + dir.filePath("table.csv"));
  // Quitting asks nothing more: the log on screen is a file's.
  EXPECT_TRUE(session().CloseWindow());
  EXPECT_EQ(seam.boxes.size(), 2u) << seam.Shown();
}

// Enter in the port box opens the port it names.
TEST_F(Download, EnterInThePortBoxOpensThePort) {
  // The device is set up by hand because Connect() would open the port with the button, and here
  // Enter has to do it. TearDown stops it as usual.
  device = std::make_unique<zev::sim::DeviceSimulator>(zev::MakeSampleLog(9, 9));
  std::string error;
  ASSERT_TRUE(device->Create(error)) << error;
  device->Start();
  Start();
  QLineEdit* edit = Combo("portBox")->lineEdit();
  edit->setFocus();
  edit->selectAll();
  QTest::keyClicks(edit, QString::fromStdString(device->SlavePath()));
  // Typing the path must not open anything by itself; without this check the result after Enter
  // would prove little.
  EXPECT_EQ(session().State(), zev::PortState::NoPort);
  QTest::keyClick(edit, Qt::Key_Return);
  EXPECT_EQ(session().State(), zev::PortState::PortOpen);
  EXPECT_TRUE(seam.boxes.empty()) << seam.Shown();
}

}  // namespace
