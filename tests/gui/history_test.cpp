// The history in the Qt window: "Odbierz nowe" and "Historia" with access keys of
// their own, the history window showing a gap row apart from the records, its filter
// bar, summary and marks, and the device question asked once for a device the archive
// does not know.
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScreen>
#include <QTableView>
#include <QTableWidget>
#include <QTest>

#include <map>
#include <set>

#include "app/cell_delegate.h"
#include "app/chart_window.h"
#include "app/device_question_dialog.h"
#include "app/history_window.h"
#include "app/summary_window.h"
#include "gui_fixture.h"
#include "log/sample_log.h"
#include "session/history_table.h"
#include "sim/device_sim.h"
#include "tests/store/ring_fixture.h"

namespace {

class History : public GuiTest {
 protected:
  zev::SessionSettings WithArchive(bool polish = true) {
    zev::SessionSettings settings;
    settings.polish = polish;
    settings.decimalSeparator = ',';
    settings.timings = FastTimings();
    settings.archivePath = std::filesystem::path(dir.path().toStdString()) / "archive.sqlite";
    return settings;
  }
  // An archive holding one device read twice, its ring overwritten in between (100
  // records, then 150 more of a ring of 100): the second download leaves a gap.
  zev::SessionSettings WithDeviceReadTwice() {
    zev::SessionSettings settings = WithArchive();
    zev::store::test_support::FakeRing ring(100);
    const zev::LogImage first = ring.Write(100).Snapshot();
    const zev::LogImage second = ring.Write(150).Snapshot();
    const auto archive = zev::store::OpenSqliteArchive(*settings.archivePath);
    zev::store::DownloadFacts facts;
    facts.takenUtc = 1789200000;
    const auto device =
        archive->Record(first, facts, {zev::store::DeviceChoice::Kind::New, 0, "Stacja Poznań 3", "Poznań"}).device;
    facts.takenUtc += 86400 * 90;
    archive->Record(second, facts, {zev::store::DeviceChoice::Kind::Existing, device, "", ""});
    return settings;
  }
  void TearDown() override {
    GuiTest::TearDown();
    if (device) device->Stop();
  }
  std::unique_ptr<zev::sim::DeviceSimulator> device;
};

struct KeyCase {
  bool polish;
  const char* downloadNew;
  const char* history;
};
// Named by its language: the test list (and ctest's names) stay the same from run to run.
void PrintTo(const KeyCase& c, std::ostream* out) { *out << (c.polish ? "pl" : "en"); }

class HistoryButtons : public History, public ::testing::WithParamInterface<KeyCase> {};

// Both new buttons carry a key no other control of the window answers, in either
// language; "Historia" opens the window from the keyboard.
TEST_P(HistoryButtons, HaveAccessKeysOfTheirOwn) {
  const KeyCase& c = GetParam();
  Start(WithArchive(c.polish));
  QAbstractButton* downloadNew = Button("downloadNewButton");
  QAbstractButton* history = Button("historyButton");
  ASSERT_NE(downloadNew, nullptr);
  ASSERT_NE(history, nullptr);
  EXPECT_EQ(Caption(downloadNew), QString::fromUtf8(c.downloadNew));
  EXPECT_EQ(Caption(history), QString::fromUtf8(c.history));
  std::set<QChar> keys;
  for (QAbstractButton* b : mainWindow().findChildren<QAbstractButton*>()) {
    const QChar key = MarkedKey(b->text());
    if (key.isNull()) continue;
    EXPECT_TRUE(keys.insert(key).second) << "Alt+" << QString(key).toStdString() << " twice";
  }
  EXPECT_FALSE(MarkedKey(downloadNew->text()).isNull());
  EXPECT_FALSE(MarkedKey(history->text()).isNull());
  // "Odbierz nowe" waits for an open port and a download in the archive.
  EXPECT_FALSE(downloadNew->isEnabled());
  ASSERT_TRUE(history->isEnabled());
  QTest::keyClick(&mainWindow(), static_cast<Qt::Key>(MarkedKey(history->text()).unicode()), Qt::AltModifier);
  // An access key presses the button as a click would, after its short press.
  ASSERT_TRUE(QTest::qWaitFor([&] { return windows->historyWindow() != nullptr; }, 2000));
  EXPECT_TRUE(QTest::qWaitForWindowExposed(windows->historyWindow()));
}

INSTANTIATE_TEST_SUITE_P(BothLanguages, HistoryButtons,
                         ::testing::Values(KeyCase{true, "Odbierz nowe", "Historia"},
                                           KeyCase{false, "Download new", "History"}),
                         [](const ::testing::TestParamInfo<KeyCase>& info) { return info.param.polish ? "pl" : "en"; });

TEST_F(History, WithoutAnArchiveTheButtonsStayOff) {
  Start();
  EXPECT_FALSE(Button("historyButton")->isEnabled());
  EXPECT_FALSE(Button("downloadNewButton")->isEnabled());
}

// A device read twice with its ring overwritten in between: the window opens on it and
// the gap row stands out from the records in colour and in its kind column.
TEST_F(History, TheHistoryWindowShowsTheGapRowApart) {
  Start(WithDeviceReadTwice());
  Button("historyButton")->click();
  HistoryWindow* window = windows->historyWindow();
  ASSERT_NE(window, nullptr);
  auto* table = window->findChild<QTableView*>(QStringLiteral("historyTable"));
  ASSERT_NE(table, nullptr);
  ASSERT_TRUE(QTest::qWaitFor([&] { return table->model()->rowCount() > 0; }, 10000));
  const QAbstractItemModel* rows = table->model();
  int gapRow = -1;
  for (int r = 0; r < rows->rowCount(); ++r) {
    if (rows->index(r, zev::session::kHistoryKindColumn).data().toString() == QStringLiteral("gap")) gapRow = r;
  }
  ASSERT_GE(gapRow, 0);
  const QVariant gapBackground = rows->index(gapRow, 0).data(Qt::BackgroundRole);
  EXPECT_TRUE(gapBackground.isValid());
  EXPECT_NE(gapBackground, rows->index(0, 0).data(Qt::BackgroundRole)) << "the gap looks like a record";
  bool noteShown = false;
  for (int column = 0; column < zev::kColumnCount; ++column) {
    noteShown = noteShown || rows->index(gapRow, column).data().toString().contains(QStringLiteral("co najmniej 50"));
  }
  EXPECT_TRUE(noteShown);
  auto* devices = window->findChild<QTableWidget*>(QStringLiteral("deviceTable"));
  ASSERT_NE(devices, nullptr);
  ASSERT_EQ(devices->rowCount(), 1);
  EXPECT_EQ(devices->item(0, 0)->text(), QStringLiteral("Stacja Poznań 3"));
  EXPECT_EQ(window->findChild<QLineEdit*>(QStringLiteral("deviceNameEdit"))->text(), QStringLiteral("Stacja Poznań 3"));
}

// "To samo urządzenie…" joins the chosen device with the one the person picks, "To
// różne urządzenia…" splits the picked member off again; both buttons have keys no
// other button of the window answers, in either language.
TEST_F(History, TheHistoryWindowJoinsAndSeparatesDevices) {
  for (const bool polish : {true, false}) {
    SCOPED_TRACE(polish ? "pl" : "en");
    zev::SessionSettings settings = WithArchive(polish);
    std::filesystem::remove(*settings.archivePath);
    {
      const auto archive = zev::store::OpenSqliteArchive(*settings.archivePath);
      zev::store::test_support::FakeRing one(100, 1), two(100, 2);
      zev::store::DownloadFacts facts;
      facts.takenUtc = 1789200000;
      archive->Record(one.Write(60).Snapshot(), facts, {zev::store::DeviceChoice::Kind::New, 0, "A", ""});
      archive->Record(two.Write(70).Snapshot(), facts, {zev::store::DeviceChoice::Kind::New, 0, "B", ""});
    }
    Start(settings);
    Button("historyButton")->click();
    HistoryWindow* window = windows->historyWindow();
    ASSERT_NE(window, nullptr);
    auto* devices = window->findChild<QTableWidget*>(QStringLiteral("deviceTable"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return devices->rowCount() == 2 && !window->model().Loading(); }, 10000));
    auto* join = window->findChild<QPushButton*>(QStringLiteral("joinDevicesButton"));
    auto* separate = window->findChild<QPushButton*>(QStringLiteral("separateDevicesButton"));
    auto* confirm = window->findChild<QPushButton*>(QStringLiteral("confirmDownloadButton"));
    ASSERT_TRUE(join != nullptr && separate != nullptr && confirm != nullptr);
    std::set<QChar> keys;
    for (QAbstractButton* b : window->findChildren<QAbstractButton*>()) {
      if (b == join || b == separate || b == confirm) continue;
      keys.insert(MarkedKey(b->text()));
    }
    for (QAbstractButton* b : {join, separate, confirm}) {
      EXPECT_FALSE(MarkedKey(b->text()).isNull());
      EXPECT_FALSE(keys.contains(MarkedKey(b->text()))) << b->text().toStdString();
      keys.insert(MarkedKey(b->text()));
    }
    // No download is held aside: nothing to confirm, and the box says so.
    confirm->click();
    EXPECT_TRUE(seam.deviceQuestions.empty());
    EXPECT_NE(seam.Shown().find(polish ? "odłożonych na bok" : "held aside"), std::string::npos) << seam.Shown();

    // Not joined with anything: nothing to separate, and the box says so.
    separate->click();
    EXPECT_TRUE(seam.deviceQuestions.empty());
    EXPECT_NE(seam.Shown().find(polish ? "nie jest połączone" : "not joined"), std::string::npos) << seam.Shown();
    join->click();  // asked, then skipped: nothing changes
    ASSERT_EQ(seam.deviceQuestions.size(), 1u);
    EXPECT_FALSE(seam.deviceQuestions.back().mayMakeNew);
    ASSERT_EQ(seam.deviceQuestions.back().devices.size(), 1u) << "the other device only";
    seam.deviceAnswers.push_back(zev::DeviceAnswer{seam.deviceQuestions.back().devices[0].id, "", ""});
    join->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return devices->rowCount() == 1 && !window->model().Loading(); }, 10000));
    const std::vector<std::string> members = window->model().Devices().at(0).members;
    ASSERT_EQ(members.size(), 2u);

    seam.deviceAnswers.push_back(zev::DeviceAnswer{1, "", ""});
    separate->click();
    ASSERT_EQ(seam.deviceQuestions.size(), 3u);
    ASSERT_EQ(seam.deviceQuestions.back().devices.size(), 2u);
    EXPECT_EQ(seam.deviceQuestions.back().devices[1].name, members[1]);
    ASSERT_TRUE(QTest::qWaitFor([&] { return devices->rowCount() == 2 && !window->model().Loading(); }, 10000));
    seam.deviceQuestions.clear();
    GuiTest::TearDown();
  }
}

