/*
 * Drives the program's real windows from a test, with a scripted seam in place of the dialogs a
 * person would answer. The seam records what it is asked and replies from queues, so a test queues
 * its answers before the click that needs them and reads the recorded requests afterwards. The
 * fixture builds the windows around that seam, and Start has to come before the helpers that look
 * up widgets or show a log. Logs reach the session as real files in the test's directory, and the
 * functions at the end build records whose values follow from their index.
 */
#include "gui_fixture.h"

#include <filesystem>

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QTableView>
#include <QTest>

#include "files/log_file.h"

// The box is recorded before onBox runs, so the hook finds its own entry last in boxes. The hook
// acts while the caller is still waiting, as if the box were open.
void ScriptedSeam::Warn(QWidget* parent, const QString& title, const QString& text) {
  boxes.push_back({QStringLiteral("warn"), title, text, {}, parent});
  if (onBox) onBox();
}

void ScriptedSeam::Inform(QWidget* parent, const QString& text) {
  boxes.push_back({QStringLiteral("inform"), {}, text, {}, parent});
  if (onBox) onBox();
}

bool ScriptedSeam::WarnOfferingLog(QWidget* parent, const QString& title, const QString& text,
                                   const QString& logButton) {
  boxes.push_back({QStringLiteral("warn+log"), title, text, logButton, parent});
  if (onBox) onBox();
  // Not a queue: the same reply goes to every such warning until the test changes the flag.
  return openLogFromWarnings;
}

bool ScriptedSeam::Ask(QWidget* parent, const QString& title, const QString& question) {
  boxes.push_back({QStringLiteral("ask"), title, question, {}, parent});
  if (onBox) onBox();
  // Checked after onBox, so the hook may still queue the answer. A question nobody planned fails
  // the test and is answered with no, which lets the run go on.
  if (askAnswers.empty()) {
    ADD_FAILURE() << "an unexpected question: " << question.toStdString();
    return false;
  }
  const bool answer = askAnswers.front();
  askAnswers.pop_front();
  return answer;
}

zev::SaveChoice ScriptedSeam::AskSaveBeforeReplacing(QWidget* parent, const QString& title,
                                                     const QString& question, const QString& saveText,
                                                     const QString& discardText, const QString& cancelText) {
  // The three button texts share one field, joined as save|discard|cancel, so a test can compare
  // them in one go.
  boxes.push_back({QStringLiteral("save?"), title, question, saveText + "|" + discardText + "|" + cancelText, parent});
  if (onBox) onBox();
  if (saveChoiceAnswers.empty()) {
    ADD_FAILURE() << "an unexpected save question: " << question.toStdString();
    return zev::SaveChoice::Cancel;
  }
  const zev::SaveChoice answer = saveChoiceAnswers.front();
  saveChoiceAnswers.pop_front();
  return answer;
}

namespace {

// An empty queue gives a null string, which stands for a cancelled dialog. Unlike an unplanned
// question, that isn't a failure.
QString Next(std::deque<QString>& answers) {
  if (answers.empty()) return {};
  QString answer = answers.front();
  answers.pop_front();
  return answer;
}

}  // namespace

// File dialogs go into their own lists and don't run onBox, so a test can require boxes to be
// empty even after dialogs were asked for.
QString ScriptedSeam::AskSaveFile(QWidget*, const QString& title, const QString& proposed, const QString& filter) {
  saveCalls.push_back({title, proposed, filter});
  return Next(saveAnswers);
}

QString ScriptedSeam::AskOpenFile(QWidget*, const QString& title, const QString& proposed, const QString& filter) {
  openCalls.push_back({title, proposed, filter});
  return Next(openAnswers);
}

// One line per box, such as "[warn] UWAGA: text", for failure messages.
std::string ScriptedSeam::Shown() const {
  std::string shown;
  for (const Box& b : boxes) shown += "[" + b.kind.toStdString() + "] " + b.title.toStdString() + ": " + b.text.toStdString() + "\n";
  return shown;
}

