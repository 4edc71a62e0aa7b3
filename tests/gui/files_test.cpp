// "Zapisz", the data group's "Otwórz" and "Export CSV": dialogs, the file bytes and
// the warnings where the core refuses a file.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPushButton>
#include <QTemporaryDir>

#include "gui_fixture.h"
#include "files/log_file.h"
#include "i18n/dictionary.h"
#include "log/sample_log.h"

namespace {

class Files : public GuiTest {
 protected:
  void SetUp() override {
    GuiTest::SetUp();
    ASSERT_TRUE(dir.isValid());
  }
  QString Path(const char* name) const { return dir.filePath(QString::fromUtf8(name)); }
  QTemporaryDir dir;
};

TEST_F(Files, SaveThenOpenGivesBackTheSameImageAndTable) {
  TForm1& f = Start();
  const auto sample = std::make_unique<zev::LogImage>(zev::MakeSampleLog(40, 17, 9));
  Show(*sample);
  const QStringList statuses = Column(1, 40);
  const QStringList dates = Column(2, 40);

  seam.saveAnswers.push_back(Path("archive"));
  f.Button7->click();
  ASSERT_TRUE(seam.warnings.empty()) << seam.warnings[0].text.toStdString();
  EXPECT_EQ(QFile(Path("archive.zev")).size(), 160296);

  // Something else is shown, then the archive is opened again.
  Show(*ImageWithKinds({1, 2, 3}));
  seam.openAnswers.push_back(Path("archive.zev"));
  f.Button8->click();
  EXPECT_TRUE(seam.warnings.empty());
  EXPECT_TRUE(f.Image() == *sample);
  EXPECT_EQ(Rows(), 41);
  EXPECT_EQ(Column(1, 40), statuses);
  EXPECT_EQ(Column(2, 40), dates);
}

TEST_F(Files, SavingRightAfterStartWritesZerosUnderTheProposedName) {
  TForm1& f = Start();
  seam.saveAnswers.push_back(Path("ZEV20161213_161642"));
  f.Button7->click();
  ASSERT_EQ(seam.saveCalls.size(), 1u);
  EXPECT_EQ(seam.saveCalls[0].title, "Zapisz jako");
  EXPECT_TRUE(seam.saveCalls[0].proposed.startsWith("ZEV")) << seam.saveCalls[0].proposed.toStdString();
  EXPECT_FALSE(seam.saveCalls[0].proposed.contains('.'));
  EXPECT_EQ(ReadBytes(Path("ZEV20161213_161642.zev")), std::string(160296, '\0'));
}

struct NameCase {
  const char* chosen;
  const char* written;
};

TEST_F(Files, ExtensionsAreAppendedUnlessTheNameContainsThem) {
  TForm1& f = Start();
  const NameCase zev[] = {{"a", "a.zev"}, {"b.zev", "b.zev"}, {"c.ZEV", "c.ZEV.zev"}, {"d.zev.old", "d.zev.old"}};
  for (const NameCase& c : zev) {
    seam.saveAnswers.push_back(Path(c.chosen));
    f.Button7->click();
    EXPECT_TRUE(QFile::exists(Path(c.written))) << c.chosen;
  }
  const NameCase csv[] = {{"e", "e.csv"}, {"f.csv", "f.csv"}, {"g.CSV", "g.CSV.csv"}};
  for (const NameCase& c : csv) {
    seam.saveAnswers.push_back(Path(c.chosen));
    f.Button9->click();
    EXPECT_TRUE(QFile::exists(Path(c.written))) << c.chosen;
  }
  EXPECT_TRUE(seam.warnings.empty());
}

TEST_F(Files, CancelledDialogsChangeNothing) {
  TForm1& f = Start();
  Show(*ImageWithKinds({1, 68}));
  const QStringList before = Column(1, 2);
  f.Button7->click();
  f.Button9->click();
  f.Image().header.recordCount = 1;  // an open that went ahead would redraw from this
  f.Button8->click();
  EXPECT_EQ(seam.saveCalls.size(), 2u);
  EXPECT_EQ(seam.openCalls.size(), 1u);
  EXPECT_EQ(Column(1, 2), before);
  EXPECT_EQ(Rows(), 3);
  EXPECT_TRUE(QDir(dir.path()).isEmpty());
  EXPECT_TRUE(seam.warnings.empty());
}

TEST_F(Files, OpenDialogUsesTheCurrentLanguageAndQtFilterSyntax) {
  TForm1& f = Start();
  f.Button8->click();
  zev::LoadDictionary("INTERNAL");
  f.Button8->click();
  f.Button7->click();
  f.Button9->click();
  ASSERT_EQ(seam.openCalls.size(), 2u);
  EXPECT_EQ(seam.openCalls[0].title, "Otwórz plik");
  EXPECT_EQ(seam.openCalls[0].filter, "Pliki binarne (*.zev);;Wszystkie (*.*)");
  EXPECT_EQ(seam.openCalls[1].title, "Open File");
  EXPECT_EQ(seam.openCalls[1].filter, "Binary files (*.zev);;All (*.*)");
  ASSERT_EQ(seam.saveCalls.size(), 2u);
  EXPECT_EQ(seam.saveCalls[0].title, "Save as");
  EXPECT_EQ(seam.saveCalls[1].title, "Eksport do pliku CSV");  // no English line for it
}

TEST_F(Files, FilterTextsBecomeQtFilters) {
  const std::pair<const char*, const char*> cases[] = {
      {"Pliki binarne (*.zev)|*.zev|Wszystkie (*.*)|*.*", "Pliki binarne (*.zev);;Wszystkie (*.*)"},
      {"Logs|*.zev;*.bak", "Logs (*.zev *.bak)"},
      {"Text (*.txt)|*.txt|Lone", "Text (*.txt);;Lone"},
      {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(ToQtFilter(QString::fromUtf8(in)), QString::fromUtf8(out)) << in;
}

TEST_F(Files, ExportWritesTheTableTextsAsWindows1250Csv) {
  TForm1& f = Start();
  auto image = ImageWithKinds({3, 4});  // "Obwód rozwarty", "Wyłaczenie nadprądowe"
  image->memory[2].resistance = 5;
  Show(*image);
  seam.saveAnswers.push_back(Path("out"));
  f.Button9->click();
  ASSERT_TRUE(seam.warnings.empty());
  EXPECT_EQ(ReadBytes(Path("out.csv")),
            "Status;Data;Godzina;Usz[V];R[Ohm]\r\n"
            "Wy\xB3" "aczenie nadpr\xB9" "dowe;2016-12-02;16:16:42;-2;0,5\r\n"
            "Obw\xF3" "d rozwarty;2016-12-01;16:16:42;-1;1,3\r\n");
}

TEST_F(Files, ExportAfterFilteringWritesEmptyRowsAsSeparators) {
  TForm1& f = Start();
  Show(*ImageWithKinds({255, 1}));
  f.FillEventTable(255);
  f.FillEventTable(2);  // every box checked: PUSTY is left out
  seam.saveAnswers.push_back(Path("filtered.csv"));
  f.Button9->click();
  EXPECT_EQ(ReadBytes(Path("filtered.csv")),
            "Status;Data;Godzina;Usz[V];R[Ohm]\r\n"
            "DANE;2016-12-02;16:16:42;-2;2,3\r\n"
            ";;;;\r\n");
}

TEST_F(Files, ExportProposesTheNameLastChosenInTheOpenDialog) {
  TForm1& f = Start();
  f.Button9->click();
  ASSERT_EQ(seam.saveCalls.size(), 1u);
  EXPECT_TRUE(seam.saveCalls[0].proposed.startsWith("ZEV"));

  const QString archive = Path("a.zev");
  QFile file(archive);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(QByteArray(160296, '\0'));
  file.close();
  seam.openAnswers.push_back(archive);
  f.Button8->click();
  seam.saveAnswers.push_back(archive);
  f.Button9->click();
  ASSERT_EQ(seam.saveCalls.size(), 2u);
  EXPECT_EQ(seam.saveCalls[1].proposed, archive);
  EXPECT_TRUE(QFile::exists(Path("a.zev.csv")));
  // The open dialog proposes its last name too.
  f.Button8->click();
  EXPECT_EQ(seam.openCalls.back().proposed, archive);
}

TEST_F(Files, RefusedFilesWarnAndKeepTheLogImageAndTable) {
  TForm1& f = Start();
  const auto shown = ImageWithKinds({1, 68, 65});
  Show(*shown);
  const QStringList before = Column(1, 3);

  const QString shortFile = Path("short.zev");
  QFile file(shortFile);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(QByteArray(296, '\x07'));
  file.close();

  for (const QString& name : {shortFile, Path("missing.zev")}) {
    seam.warnings.clear();
    seam.openAnswers.push_back(name);
    f.Button8->click();
    ASSERT_EQ(seam.warnings.size(), 1u) << name.toStdString();
    EXPECT_EQ(seam.warnings[0].title, "UWAGA");
    EXPECT_TRUE(seam.warnings[0].text.contains(QFileInfo(name).fileName())) << seam.warnings[0].text.toStdString();
    EXPECT_TRUE(f.Image() == *shown);
    EXPECT_EQ(Column(1, 3), before);
    EXPECT_EQ(Rows(), 4);
  }
}

TEST_F(Files, FailedSaveAndExportWarnInTheCurrentLanguage) {
  TForm1& f = Start();
  zev::LoadDictionary("INTERNAL");
  const QString nowhere = Path("no-such-folder/x");
  seam.saveAnswers = {nowhere, nowhere};
  f.Button7->click();
  f.Button9->click();
  ASSERT_EQ(seam.warnings.size(), 2u);
  for (const auto& w : seam.warnings) {
    EXPECT_EQ(w.title, "WARNING");
    EXPECT_FALSE(w.text.isEmpty());
  }
  EXPECT_FALSE(QFile::exists(nowhere + ".zev"));
}

}  // namespace
