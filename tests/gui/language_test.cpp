// Typing E, N, G and a space on the main window switches the running program to
// English; Escape empties what was typed.
#include <QComboBox>
#include <QGroupBox>
#include <QKeyEvent>
#include <QPushButton>
#include <QTableView>
#include <QTest>

#include "gui_fixture.h"
#include "i18n/dictionary.h"

namespace {

// One typed character: Escape by its key, anything else by its text (which also
// carries non-ASCII letters that QTest::keyClicks can't).
void Type(QWidget* target, const QString& keys) {
  for (const QChar ch : keys) {
    if (ch == QChar(27)) {
      QTest::keyClick(target, Qt::Key_Escape);
    } else if (ch == QLatin1Char(' ')) {
      QTest::keyClick(target, Qt::Key_Space);
    } else {
      const int key = ch.isLetter() && ch.unicode() < 128 ? ch.toUpper().unicode() : 0;
      QTest::sendKeyEvent(QTest::KeyAction::Click, target, static_cast<Qt::Key>(key), QString(ch), Qt::NoModifier);
    }
  }
}

struct TypingCase {
  const char* typed;  // \x1b is Escape
  bool english;
};

const TypingCase kTypingCases[] = {
    {"eng ", true},
    {"ENG ", true},
    {"eNg ", true},
    {"xeng ", false},
    {"xeng\x1b" "eng ", true},
    {"engl ", false},
    {" ", false},
    {"en g ", true},  // spaces are never added to what was typed
    {"\xc4\x99ng ", false},  // a Polish ę is not an E
};

// Names the case in test lists: what was typed, Escape shown as <Esc>.
void PrintTo(const TypingCase& c, std::ostream* os) {
  std::string typed;
  for (const char* p = c.typed; *p; ++p) typed += *p == '\x1b' ? std::string("<Esc>") : std::string(1, *p);
  *os << '"' << typed << '"';
}

class EngSequence : public GuiTest, public ::testing::WithParamInterface<TypingCase> {};

TEST_P(EngSequence, OnlyEngThenSpaceSinceTheLastEscapeSwitches) {
  const TypingCase& c = GetParam();
  TForm1& f = Start();
  // A port box text that opens nothing and asks nothing: the spaces press Button2.
  f.ComboBox1->setEditText("none");
  Type(f.Button2, QString::fromUtf8(c.typed));
  EXPECT_EQ(zev::EnglishLoaded(), c.english) << c.typed;
  EXPECT_EQ(f.Button1->text(), c.english ? "Get data" : "Odbierz") << c.typed;
  EXPECT_EQ(f.GroupBox3->title(), c.english ? "Open / Save Data" : "Otwórz / Zapisz dane");
  EXPECT_EQ(Cell(0, 0), c.english ? "No." : "Nr");
}

INSTANTIATE_TEST_SUITE_P(Typed, EngSequence, ::testing::ValuesIn(kTypingCases));

using Language = GuiTest;

TEST_F(Language, TheBufferKeepsWhatWasTypedUntilEscapeAndTheSwitchRepeats) {
  TForm1& f = Start();
  f.ComboBox1->setEditText("none");
  Type(f.Button2, "xe");
  EXPECT_EQ(f.typedKeys.Buffer(), U"xe");
  Type(f.Button2, "\x1b");
  EXPECT_TRUE(f.typedKeys.Buffer().empty());
  Type(f.Button2, "eng ");
  EXPECT_TRUE(zev::EnglishLoaded());
  EXPECT_EQ(f.typedKeys.Buffer(), U"eng");
  // A further space repeats the switch without harm.
  Type(f.Button2, " ");
  EXPECT_EQ(f.Button3->text(), "Close");
}

TEST_F(Language, TypingOnOtherControlsHasNoEffect) {
  TForm1& f = Start();
  QWidget* const others[] = {f.Button3, f.StringGrid1, f.Button8};
  for (QWidget* w : others) {
    w->setFocus();
    Type(w, "eng ");
  }
  EXPECT_FALSE(zev::EnglishLoaded());
  EXPECT_TRUE(f.typedKeys.Buffer().empty());
  EXPECT_EQ(f.Button1->text(), "Odbierz");
}

TEST_F(Language, TheSpaceStillPressesButton2) {
  TForm1& f = Start();
  f.ComboBox1->setEditText("/nonexistent/zev-port");
  Type(f.Button2, "eng ");
  EXPECT_TRUE(zev::EnglishLoaded());
  // The click went on to open the typed port, which fails with the system's words.
  EXPECT_EQ(seam.messages.size(), 1);
}

TEST_F(Language, RowsKeepTheirKindNamesUntilTheNextRender) {
  TForm1& f = Start();
  Show(*ImageWithKinds({68}));
  f.ComboBox1->setEditText("none");
  Type(f.Button2, "eng ");
  EXPECT_EQ(Cell(1, 1), "AWARIA");
  f.FillEventTable(1);
  EXPECT_EQ(Cell(1, 1), "FAILURE");
}

}  // namespace