zev::LinkTimings FastTimings() {
  zev::LinkTimings t;
  t.msPerWaitSecond = 20;  // the 15-second waits take 300 ms
  return t;
}

void GuiTest::SetUp() {
  // A fatal failure in SetUp keeps googletest from running the test body.
  ASSERT_TRUE(dir.isValid());
  SetLanguage("pl_PL.UTF-8");
}

// The windows use the seam and the directory, so they are destroyed here while both still exist.
void GuiTest::TearDown() { windows.reset(); }

void GuiTest::SetLanguage(const char* lang) {
  // These variables take precedence over LANG, so one left over from the machine would defeat the
  // language set below. The environment belongs to the whole process; SetUp sets it again for each
  // test.
  for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LC_NUMERIC"}) qunsetenv(name);
  qputenv("LANG", lang);
}

ApplicationWindows& GuiTest::Start(zev::SessionSettings settings) {
  // The port list holds no port of the machine the tests run on: only the fixed entries.
  const std::filesystem::path none = std::filesystem::path(dir.path().toStdString()) / "no-ports";
  // Replaces whatever ports the caller had put into settings.
  settings.ports = zev::DiscoveryRoots{none / "dev", none / "sys", none / "lock", none / "proc"};
  windows = std::make_unique<ApplicationWindows>(seam, settings);
  windows->Start();
  MainWindow& w = windows->mainWindow();
  // EXPECT rather than ASSERT, because ASSERT can't be used in a function that returns a value.
  // The window has to be active before keys are typed, or no widget holds the keyboard focus.
  EXPECT_TRUE(QTest::qWaitForWindowExposed(&w));
  w.activateWindow();
  EXPECT_TRUE(QTest::qWaitForWindowActive(&w));
  return *windows;
}

ApplicationWindows& GuiTest::Start(bool polish) {
  zev::SessionSettings settings;
  settings.polish = polish;
  // Fixed here so that expected texts such as 0,5 don't depend on the machine's locale.
  settings.decimalSeparator = ',';
  settings.timings = FastTimings();
  return Start(settings);
}

QAbstractButton* GuiTest::Button(const char* name) {
  // The search goes through all descendants and needs both name and class to match; otherwise the
  // result is null, and the failure names the widget before the caller uses the pointer.
  auto* b = mainWindow().findChild<QAbstractButton*>(QString::fromLatin1(name));
  EXPECT_NE(b, nullptr) << "no button " << name;
  return b;
}

QComboBox* GuiTest::Combo(const char* name) {
  auto* c = mainWindow().findChild<QComboBox*>(QString::fromLatin1(name));
  EXPECT_NE(c, nullptr) << "no combo box " << name;
  return c;
}

QLabel* GuiTest::Label(const char* name) {
  auto* l = mainWindow().findChild<QLabel*>(QString::fromLatin1(name));
  EXPECT_NE(l, nullptr) << "no label " << name;
  return l;
}

QTableView* GuiTest::Table() { return mainWindow().findChild<QTableView*>(QStringLiteral("eventTable")); }

void GuiTest::Show(const zev::LogImage& image) {
  // The counter gives shown1.zev, shown2.zev and so on, so an earlier file is never overwritten
  // within a test.
  const QString path = dir.filePath(QStringLiteral("shown%1.zev").arg(++shown_));
  const std::filesystem::path file(QFile::encodeName(path).toStdString());
  ASSERT_EQ(zev::WriteLogFile(file, image), zev::Text());
  session().OpenFileAtStart(file);
  // Boxes left from earlier steps count as well, so a test that expects some has to clear them
  // before calling Show again. A failed ASSERT leaves only this function, not the test.
  ASSERT_TRUE(seam.boxes.empty()) << seam.Shown();
}

// Takes the column first, the reverse of the model's index(row, column).
QString GuiTest::Cell(int column, int row) {
  const QAbstractItemModel* model = Table()->model();
  return model->data(model->index(row, column)).toString();
}

