// "Zapisz", the data group's "Otwórz" and "Export CSV" through the windows: what the
// dialogs are asked, what lands on disk, the replace question, and the dialogs the
// program shows (the save dialog never asks about replacing itself).
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>

#include "files/log_file.h"
#include "gui_fixture.h"
#include "log/sample_log.h"

namespace {

class Files : public GuiTest {
 protected:
  // Gives a full path inside the test's own directory and creates nothing, so the same call serves
  // for files to write, files to find and files that must be missing.
  QString Path(const char* name) const { return dir.filePath(QString::fromUtf8(name)); }
};

// A round trip through the disk: the sample is shown, saved with the button, pushed out by a
// smaller log and opened again. Both the image and the table texts have to match what was there
// before the save.
TEST_F(Files, SaveThenOpenGivesBackTheSameImageAndTable) {
  Start();
  const auto sample = std::make_unique<zev::LogImage>(zev::MakeSampleLog(40, 17, 9));
  Show(*sample);
  const QStringList statuses = Column(1, 40);
  const QStringList dates = Column(2, 40);

  // The answer has no extension while the file is looked for as archive.zev, so this also checks
  // that saving adds it.
  seam.saveAnswers.push_back(Path("archive"));
  Button("saveButton")->click();
  ASSERT_TRUE(seam.boxes.empty()) << seam.Shown();
  EXPECT_EQ(QFile(Path("archive.zev")).size(), 160296);

  // Another log has to be on screen here. Otherwise an open that did nothing would leave the
  // sample in place and the checks below would still pass.
  Show(*ImageWithKinds({1, 2, 3}));
  seam.openAnswers.push_back(Path("archive.zev"));
  Button("openFileButton")->click();
  EXPECT_TRUE(seam.boxes.empty()) << seam.Shown();
  EXPECT_TRUE(session().Image() == *sample);
  // Row 0 holds no record: 40 records give 41 rows, and Column reads rows 1 to 40.
  EXPECT_EQ(Rows(), 41);
  EXPECT_EQ(Column(1, 40), statuses);
  EXPECT_EQ(Column(2, 40), dates);
  EXPECT_EQ(Label("recordCountLabel")->text(), "40 z 40 rekordów");
}

TEST_F(Files, DialogsAreAskedInTheSessionsLanguageWithQtFilters) {
  Start();
  // No answers are queued, so every dialog in this test comes back as cancelled and only the
  // request is recorded. Show can't be used here: it writes a file into dir, which has to be empty
  // at the end.
  Button("openFileButton")->click();
  Button("saveButton")->click();
  Button("exportCsvButton")->click();
  // These keys switch the running session to English, so the first open request below is in Polish
  // and the second in English.
  Type(Button("openPortButton"), "eng ");
  Button("openFileButton")->click();
  Button("saveButton")->click();
  ASSERT_EQ(seam.openCalls.size(), 2u);
  EXPECT_EQ(seam.openCalls[0].title, "Otwórz plik");
  EXPECT_EQ(seam.openCalls[0].filter, "Pliki binarne (*.zev);;Wszystkie (*.*)");
  EXPECT_EQ(seam.openCalls[1].title, "Open File");
  EXPECT_EQ(seam.openCalls[1].filter, "Binary files (*.zev);;All (*.*)");
  // Save and export share one list in click order: 0 is the Polish save, 1 the export, 2 the save
  // after the language switch.
  ASSERT_EQ(seam.saveCalls.size(), 3u);
  EXPECT_EQ(seam.saveCalls[0].title, "Zapisz jako");
  EXPECT_TRUE(seam.saveCalls[0].proposed.startsWith("ZEV")) << seam.saveCalls[0].proposed.toStdString();
  EXPECT_TRUE(seam.saveCalls[0].proposed.endsWith(".zev"));
  EXPECT_EQ(seam.saveCalls[1].title, "Eksport do pliku CSV");
  EXPECT_TRUE(seam.saveCalls[1].proposed.endsWith(".csv"));
  EXPECT_EQ(seam.saveCalls[2].title, "Save as");
  // Cancelled dialogs wrote nothing and said nothing.
  EXPECT_TRUE(QDir(dir.path()).isEmpty());
  EXPECT_TRUE(seam.boxes.empty()) << seam.Shown();
}

// One run of the replace question: chosen is what the save dialog returns and yes is the reply to
// the question. Chosen "victim" with written "victim.zev" means that the extension is added before
// the check for an existing file.
struct ReplaceCase {
  const char* button;
  const char* chosen;
  const char* written;  // the file that exists before and is asked about
  bool yes;
};

// googletest finds this function through the namespace of its argument, so it has to stay beside
// ReplaceCase. Without it a failing case would be printed as raw bytes.
void PrintTo(const ReplaceCase& c, std::ostream* os) { *os << c.button << " " << c.chosen << (c.yes ? " yes" : " no"); }

class Replace : public Files, public ::testing::WithParamInterface<ReplaceCase> {};

// The question names the file that will really be written, also when the extension is
// added to the name typed.
TEST_P(Replace, TheSessionAsksForTheNameReallyWritten) {
  const ReplaceCase& c = GetParam();
  Start();
  Show(*ImageWithKinds({1, 68}));
  // The target has to exist, and be closed so that its bytes are on disk, before the click.
  // Otherwise there is nothing to ask about.
  QFile old(Path(c.written));
  ASSERT_TRUE(old.open(QIODevice::WriteOnly));
  old.write("old contents");
  old.close();

  seam.saveAnswers.push_back(Path(c.chosen));
  seam.askAnswers.push_back(c.yes);
  Button(c.button)->click();
  // Exactly one box: a second question or a warning about the write fails the test too.
  ASSERT_EQ(seam.boxes.size(), 1u) << seam.Shown();
  EXPECT_EQ(seam.boxes[0].kind, "ask");
  EXPECT_EQ(seam.boxes[0].text, QStringLiteral("Plik %1 już istnieje. Czy zastąpić go?").arg(Path(c.written)));
  // Covers both replies: after a no the old bytes must still be there, after a yes they must be
  // gone, whatever replaced them.
  EXPECT_EQ(ReadBytes(Path(c.written)) == "old contents", !c.yes);
}

// Each button gets both replies. The case with "victim.zev" typed in full expects that same name,
// so an extension already present must not be added twice.
INSTANTIATE_TEST_SUITE_P(Targets, Replace,
                         ::testing::Values(ReplaceCase{"saveButton", "victim", "victim.zev", false},
                                           ReplaceCase{"saveButton", "victim.zev", "victim.zev", true},
                                           ReplaceCase{"exportCsvButton", "table", "table.csv", false},
                                           ReplaceCase{"exportCsvButton", "table", "table.csv", true}));

TEST_F(Files, ExportWritesTheTableTextsAsWindows1250Csv) {
  Start();
  auto image = ImageWithKinds({3, 4});  // "Obwód rozwarty", "Wyłaczenie nadprądowe"
  // Record sets resistance to index * 10 + 3, so record 1 holds 13 and is written as 1,3. Record 2
  // would hold 23; with 5 it checks that a value below ten gets its leading zero, 0,5.
  image->memory[2].resistance = 5;
  Show(*image);
  seam.saveAnswers.push_back(Path("out"));
  Button("exportCsvButton")->click();
  ASSERT_TRUE(seam.boxes.empty()) << seam.Shown();
  // The newest record comes first, so index 2 with status 4 stands above index 1. B3, B9 and F3
  // are ł, ą and ó in Windows-1250. The literals are split after them because a hex escape takes
  // in all hex digits that follow: joined to "aczenie", \xB3 would swallow the a and the c.
  EXPECT_EQ(ReadBytes(Path("out.csv")),
            "Status;Data;Godzina;Usz[V];R[Ohm]\r\n"
            "Wy\xB3" "aczenie nadpr\xB9" "dowe;2016-12-02;16:16:42;-2;0,5\r\n"
            "Obw\xF3" "d rozwarty;2016-12-01;16:16:42;-1;1,3\r\n");
}

TEST_F(Files, ExportProposesTheOpenLogsNameAsCsv) {
  Start();
  const QString archive = Path("demo.zev");
  // Show picks its own file names, so a log called demo.zev has to be written directly and then
  // opened through the dialog.
  ASSERT_EQ(zev::WriteLogFile(QFile::encodeName(archive).toStdString(), *ImageWithKinds({1})), zev::Text());
  seam.openAnswers.push_back(archive);
  Button("openFileButton")->click();
  Button("exportCsvButton")->click();
  ASSERT_EQ(seam.saveCalls.size(), 1u);
  // The directory and base name are kept and only the extension changes.
  EXPECT_EQ(seam.saveCalls[0].proposed, Path("demo.csv"));
  // The open dialog proposes its last name too.
  Button("openFileButton")->click();
  EXPECT_EQ(seam.openCalls.back().proposed, archive);
}

TEST_F(Files, RefusedFilesWarnAndKeepTheLogImageAndTable) {
  Start();
  const auto shown = ImageWithKinds({1, 68, 65});
  Show(*shown);
  const QStringList before = Column(1, 3);
  QFile file(Path("short.zev"));
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  // 296 bytes against the 160296 of a saved log. The other name, missing.zev, is never created, so
  // the loop covers a file that is too short and one that isn't there.
  file.write(QByteArray(296, '\x07'));
  file.close();

  for (const QString& name : {Path("short.zev"), Path("missing.zev")}) {
    // Boxes pile up over a test; clearing them makes the count of 1 below belong to this name
    // alone.
    seam.boxes.clear();
    seam.openAnswers.push_back(name);
    Button("openFileButton")->click();
    ASSERT_EQ(seam.boxes.size(), 1u) << name.toStdString();
    EXPECT_EQ(seam.boxes[0].kind, "warn");
    EXPECT_EQ(seam.boxes[0].title, "UWAGA");
    EXPECT_TRUE(seam.boxes[0].text.contains(QFileInfo(name).fileName())) << seam.boxes[0].text.toStdString();
    // The image is compared whole, so a refused file that had overwritten even part of it would be
    // noticed.
    EXPECT_TRUE(session().Image() == *shown);
    EXPECT_EQ(Column(1, 3), before);
  }
}

// The input alternates descriptions and patterns, separated by |. A pattern already in its
// description isn't repeated, semicolons inside a pattern become the spaces Qt expects, and a last
// description without a pattern passes through. This needs no window, hence no Start.
TEST_F(Files, FilterTextsBecomeQtFilters) {
  const std::pair<const char*, const char*> cases[] = {
      {"Pliki binarne (*.zev)|*.zev|Wszystkie (*.*)|*.*", "Pliki binarne (*.zev);;Wszystkie (*.*)"},
      {"Logs|*.zev;*.bak", "Logs (*.zev *.bak)"},
      {"Text (*.txt)|*.txt|Lone", "Text (*.txt);;Lone"},
      {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(ToQtFilter(QString::fromUtf8(in)), QString::fromUtf8(out)) << in;
}

// The dialogs QtUiSeam runs, looked at before they would be shown.
TEST_F(Files, TheSaveDialogLeavesTheReplaceQuestionToTheSession) {
  Start();
  const auto save = MakeSaveDialog(&mainWindow(), "Zapisz jako", Path("ZEV20260101_101010.zev"));
  // With Qt's own confirmation left on, the user could be asked twice about one file, by the
  // dialog and then by the session.
  EXPECT_TRUE(save->testOption(QFileDialog::DontConfirmOverwrite));
  EXPECT_EQ(save->acceptMode(), QFileDialog::AcceptSave);
  EXPECT_EQ(save->windowTitle(), "Zapisz jako");
  // The proposed name is a full path, and its directory part has to become the place where the
  // dialog starts.
  EXPECT_EQ(QDir(save->directory()).absolutePath(), QDir(dir.path()).absolutePath());

  const auto open = MakeOpenDialog(&mainWindow(), "Otwórz plik", Path("x.zev"), "Pliki binarne (*.zev);;Wszystkie (*.*)");
  EXPECT_EQ(open->acceptMode(), QFileDialog::AcceptOpen);
  EXPECT_EQ(open->fileMode(), QFileDialog::ExistingFile);
  EXPECT_EQ(open->nameFilters(), (QStringList{"Pliki binarne (*.zev)", "Wszystkie (*.*)"}));
}

// A box without the flag could end up hidden behind a progress dialog that stays on top, while the
// program waits for an answer. Over the main window, or with no parent, the flag must be absent.
TEST_F(Files, BoxesOverTheProgressDialogStayOnTopAsItDoes) {
  Start();
  struct Case {
    QWidget* parent;
    bool onTop;
  };
  const Case cases[] = {{&progress(), true}, {&mainWindow(), false}, {nullptr, false}};
  for (const Case& c : cases) {
    QPushButton* log = nullptr;
    // The boxes are owned by this array and destroyed at the end of each pass, before TearDown
    // destroys the windows that are their parents.
    const std::unique_ptr<QWidget> boxes[] = {MakeBox(QMessageBox::Warning, "UWAGA", "x", c.parent),
                                              MakeQuestion(c.parent, "ZEV2 LOG", "?"),
                                              MakeWarningOfferingLog(c.parent, "UWAGA", "x", "Pokaż log", &log)};
    for (const auto& box : boxes) {
      EXPECT_EQ(bool(box->windowFlags() & Qt::WindowStaysOnTopHint), c.onTop)
          << (c.parent ? c.parent->objectName().toStdString() : "no parent");
    }
  }
}

TEST_F(Files, AFailedDownloadsWarningOffersTheLogWithItsOwnKeys) {
  Start();
  QPushButton* log = nullptr;
  const auto box = MakeWarningOfferingLog(&mainWindow(), "UWAGA", "Błąd komunikacji!", "Pokaż log", &log);
  ASSERT_NE(log, nullptr);
  EXPECT_EQ(box->icon(), QMessageBox::Warning);
  EXPECT_EQ(box->text(), "Błąd komunikacji!");
  EXPECT_EQ(log->text(), "&Pokaż log");
  const QList<QAbstractButton*> buttons = box->buttons();
  ASSERT_EQ(buttons.size(), 2);
  // The mark in "&Pokaż log" makes P its key; the same letter on the closing button would make the
  // shortcut ambiguous.
  EXPECT_NE(MarkedKey(buttons[0]->text()), MarkedKey(buttons[1]->text()));
  EXPECT_NE(box->defaultButton(), log);  // Enter only closes the box
}

}  // namespace
