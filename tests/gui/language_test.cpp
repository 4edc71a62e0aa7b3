// One language on every window: the switch to English reaches the main window, both
// dialogs and Qt's own texts (file dialogs, the buttons of message boxes), which are
// Polish while the program is.
#include <QCheckBox>
#include <QCoreApplication>
#include <QFileDialog>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>

#include "gui_fixture.h"

namespace {

// A text of Qt's own, as Qt's file dialog and message boxes ask for it.
QString QtText(const char* context, const char* source) { return QCoreApplication::translate(context, source); }

using Language = GuiTest;

TEST_F(Language, QtsOwnTextsArePolishWhileTheProgramIsAndFollowTheSwitchToEnglish) {
  Start();
  ASSERT_TRUE(windows->view().QtTexts().PolishInstalled())
      << "Qt's Polish translations (qtbase_pl.qm, Debian package qt6-translations-l10n) are missing";
  EXPECT_EQ(QtText("QFileDialog", "Look in:"), "Szukaj w:");
  EXPECT_EQ(QtText("QPlatformTheme", "Cancel"), "Anuluj");
  // The save dialog as the program would show it.
  const auto dialog = MakeSaveDialog(&mainWindow(), "Zapisz jako", "x.zev");
  dialog->setOption(QFileDialog::DontUseNativeDialog, true);
  const auto* lookIn = dialog->findChild<QLabel*>("lookInLabel");
  ASSERT_NE(lookIn, nullptr);
  EXPECT_EQ(lookIn->text(), "Szukaj w:");

  Type(Button("openPortButton"), "eng ");
  ASSERT_TRUE(session().English());
  EXPECT_FALSE(windows->view().QtTexts().PolishInstalled());
  EXPECT_EQ(QtText("QFileDialog", "Look in:"), "Look in:");
  EXPECT_EQ(QtText("QPlatformTheme", "Cancel"), "Cancel");
}

TEST_F(Language, AnEnglishStartLeavesQtInEnglish) {
  Start(false);
  EXPECT_FALSE(windows->view().QtTexts().PolishInstalled());
  EXPECT_EQ(QtText("QFileDialog", "Look in:"), "Look in:");
}

TEST_F(Language, TheSwitchReachesEveryWindowAndTheAccessKeysFollow) {
  Start();
  Button("filterButton")->click();
  filter().close();
  Type(Button("openPortButton"), "ENG ");
  const std::pair<const char*, const char*> buttons[] = {
      {"openPortButton", "&Open"}, {"closePortButton", "&Close"},    {"exitButton", "&Exit"},
      {"logButton", "&Log"},       {"downloadButton", "&Get data"}, {"openFileButton", "O&pen"},
      {"saveButton", "&Save"},     {"exportCsvButton", "E&xport CSV"}};
  for (const auto& [name, text] : buttons) EXPECT_EQ(Button(name)->text(), QString::fromUtf8(text)) << name;
  EXPECT_EQ(mainWindow().findChild<QGroupBox*>("dataGroup")->title(), "Open / Save Data");
  EXPECT_EQ(Cell(1, 0), "State");
  EXPECT_EQ(filter().windowTitle(), "Filter");
  EXPECT_EQ(filter().findChild<QCheckBox*>("kindBox7")->text(), "FAILURE");
  EXPECT_EQ(progress().findChild<QPushButton*>("cancelButton")->text(), "&Cancel");
}

}  // namespace