// "Eksport pełny…" of the history window: the save question offers .xlsx first, the
// workbook is written and the window's status line says where.
TEST_F(History, TheHistoryWindowWritesItsFullExport) {
  zev::SessionSettings settings = WithArchive();
  zev::store::test_support::FakeRing ring(100);
  {
    const auto archive = zev::store::OpenSqliteArchive(*settings.archivePath);
    zev::store::DownloadFacts facts;
    facts.takenUtc = 1789200000;
    archive->Record(ring.Write(60).Snapshot(), facts, {zev::store::DeviceChoice::Kind::New, 0, "Stacja 5", "Hala"});
  }
  Start(settings);
  Button("historyButton")->click();
  HistoryWindow* window = windows->historyWindow();
  ASSERT_NE(window, nullptr);
  auto* table = window->findChild<QTableView*>(QStringLiteral("historyTable"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return table->model()->rowCount() == 60; }, 10000));
  auto* button = window->findChild<QPushButton*>(QStringLiteral("fullExportHistoryButton"));
  ASSERT_NE(button, nullptr);
  EXPECT_EQ(button->text(), QStringLiteral("Eksport &pełny…"));
  const QString target = dir.filePath(QStringLiteral("stacja.xlsx"));
  seam.saveAnswers.push_back(target);
  button->click();
  ASSERT_FALSE(seam.saveCalls.empty());
  EXPECT_TRUE(seam.saveCalls.back().filter.startsWith(QStringLiteral("Arkusz kalkulacyjny (*.xlsx)")))
      << seam.saveCalls.back().filter.toStdString();
  EXPECT_EQ(seam.saveCalls.back().proposed, QStringLiteral("Stacja 5.xlsx"));
  QFile written(target);
  ASSERT_TRUE(written.open(QIODevice::ReadOnly));
  EXPECT_TRUE(written.read(4) == QByteArray("PK\x03\x04", 4));
  auto* status = window->findChild<QLabel*>(QStringLiteral("historyStatusLabel"));
  ASSERT_NE(status, nullptr);
  EXPECT_EQ(status->text(), QStringLiteral("Zapisano: ") + target);
  EXPECT_TRUE(seam.boxes.empty()) << seam.Shown();
}

