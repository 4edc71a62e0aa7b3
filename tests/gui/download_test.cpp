// "Odbierz" against the device simulator on a pseudo-terminal: the whole download
// into the table, cancelling from the progress dialog, a device that never answers,
// and the main window's other buttons pressed while a download runs.
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTableView>
#include <QTest>
#include <QTimer>

#include <sys/resource.h>

#include <chrono>

#include "gui_fixture.h"
#include "i18n/dictionary.h"
#include "log/event_table.h"
#include "log/sample_log.h"
#include "sim/device_sim.h"

namespace {

class Download : public GuiTest {
 protected:
  // Starts a simulated device holding `image` and opens its line from the port box,
  // as a user types the path and presses "Otwórz".
  void Connect(const zev::LogImage& image, const std::vector<zev::sim::FaultRule>& faults = {},
               std::uint32_t pace = 0) {
    device = std::make_unique<zev::sim::DeviceSimulator>(image);
    std::string error;
    ASSERT_TRUE(device->Create(error)) << error;
    device->SetPace(pace);
    for (const auto& f : faults) device->AddFault(f);
    device->Start();
    TForm1& f = Start();
    f.ComboBox1->setFocus();
    f.ComboBox1->lineEdit()->selectAll();
    QTest::keyClicks(f.ComboBox1->lineEdit(), QString::fromStdString(device->SlavePath()));
    f.Button2->click();
    ASSERT_TRUE(seam.messages.isEmpty()) << seam.messages.join("|").toStdString();
    ASSERT_EQ(f.SerialPort.isOpen, 1);
    ASSERT_TRUE(f.Button1->isEnabled());
  }
  void TearDown() override {
    GuiTest::TearDown();
    if (device) device->Stop();
  }
  int Requests(zev::sim::Command command) const {
    int n = 0;
    for (const auto& r : device->Requests()) n += r.command == command;
    return n;
  }
  // The table as the core renders `image` (the oracle for what the window shows).
  static zev::TextGrid Rendered(const zev::LogImage& image) {
    zev::TextGrid grid;
    zev::RenderOptions options;
    options.decimalSeparator = ',';
    zev::FillEventTable(grid, image, zev::kFillAll, zev::StatusSelection().set(), options);
    return grid;
  }