int GuiTest::Rows() { return Table()->model()->rowCount(); }

QStringList GuiTest::Column(int column, int rows) {
  QStringList texts;
  // Starts at 1 because row 0 holds no record; rows is therefore the number of records to read,
  // one less than Rows() for the whole table.
  for (int row = 1; row <= rows; ++row) texts << Cell(column, row);
  return texts;
}

QString Caption(const QAbstractButton* button) {
  QString text = button->text();
  QString plain;
  for (qsizetype i = 0; i < text.size(); ++i) {
    // Skips the mark and takes the next character unseen, so "&Pokaż" gives "Pokaż" and "A&&B"
    // gives "A&B". A lone & at the end is kept.
    if (text[i] == QLatin1Char('&') && i + 1 < text.size()) ++i;
    plain += text[i];
  }
  return plain;
}

// Returns the shortcut letter in upper case, or a null QChar if there is none. A doubled && is a
// literal ampersand and is stepped over whole: "A&&B &c" gives C.
QChar MarkedKey(const QString& caption) {
  for (qsizetype i = 0; i + 1 < caption.size(); ++i) {
    if (caption[i] != QLatin1Char('&')) continue;
    if (caption[i + 1] != QLatin1Char('&')) return caption[i + 1].toUpper();
    ++i;
  }
  return QChar();
}

void Type(QWidget* target, const QString& keys) {
  for (const QChar ch : keys) {
    if (ch == QChar(27)) {
      QTest::keyClick(target, Qt::Key_Escape);
    } else if (ch == QLatin1Char(' ')) {
      QTest::keyClick(target, Qt::Key_Space);
    } else {
      // Qt's codes for A to Z equal the ASCII capitals, so e is sent as key 69 with the text "e".
      // Digits and letters such as ż get key 0 and are carried by their text alone.
      const int key = ch.unicode() < 128 && ch.isLetter() ? ch.toUpper().unicode() : 0;
      QTest::sendKeyEvent(QTest::KeyAction::Click, target, static_cast<Qt::Key>(key), QString(ch), Qt::NoModifier);
    }
  }
}

QWidget* Focused() { return QApplication::focusWidget(); }

zev::EventRecord Record(std::uint32_t index, std::uint8_t status) {
  zev::EventRecord r;
  r.marker = zev::kRecordMarker;
  r.recordIndex = index;
  r.status = status;
  // Index 2 gives 23. The result has to fit a byte: 25 gives 253, while 26 would wrap to 7. The
  // day is the index too, so only 1 to 31 make real dates.
  r.resistance = static_cast<std::uint8_t>(index * 10 + 3);
  r.second = 42;
  r.minute = 16;
  r.hour = 16;
  r.day = static_cast<std::uint8_t>(index);
  r.month = 12;
  r.year = 16;
  r.usz = static_cast<std::int8_t>(-static_cast<int>(index));
  r.alarm = 7;
  r.supply5V = 51;
  r.supply12V = 121;
  r.supplyD12V = 119;
  return r;
}

std::unique_ptr<zev::LogImage> ImageWithKinds(const std::vector<std::uint8_t>& statuses) {
  auto image = std::make_unique<zev::LogImage>();
  image->header.recordCount = static_cast<std::uint32_t>(statuses.size());
  image->header.newestIndex = static_cast<std::uint32_t>(statuses.size());
  image->header.firstPage = 3;
  for (std::size_t i = 0; i < statuses.size(); ++i) {
    // Record n lies at memory[n], so slot 0 stays unused. The last status in the list gets the
    // highest index and is therefore the newest record.
    image->memory[i + 1] = Record(static_cast<std::uint32_t>(i + 1), statuses[i]);
  }
  return image;
}

std::string ReadBytes(const QString& path) {
  QFile file(path);
  // A file that can't be opened reads as empty. Without the Text flag, line ends come back exactly
  // as they were written.
  if (!file.open(QIODevice::ReadOnly)) return {};
  return file.readAll().toStdString();
}