// The history's chart: over the merged history's records, and a click on a point
// selects the row of that record in the history's table.
TEST_F(History, TheHistorysChartSelectsTheRowOfTheRecordClicked) {
  Start(WithDeviceReadTwice());
  Button("historyButton")->click();
  HistoryWindow* window = windows->historyWindow();
  ASSERT_NE(window, nullptr);
  auto* table = window->findChild<QTableView*>(QStringLiteral("historyTable"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return table->model()->rowCount() > 0; }, 10000));
  auto* chartButton = window->findChild<QPushButton*>(QStringLiteral("historyChartButton"));
  ASSERT_NE(chartButton, nullptr);
  EXPECT_EQ(chartButton->text(), QStringLiteral("&Wykres"));
  chartButton->click();
  auto* chart = window->findChild<ChartWindow*>(QStringLiteral("chartWindow"));
  ASSERT_NE(chart, nullptr);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(chart));
  const zev::ChartModel& model = chart->model();
  const zev::RecordView& records = window->model().Records();
  EXPECT_EQ(model.DatedRecords() + model.UndatedRecords(), records.Outcome().matching);
  ASSERT_GT(model.DatedRecords(), 100u);  // both downloads' records, merged

  // A point of the +5V line, and the row of its record.
  const auto& line = model.Layout().panels[2].lines[0];
  ASSERT_FALSE(line.segments.empty());
  const auto& segment = line.segments.front();
  const auto& point = segment[segment.size() / 2];
  const auto record = model.HitTest(point.x, point.y);
  ASSERT_TRUE(record.has_value());
  QTest::mouseClick(chart, Qt::LeftButton, Qt::NoModifier,
                    QPoint(static_cast<int>(std::lround(point.x)), static_cast<int>(std::lround(point.y))));
  const QModelIndexList selected = table->selectionModel()->selectedRows();
  ASSERT_EQ(selected.size(), 1);
  const std::size_t row = static_cast<std::size_t>(selected.front().row());
  EXPECT_EQ(window->model().RowOfRecord(*record), std::optional<std::size_t>(row));
  EXPECT_EQ(window->model().Rows()[row].kind, zev::store::HistoryRowKind::Record);
  EXPECT_EQ(table->model()->index(static_cast<int>(row), 0).data().toString().toStdString(),
            std::to_string(records.Records()[*record].number));
}