  std::unique_ptr<zev::sim::DeviceSimulator> device;
};

TEST_F(Download, AWholeLogLandsInTheTableNewestFirstWithTheNewestRowCurrent) {
  const auto sample = std::make_unique<zev::LogImage>(zev::MakeSampleLog(200, 77, 5, 3));
  Connect(*sample);
  TForm1& f = form();
  // A filtered view before the download: the download shows every record again.
  f.FillEventTable(255);

  f.Button1->click();

  ASSERT_TRUE(seam.warnings.empty()) << seam.warnings[0].text.toStdString();
  // 200 records are 22 full pages and a partial one with the last 2 records.
  const int pages = 23;
  EXPECT_EQ(Requests(zev::sim::Command::GetPage), pages);
  for (std::uint32_t slot = 1; slot <= 200; ++slot) {
    EXPECT_TRUE(f.Image().memory[slot] == sample->memory[slot]) << "slot " << slot;
  }
  EXPECT_EQ(f.Image().header.recordCount, 200u);
  EXPECT_EQ(f.Image().header.newestIndex, 77u);

  ASSERT_EQ(Rows(), 201);
  const zev::TextGrid expected = Rendered(f.Image());
  for (int row = 1; row <= 200; ++row) {
    for (int column = 0; column < 10; ++column) {
      const auto cell = expected.Cell(column, static_cast<std::size_t>(row));
      ASSERT_EQ(Cell(column, row).toStdString(), std::string(cell)) << column << "," << row;
    }
  }
  EXPECT_EQ(Cell(0, 1), "0");
  EXPECT_EQ(Cell(0, 200), "199");

  const QStringList lines = log().Lines();
  ASSERT_GE(lines.size(), 3 + pages);
  EXPECT_EQ(lines[0], "GetVer OK");
  EXPECT_EQ(lines[1], "GetPara OK");
  EXPECT_EQ(lines[2], "Page 3 OK");
  EXPECT_EQ(lines[1 + pages], QString("Page %1 OK").arg(3 + pages - 1));
  EXPECT_EQ(lines[lines.size() - 2], "Koniec");
  EXPECT_EQ(lines.back(), "200 z 200 rekordów");
  EXPECT_FALSE(log().isVisible());

  EXPECT_EQ(f.Label1->text().toStdString(), zev::VersionBytes(sample->header));
  EXPECT_EQ(f.StringGrid1->currentIndex().row(), 77);
  EXPECT_FALSE(progress().isVisible());
  EXPECT_EQ(progress().CancelFlag(), 1);
  EXPECT_EQ(progress().windowTitle(), "Odbieranie danych");  // the last phase's caption
  EXPECT_EQ(progress().ProgressBar1->value(), pages);
  EXPECT_EQ(progress().ProgressBar1->maximum(), pages);

  // A second download in the same run appends its lines after the first's.
  f.Button1->click();
  EXPECT_EQ(log().Lines().size(), 2 * lines.size());
}

TEST_F(Download, AFullDeviceOpensAndStaysResponsive) {
  const auto sample = std::make_unique<zev::LogImage>(zev::MakeSampleLog(5000, 4321, 2, 3));
  Connect(*sample);
  int ticks = 0;
  QTimer ticker;
  QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
  ticker.start(20);
  const auto start = std::chrono::steady_clock::now();
  form().Button1->click();
  const auto wall = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(seam.warnings.empty()) << seam.warnings[0].text.toStdString();
  EXPECT_EQ(Rows(), 5001);
  EXPECT_EQ(Requests(zev::sim::Command::GetPage), 556);  // 555 full pages and one with records 4996..4999
  EXPECT_EQ(form().StringGrid1->currentIndex().row(), 4321);
  // ... and is scrolled into view, below the fixed header row.
  const QRect current = form().StringGrid1->visualRect(form().StringGrid1->currentIndex());
  EXPECT_TRUE(form().StringGrid1->viewport()->rect().contains(current.center()));
  EXPECT_GE(current.top(), form().StringGrid1->rowHeight(0));
  // The window's timers kept running through the download.
  EXPECT_GE(ticks, static_cast<int>(wall / std::chrono::milliseconds(20)) / 4) << "ticks " << ticks;
}

TEST_F(Download, WaitingForASlowLineDoesNotSpinAProcessor) {
  // At 9600 bit/s a page reply takes about 270 ms on the line.
  Connect(zev::MakeSampleLog(27, 27, 3, 3), {}, 9600);
  rusage before{}, after{};
  getrusage(RUSAGE_SELF, &before);
  const auto start = std::chrono::steady_clock::now();
  form().Button1->click();
  const double wallMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  getrusage(RUSAGE_SELF, &after);
  auto ms = [](const timeval& t) { return t.tv_sec * 1000.0 + t.tv_usec / 1000.0; };
  const double cpuMs = ms(after.ru_utime) - ms(before.ru_utime) + ms(after.ru_stime) - ms(before.ru_stime);
  ASSERT_TRUE(seam.warnings.empty());
  EXPECT_GT(wallMs, 700.0);
  // The simulator's own thread is counted too; a spinning wait would be near 100 %.
  EXPECT_LT(cpuMs, wallMs * 0.5) << "cpu " << cpuMs << " ms of " << wallMs << " ms";
}

TEST_F(Download, AnulujStopsTheDownloadWithTheUsersWarning) {
  Connect(zev::MakeSampleLog(90, 90, 4, 3), {}, 9600);
  TForm1& f = form();
  Show(*ImageWithKinds({1, 68, 65}));  // the log shown before
  QTimer::singleShot(700, &progress(), [&] {
    EXPECT_TRUE(progress().isVisible());
    progress().Button1->click();
  });
  f.Button1->click();
  ASSERT_EQ(seam.warnings.size(), 1u);
  EXPECT_EQ(seam.warnings[0].title, "UWAGA");
  EXPECT_EQ(seam.warnings[0].text, "Odbieranie danych przerwane przez użytkownika!");
  EXPECT_FALSE(progress().isVisible());
  EXPECT_LT(Requests(zev::sim::Command::GetPage), 10);
  // The table still shows what the start rendered: the cleared memory under the
  // counters of the log shown before, as the header was not yet replaced then.
  EXPECT_EQ(Rows(), 4);
  EXPECT_EQ(Column(1, 3), (QStringList{"0", "0", "0"}));
  EXPECT_EQ(Column(2, 3), (QStringList{"2000-00-00", "2000-00-00", "2000-00-00"}));
  EXPECT_FALSE(log().Lines().contains("Koniec"));
  // The port stays open for another try.
  EXPECT_TRUE(f.Button1->isEnabled());
}

TEST_F(Download, ASilentDeviceEndsInTheConnectionWarningInTheCurrentLanguage) {
  zev::sim::FaultRule silent;
  silent.kind = zev::sim::FaultKind::NoAnswer;
  silent.command = zev::sim::Command::GetVer;
  silent.times = 0;
  Connect(zev::MakeSampleLog(9, 9), {silent});
  TForm1& f = form();
  f.linkTimings.msPerWaitSecond = 10;  // the 15-second waits take 150 ms
  zev::LoadDictionary("INTERNAL");

  f.Button1->click();

  ASSERT_EQ(seam.warnings.size(), 1u);
  EXPECT_EQ(seam.warnings[0].title, "WARNING");
  EXPECT_EQ(seam.warnings[0].text, "Connection filed!");
  EXPECT_FALSE(progress().isVisible());
  EXPECT_EQ(log().Lines(), (QStringList{"GetVer Error -1", "Buf 0", "GetVer Buf=0 ",
                                        "GetVer Error -1", "Buf 0", "GetVer Buf=0 ",
                                        "GetVer Error -1", "Buf 0", "GetVer Buf=0 "}));
  EXPECT_EQ(Requests(zev::sim::Command::GetPara), 0);
}

TEST_F(Download, OtherButtonsDuringADownload) {
  Connect(zev::MakeSampleLog(45, 45, 6, 3), {}, 9600);
  TForm1& f = form();
  // "Odbierz" again does nothing; "Zamknij" cancels and closes once the download is out.
  bool portOpenAfterZamknij = false;
  bool openEnabledDuring = true;
  QTimer::singleShot(300, &f, [&] {
    // Opening a file would mix it with the pages still to come.
    openEnabledDuring = f.Button8->isEnabled();
    seam.openAnswers.push_back("/nonexistent/never-asked.zev");
    f.Button8->click();
    f.Button8Click();  // the handler itself refuses too
    f.Button1->click();
    f.Button3->click();
    portOpenAfterZamknij = f.SerialPort.isOpen == 1;
  });
  f.Button1->click();
  EXPECT_EQ(Requests(zev::sim::Command::GetVer), 1);
  EXPECT_FALSE(openEnabledDuring);
  EXPECT_TRUE(seam.openCalls.empty());
  EXPECT_TRUE(f.Button8->isEnabled());
  EXPECT_TRUE(portOpenAfterZamknij);  // never closed under the running download
  EXPECT_EQ(f.SerialPort.isOpen, 0);
  EXPECT_TRUE(f.ComboBox1->isEnabled());
  EXPECT_FALSE(f.Button1->isEnabled());
  ASSERT_EQ(seam.warnings.size(), 1u);
  EXPECT_EQ(seam.warnings[0].text, "Odbieranie danych przerwane przez użytkownika!");
}

TEST_F(Download, ExitDuringADownloadClosesThePortAndEnds) {
  Connect(zev::MakeSampleLog(45, 45, 6, 3), {}, 9600);
  TForm1& f = form();
  int openAtExit = -1;
  seam.onExit = [&] {
    openAtExit = f.SerialPort.isOpen;
    // The scripted exit returns; what is left of the download must unwind safely.
    if (ProgrForm) ProgrForm->Close();
  };
  QTimer::singleShot(300, &f, [&] { f.Button4->click(); });
  f.Button1->click();
  EXPECT_EQ(seam.exits, std::vector<int>{0});
  EXPECT_EQ(openAtExit, 0);
}

TEST_F(Download, ClosingTheMainWindowCancelsTheDownloadInsteadOfLeavingItRunningUnseen) {
  Connect(zev::MakeSampleLog(90, 90, 4, 3), {}, 9600);
  TForm1& f = form();
  QTimer::singleShot(300, &f, [&] { f.close(); });
  const auto start = std::chrono::steady_clock::now();
  f.Button1->click();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  EXPECT_FALSE(f.isVisible());
  ASSERT_EQ(seam.warnings.size(), 1u);
  EXPECT_EQ(seam.warnings[0].text, "Odbieranie danych przerwane przez użytkownika!");
  EXPECT_LT(Requests(zev::sim::Command::GetPage), 10);
}

struct CommFailure {
  const char* name;
  zev::sim::FaultRule fault;
  const char* lastLine;
};

void PrintTo(const CommFailure& c, std::ostream* os) { *os << c.name; }

zev::sim::FaultRule Fault(zev::sim::FaultKind kind, zev::sim::Command command, int times) {
  zev::sim::FaultRule f;
  f.kind = kind;
  f.command = command;
  f.times = times;
  return f;
}

const CommFailure kCommFailures[] = {
    {"parameters_checksum", Fault(zev::sim::FaultKind::BadChecksum, zev::sim::Command::GetPara, 1),
     "GetParam breake error-10"},
    {"page_silent_twice", Fault(zev::sim::FaultKind::NoAnswer, zev::sim::Command::GetPage, 0),
     "GetPage breake error-1"},
};

class CommunicationErrors : public Download, public ::testing::WithParamInterface<CommFailure> {};

TEST_P(CommunicationErrors, EndInTheCommunicationWarningWithTheDialogClosed) {
  const CommFailure& c = GetParam();
  Connect(zev::MakeSampleLog(27, 27, 3, 3), {c.fault});
  form().linkTimings.msPerWaitSecond = 10;
  form().linkTimings.replyMsPerByteX100 = 100;  // a page reply's limit: 262 ms
  form().Button1->click();
  ASSERT_EQ(seam.warnings.size(), 1u);
  EXPECT_EQ(seam.warnings[0].title, "UWAGA");
  EXPECT_EQ(seam.warnings[0].text, "Błąd komunikacji!");
  ASSERT_FALSE(log().Lines().isEmpty());
  EXPECT_EQ(log().Lines().back(), c.lastLine);
  EXPECT_FALSE(progress().isVisible());
  // The port stays open for another try.
  EXPECT_EQ(form().SerialPort.isOpen, 1);
  EXPECT_TRUE(form().Button1->isEnabled());
}

INSTANTIATE_TEST_SUITE_P(DownloadEndings, CommunicationErrors, ::testing::ValuesIn(kCommFailures),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