// A download of a device the archive does not know asks once for its name; the next
// download of it is recognised and asks nothing.
TEST_F(History, TheDeviceQuestionComesOnceForAnUnknownDevice) {
  device = std::make_unique<zev::sim::DeviceSimulator>(zev::MakeSampleLog(200, 77, 5, 3));
  std::string error;
  ASSERT_TRUE(device->Create(error)) << error;
  device->Start();
  Start(WithArchive());
  QLineEdit* edit = Combo("portBox")->lineEdit();
  edit->selectAll();
  QTest::keyClicks(edit, QString::fromStdString(device->SlavePath()));
  Button("openPortButton")->click();
  ASSERT_EQ(session().State(), zev::PortState::PortOpen) << seam.Shown();
  seam.deviceAnswers.push_back(zev::DeviceAnswer{std::nullopt, "Hala 2", "Września"});
  QLabel* status = Label("statusLabel");
  for (int download = 0; download < 2; ++download) {
    status->clear();
    Button("downloadButton")->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return status->text().startsWith(QStringLiteral("Urządzenie: Hala 2")); }, 60000))
        << status->text().toStdString() << " " << seam.Shown();
  }
  ASSERT_EQ(seam.deviceQuestions.size(), 1u);
  EXPECT_TRUE(seam.deviceQuestions[0].devices.empty());
  EXPECT_EQ(seam.deviceQuestionParents[0], &mainWindow());
  EXPECT_TRUE(seam.boxes.empty()) << seam.Shown();
  EXPECT_TRUE(Button("downloadNewButton")->isEnabled());
}

// The dialog itself: the offered devices and a new one; the name and site are typed for
// a new device only, and come back exactly as typed.
TEST_F(History, TheDeviceQuestionDialogOffersTheDevicesAndANewOne) {
  zev::DeviceQuestion question;
  question.title = "Urządzenie";
  question.text = "Wybierz";
  question.devices = {{7, "Stacja Poznań 3", "Poznań", "2026-09-12 10:00", 4981}, {8, "Stacja Gniezno", "", "", 12}};
  question.newDeviceText = "Nowe urządzenie";
  DeviceQuestionDialog dialog(question, nullptr);
  ASSERT_NE(dialog.deviceList(), nullptr);
  ASSERT_EQ(dialog.deviceList()->count(), 3);
  EXPECT_FALSE(dialog.nameEdit()->isEnabled());
  dialog.deviceList()->setCurrentRow(1);
  dialog.accept();
  ASSERT_TRUE(dialog.Answer().has_value());
  EXPECT_EQ(dialog.Answer()->existing, 8);

  DeviceQuestionDialog again(question, nullptr);
  again.deviceList()->setCurrentRow(2);
  EXPECT_TRUE(again.nameEdit()->isEnabled());
  const QString hostile = QStringLiteral("Hala\x1b[2J'; --") + QString(5000, QLatin1Char('x'));
  again.nameEdit()->setText(hostile);
  again.accept();
  ASSERT_TRUE(again.Answer().has_value());
  EXPECT_FALSE(again.Answer()->existing.has_value());
  EXPECT_EQ(again.Answer()->name, hostile.toStdString());

  DeviceQuestionDialog skipped(question, nullptr);
  skipped.reject();
  EXPECT_FALSE(skipped.Answer().has_value());
}

}  // namespace

namespace {

// The history window's filter bar, count, summary and marks, over a history of one
// download: records 1 .. 10 from 2016-12-01 .. 2016-12-10, the third one's +12V at 11,3 V.
TEST_F(History, TheFilterBarSummaryAndMarksWorkOverTheHistory) {
  zev::SessionSettings settings = WithArchive();
  auto image = ImageWithKinds({3, 4, 3, 4, 3, 4, 3, 4, 3, 4});
  image->memory[3].supply12V = 113;
  {
    const auto archive = zev::store::OpenSqliteArchive(*settings.archivePath);
    zev::store::DownloadFacts facts;
    facts.takenUtc = 1789200000;
    archive->Record(*image, facts, {zev::store::DeviceChoice::Kind::New, 0, "Stacja 7", "Gniezno"});
  }
  Start(settings);
  Button("historyButton")->click();
  HistoryWindow* window = windows->historyWindow();
  ASSERT_NE(window, nullptr);
  auto* table = window->findChild<QTableView*>(QStringLiteral("historyTable"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return table->model()->rowCount() == 10; }, 10000));
  const QAbstractItemModel* rows = table->model();
  auto days = [&] {
    std::vector<std::string> shown;
    for (int r = 0; r < rows->rowCount(); ++r) shown.push_back(rows->index(r, 2).data().toString().toStdString());
    return shown;
  };
  // The mark: row 8 holds record 3 (newest first); +12V is column 8.
  EXPECT_TRUE(rows->index(7, 8).data(kOutOfRangeRole).toBool());
  EXPECT_EQ(rows->index(7, 8).data(Qt::ToolTipRole).toString(),
            QString::fromUtf8("+12V[V] = 11,3 V; granice 11,4–12,6 V"));
  EXPECT_FALSE(rows->index(6, 8).data(kOutOfRangeRole).toBool());

  auto* from = window->findChild<QLineEdit*>(QStringLiteral("historyRangeFromEdit"));
  auto* search = window->findChild<QLineEdit*>(QStringLiteral("historySearchEdit"));
  auto* count = window->findChild<QLabel*>(QStringLiteral("historyCountLabel"));
  ASSERT_TRUE(from && search && count);
  EXPECT_EQ(count->text(), "");
  from->setFocus();
  QTest::keyClicks(from, "2016-12-03");
  QTest::keyClick(from, Qt::Key_Return);
  EXPECT_EQ(days().size(), 8u);
  EXPECT_EQ(days().back(), "2016-12-03");
  EXPECT_EQ(count->text(), "Filtr: 8 z 10 rekordów");
  // The mark follows its record to its new row.
  EXPECT_TRUE(rows->index(7, 8).data(kOutOfRangeRole).toBool());

  window->findChild<QPushButton*>(QStringLiteral("historySummaryButton"))->click();
  SummaryWindow* summary = window->summaryWindow();
  ASSERT_NE(summary, nullptr);
  auto* kinds = summary->findChild<QTableWidget*>(QStringLiteral("kindsTable"));
  ASSERT_NE(kinds, nullptr);
  EXPECT_EQ(kinds->rowCount(), 2);
  search->setFocus();
  Type(search, QString::fromUtf8("nadprądowe"));
  EXPECT_EQ(days(), (std::vector<std::string>{"2016-12-10", "2016-12-08", "2016-12-06", "2016-12-04"}));
  EXPECT_TRUE(QTest::qWaitFor([&] { return kinds->rowCount() == 1 && kinds->item(0, 1)->text() == "4"; }));

  // A bad end: the session's box, the field marked, the rows as they were.
  from->setFocus();
  from->selectAll();
  QTest::keyClicks(from, "2016-12-32");
  QTest::keyClick(from, Qt::Key_Return);
  EXPECT_EQ(seam.boxes.size(), 1u) << seam.Shown();
  EXPECT_TRUE(from->property("invalidDate").toBool());
  EXPECT_TRUE(from->toolTip().contains("2016-12-32")) << from->toolTip().toStdString();
  EXPECT_EQ(days().size(), 4u);

  // The main window's new limits reach the history: 12,1 V is low now everywhere.
  zev::ValueLimits limits = zev::ValueLimits::Defaults();
  limits.Of(zev::MeasuredValue::Supply12V).low = 1215;
  session().SetLimits(limits);
  EXPECT_EQ(window->model().Records().Limits(), limits);
  EXPECT_TRUE(rows->index(0, 8).data(kOutOfRangeRole).toBool());
}

// The window as a technician meets it on a small screen, in either language: it opens
// within the screen, every button of it answers a key of its own, the gap's note that
// its cells cut short is whole in the tool tip, and the question that separates
// devices lists the joined members as such and says that nothing is deleted.
TEST_F(History, TheHistoryWindowFitsTheScreenWithKeysOfItsOwn) {
  for (const bool polish : {true, false}) {
    SCOPED_TRACE(polish ? "pl" : "en");
    const std::filesystem::path archivePath = *WithArchive().archivePath;
    for (const char* end : {"", "-wal", "-shm"}) std::filesystem::remove(archivePath.string() + end);
    zev::SessionSettings settings = WithDeviceReadTwice();
    settings.polish = polish;
    {
      // A second device joined with the first by hand: something to separate.
      const auto archive = zev::store::OpenSqliteArchive(*settings.archivePath);
      zev::store::test_support::FakeRing other(100, 2);
      zev::store::DownloadFacts facts;
      facts.takenUtc = 1789200000;
      const auto second = archive->Record(other.Write(70).Snapshot(), facts,
                                          {zev::store::DeviceChoice::Kind::New, 0, "Zapas", ""}).device;
      archive->Join(archive->Devices().front().id == second ? archive->Devices().back().id
                                                            : archive->Devices().front().id,
                    second);
    }
    Start(settings);
    Button("historyButton")->click();
    HistoryWindow* window = windows->historyWindow();
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    auto* table = window->findChild<QTableView*>(QStringLiteral("historyTable"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return table->model()->rowCount() > 0 && !window->model().Loading(); }, 10000));

    const QRect screen = window->screen()->availableGeometry();
    EXPECT_LE(window->width(), screen.width()) << "screen " << screen.width() << "x" << screen.height();
    EXPECT_LE(window->height(), screen.height()) << "screen " << screen.width() << "x" << screen.height();

    std::map<QChar, QString> keys;
    for (QPushButton* b : window->findChildren<QPushButton*>()) {
      if (!b->isVisibleTo(window)) continue;
      const QChar key = MarkedKey(b->text());
      ASSERT_FALSE(key.isNull()) << b->objectName().toStdString();
      const auto [held, fresh] = keys.emplace(key, b->text());
      EXPECT_TRUE(fresh) << "Alt+" << QString(key).toStdString() << ": " << held->second.toStdString() << " and "
                         << b->text().toStdString();
    }

    const QAbstractItemModel* rows = table->model();
    int gapRow = -1;
    for (int r = 0; r < rows->rowCount() && gapRow < 0; ++r) {
      if (rows->index(r, zev::session::kHistoryKindColumn).data().toString() == QStringLiteral("gap")) gapRow = r;
    }
    ASSERT_GE(gapRow, 0);
    const QString note = rows->index(gapRow, 1).data().toString();
    EXPECT_FALSE(note.isEmpty());
    EXPECT_EQ(rows->index(gapRow, 1).data(Qt::ToolTipRole).toString(), note);

    window->findChild<QPushButton*>(QStringLiteral("separateDevicesButton"))->click();
    ASSERT_EQ(seam.deviceQuestions.size(), 1u) << seam.Shown();
    const zev::DeviceQuestion& question = seam.deviceQuestions.back();
    EXPECT_EQ(question.devices.size(), 2u);
    EXPECT_NE(question.text.find(polish ? "żaden odczyt nie zostanie usunięty" : "no download is deleted"),
              std::string::npos)
        << question.text;
    EXPECT_EQ(question.devicesLabel, polish ? "Połączone urządzenia:" : "Joined devices:");
    seam.deviceQuestions.clear();
    GuiTest::TearDown();
  }
}

// "ENG" typed in the main window while the history window is open: the history
// window's buttons, its lists and the rows it shows change language with the rest.
TEST_F(History, TheOpenHistoryWindowFollowsTheLanguageSwitch) {
  Start(WithDeviceReadTwice());
  Button("historyButton")->click();
  HistoryWindow* window = windows->historyWindow();
  ASSERT_NE(window, nullptr);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
  auto* table = window->findChild<QTableView*>(QStringLiteral("historyTable"));
  auto* devices = window->findChild<QTableWidget*>(QStringLiteral("deviceTable"));
  auto* join = window->findChild<QPushButton*>(QStringLiteral("joinDevicesButton"));
  ASSERT_TRUE(table && devices && join);
  ASSERT_TRUE(QTest::qWaitFor([&] { return table->model()->rowCount() > 0 && !window->model().Loading(); }, 10000));
  auto gapNote = [&] {
    for (int r = 0; r < table->model()->rowCount(); ++r) {
      const QString note = table->model()->index(r, 1).data().toString();
      if (table->model()->index(r, zev::session::kHistoryKindColumn).data().toString() == "gap") return note;
    }
    return QString();
  };
  EXPECT_TRUE(gapNote().startsWith(QStringLiteral("co najmniej"))) << gapNote().toStdString();

  Type(Button("openPortButton"), "eng ");
  ASSERT_TRUE(session().English());
  EXPECT_EQ(Caption(join), QStringLiteral("Same device…"));
  EXPECT_EQ(devices->horizontalHeaderItem(0)->text(), QStringLiteral("Device"));
  EXPECT_EQ(window->windowTitle(), QStringLiteral("History – ZEV2 LOG"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return !window->model().Loading() && table->model()->rowCount() > 0; }, 10000));
  EXPECT_TRUE(gapNote().startsWith(QStringLiteral("at least"))) << gapNote().toStdString();
}

}  // namespace
