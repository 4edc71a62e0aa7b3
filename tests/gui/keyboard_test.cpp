// The keyboard as a technician uses it: Enter on the focused button, Escape in the
// dialogs, Alt-letter access keys in both languages, and "ENG" + space typed wherever
// the focus is on the main window, without the space pressing anything.
#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QShortcut>
#include <QSignalSpy>
#include <QTableView>
#include <QTest>

#include <map>
#include <set>

#include "gui_fixture.h"
#include "pty_pair.h"

namespace {

const char* const kMainButtons[] = {"openPortButton", "closePortButton", "exitButton",     "filterButton", "logButton",
                                    "downloadButton", "openFileButton",  "saveButton", "exportCsvButton"};

// Counts the clicks of every button of the main window.
class ClickCounter {
 public:
  explicit ClickCounter(QWidget& window) {
    for (QAbstractButton* b : window.findChildren<QAbstractButton*>()) {
      spies_.emplace(b->objectName().toStdString(), std::make_unique<QSignalSpy>(b, &QAbstractButton::clicked));
      buttons_.emplace(b->objectName().toStdString(), b);
    }
  }
  // The names of the buttons pressed so far: clicked, or down and about to be clicked
  // (an access key clicks after showing the button pressed for a moment).
  std::set<std::string> Pressed() const {
    std::set<std::string> names = Clicked();
    for (const auto& [name, button] : buttons_) {
      if (button->isDown()) names.insert(name);
    }
    return names;
  }
  // The names of the buttons clicked so far.
  std::set<std::string> Clicked() const {
    std::set<std::string> names;
    for (const auto& [name, spy] : spies_) {
      if (spy->count() > 0) names.insert(name);
    }
    return names;
  }

 private:
  std::map<std::string, std::unique_ptr<QSignalSpy>> spies_;
  std::map<std::string, QAbstractButton*> buttons_;
};

class Keyboard : public GuiTest {
 protected:
  // The letter of one of the main window's own Alt shortcuts, for controls that have no
  // letter to mark (">>>", the port box).
  QChar ShortcutLetter(const char* name = "filterShortcut") {
    auto* shortcut = mainWindow().findChild<QShortcut*>(QString::fromLatin1(name));
    EXPECT_NE(shortcut, nullptr) << name;
    if (shortcut == nullptr || shortcut->key().isEmpty()) return QChar();
    const QKeyCombination combination = shortcut->key()[0];
    EXPECT_EQ(combination.keyboardModifiers(), Qt::AltModifier);
    return QChar(combination.key());
  }
  // Opens a pseudo-terminal as the port, so that "Odbierz" is enabled too.
  void OpenPort() {
    ASSERT_TRUE(pty.ok());
    Combo("portBox")->setEditText(pty.slavePath());
    Button("openPortButton")->click();
    ASSERT_TRUE(seam.boxes.empty()) << seam.Shown();
    ASSERT_TRUE(Button("downloadButton")->isEnabled());
  }
  PtyPair pty;
};

struct EnterCase {
  const char* button;
  Qt::Key key;
};

class EnterKey : public Keyboard, public ::testing::WithParamInterface<EnterCase> {};

TEST_P(EnterKey, PressesTheFocusedButtonOnly) {
  const EnterCase& c = GetParam();
  Start();
  OpenPort();
  seam.askAnswers = {false};  // "Wyjście" with nothing to lose asks nothing; if it did: stay
  QAbstractButton* button = Button(c.button);
  button->setFocus();
  ASSERT_EQ(Focused(), button);
  ClickCounter clicks(mainWindow());
  QTest::keyClick(button, c.key);
  EXPECT_EQ(clicks.Clicked(), std::set<std::string>{c.button});
}

INSTANTIATE_TEST_SUITE_P(Buttons, EnterKey,
                         ::testing::Values(EnterCase{"closePortButton", Qt::Key_Return},
                                           EnterCase{"exitButton", Qt::Key_Return},
                                           EnterCase{"filterButton", Qt::Key_Enter},
                                           EnterCase{"logButton", Qt::Key_Return},
                                           EnterCase{"downloadButton", Qt::Key_Return},
                                           EnterCase{"openFileButton", Qt::Key_Enter},
                                           EnterCase{"saveButton", Qt::Key_Return},
                                           EnterCase{"exportCsvButton", Qt::Key_Return}),
                         [](const auto& info) {
                           return std::string(info.param.button) + (info.param.key == Qt::Key_Enter ? "_keypad" : "");
                         });

struct AccessKeyCase {
  bool polish;
  char key;
  const char* button;
};

void PrintTo(const AccessKeyCase& c, std::ostream* os) {
  *os << (c.polish ? "pl" : "en") << " Alt+" << c.key << " " << c.button;
}

class AccessKey : public Keyboard, public ::testing::WithParamInterface<AccessKeyCase> {};

TEST_P(AccessKey, AltAndTheLetterPressTheButtonInEitherLanguage) {
  const AccessKeyCase& c = GetParam();
  Start(c.polish);
  OpenPort();
  seam.askAnswers = {false};
  ClickCounter clicks(mainWindow());
  QTest::keyClick(&mainWindow(), static_cast<Qt::Key>(c.key), Qt::AltModifier);
  EXPECT_EQ(clicks.Pressed(), std::set<std::string>{c.button});
  EXPECT_TRUE(QTest::qWaitFor([&] { return !clicks.Clicked().empty(); }, 2000));
  EXPECT_EQ(clicks.Clicked(), std::set<std::string>{c.button});
}

INSTANTIATE_TEST_SUITE_P(
    Letters, AccessKey,
    ::testing::Values(AccessKeyCase{true, 'O', "openPortButton"}, AccessKeyCase{true, 'Z', "closePortButton"},
                      AccessKeyCase{true, 'W', "exitButton"}, AccessKeyCase{true, 'F', "filterButton"},
                      AccessKeyCase{true, 'L', "logButton"}, AccessKeyCase{true, 'D', "downloadButton"},
                      AccessKeyCase{true, 'T', "openFileButton"}, AccessKeyCase{true, 'A', "saveButton"},
                      AccessKeyCase{true, 'E', "exportCsvButton"}, AccessKeyCase{false, 'O', "openPortButton"},
                      AccessKeyCase{false, 'C', "closePortButton"}, AccessKeyCase{false, 'E', "exitButton"},
                      AccessKeyCase{false, 'F', "filterButton"}, AccessKeyCase{false, 'L', "logButton"},
                      AccessKeyCase{false, 'G', "downloadButton"}, AccessKeyCase{false, 'P', "openFileButton"},
                      AccessKeyCase{false, 'S', "saveButton"}, AccessKeyCase{false, 'X', "exportCsvButton"}),
    [](const auto& info) {
      return std::string(info.param.polish ? "pl_" : "en_") + info.param.key + "_" + info.param.button;
    });

// Every button of a window has a key of its own, in the language shown at start and
// after the switch to English.
TEST_F(Keyboard, NoTwoButtonsOfAWindowShareAKey) {
  Start();
  for (const bool english : {false, true}) {
    if (english) {
      Type(Button("openPortButton"), "eng ");
      ASSERT_TRUE(session().English());
    }
    const QList<QWidget*> windows = {&mainWindow(), &filter(), &progress()};
    for (QWidget* window : windows) {
      std::set<QChar> keys;
      if (window == &mainWindow()) keys.insert(ShortcutLetter("portShortcut"));
      for (QAbstractButton* b : window->findChildren<QPushButton*>()) {
        if (!b->isVisibleTo(window)) continue;
        QChar key = MarkedKey(b->text());
        if (b->objectName() == "filterButton") key = ShortcutLetter();
        EXPECT_FALSE(key.isNull()) << window->objectName().toStdString() << " " << b->objectName().toStdString();
        EXPECT_TRUE(keys.insert(key).second) << window->objectName().toStdString() << " "
                                             << b->objectName().toStdString() << " repeats " << QString(key).toStdString();
      }
    }
  }
  // ">>>" shows no letter; its key comes from the word "Filtr" / "Filter".
  EXPECT_EQ(Button("filterButton")->text(), ">>>");
  EXPECT_EQ(ShortcutLetter(), QLatin1Char('F'));
  EXPECT_FALSE(ShortcutLetter("portShortcut").isNull());
}

TEST_F(Keyboard, AltKeysOfDisabledButtonsAndOfPolishLettersPressNothing) {
  Start();
  ClickCounter clicks(mainWindow());
  ASSERT_FALSE(Button("downloadButton")->isEnabled());
  QTest::keyClick(&mainWindow(), Qt::Key_D, Qt::AltModifier);
  // Alt with a Polish letter, as a Polish keyboard sends it: not the plain letter's key.
  for (const char* letter : {"ó", "ż", "ł", "ś"}) {
    const QString text = QString::fromUtf8(letter);
    QTest::sendKeyEvent(QTest::KeyAction::Click, &mainWindow(), static_cast<Qt::Key>(text.at(0).toUpper().unicode()),
                        text, Qt::AltModifier);
  }
  EXPECT_TRUE(clicks.Pressed().empty()) << testing::PrintToString(clicks.Pressed());
  EXPECT_TRUE(seam.boxes.empty()) << seam.Shown();
  EXPECT_TRUE(seam.openCalls.empty());
  EXPECT_FALSE(filter().isVisible());
}

TEST_F(Keyboard, EscapeClosesTheFilterDialogWithoutApplyingAndKeepsTheBoxes) {
  Start();
  Show(*ImageWithKinds({1, 68, 65}));
  const QStringList before = Column(1, 3);
  Button("filterButton")->click();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&filter()));
  auto* dane = filter().findChild<QCheckBox*>("kindBox0");
  ASSERT_EQ(dane->text(), "DANE");
  dane->setChecked(false);
  QTest::keyClick(Focused(), Qt::Key_Escape);
  EXPECT_FALSE(filter().isVisible());
  EXPECT_EQ(Column(1, 3), before);
  EXPECT_FALSE(session().Filter()[0]);
}

TEST_F(Keyboard, EnterInTheFilterDialogPressesItsFocusedButtonOrApplies) {
  Start();
  Show(*ImageWithKinds({1, 68, 65}));  // newest first: START ZEV, AWARIA, DANE
  struct Case {
    const char* focus;  // a button's or a check box's name
    bool applied;
  };
  const Case cases[] = {{"cancelButton", false}, {"kindBox3", true}, {"applyButton", true}};
  for (const Case& c : cases) {
    Button("filterButton")->click();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&filter()));
    filter().findChild<QCheckBox*>("kindBox0")->setChecked(false);  // DANE
    auto* focus = filter().findChild<QWidget*>(c.focus);
    focus->setFocus();
    QTest::keyClick(focus, Qt::Key_Return);
    EXPECT_FALSE(filter().isVisible()) << c.focus;
    EXPECT_EQ(Cell(1, 3), c.applied ? "" : "DANE") << c.focus;
    session().ShowAllRecords();
  }
}

// A control that goes disabled under the focus hands it on to "Odbierz", or to the
// table: never to "Wyjście" or "Zamknij", where the next space would end something.
TEST_F(Keyboard, TheFocusOfADisabledControlGoesWhereASpaceEndsNothing) {
  Start();
  ASSERT_TRUE(pty.ok());
  QLineEdit* edit = Combo("portBox")->lineEdit();
  edit->setFocus();
  edit->selectAll();
  QTest::keyClicks(edit, pty.slavePath());
  QTest::keyClick(edit, Qt::Key_O, Qt::AltModifier);
  ASSERT_TRUE(QTest::qWaitFor([&] { return session().State() == zev::PortState::PortOpen; }, 2000)) << seam.Shown();
  EXPECT_EQ(Focused(), Button("downloadButton"));

  // Enter starts a download (nothing answers on this line), then a space.
  QTest::keyClick(Focused(), Qt::Key_Return);
  ASSERT_EQ(session().State(), zev::PortState::Downloading);
  EXPECT_EQ(Focused(), Table());
  ClickCounter clicks(mainWindow());
  Type(Focused(), " ");
  EXPECT_TRUE(clicks.Pressed().empty()) << testing::PrintToString(clicks.Pressed());
  EXPECT_EQ(session().State(), zev::PortState::Downloading);
  session().CancelDownload();
  EXPECT_TRUE(QTest::qWaitFor([&] { return session().State() == zev::PortState::PortOpen; }, 2000));
}

class EngSwitch : public Keyboard, public ::testing::WithParamInterface<const char*> {};

// "ENG" and a space typed on any control switches to English; the space is the
// switch's alone: it presses no button and opens no port.
TEST_P(EngSwitch, TypedOnAnyControlSwitchesAndTheSpacePressesNothing) {
  const char* focus = GetParam();
  Start();
  QWidget* target = mainWindow().findChild<QWidget*>(QString::fromLatin1(focus));
  ASSERT_NE(target, nullptr);
  target->setFocus();
  ASSERT_TRUE(Focused() == target || target->isAncestorOf(Focused())) << focus;
  ClickCounter clicks(mainWindow());
  Type(Focused(), "eng ");
  EXPECT_TRUE(session().English()) << focus;
  EXPECT_EQ(Caption(Button("downloadButton")), "Get data");
  EXPECT_EQ(Cell(0, 0), "No.");
  EXPECT_TRUE(clicks.Pressed().empty()) << testing::PrintToString(clicks.Pressed());
  EXPECT_EQ(session().State(), zev::PortState::NoPort);
  EXPECT_TRUE(seam.boxes.empty()) << seam.Shown();
  EXPECT_TRUE(seam.ends.empty());
  EXPECT_FALSE(filter().isVisible());
  EXPECT_FALSE(logWindow().isVisible());
  EXPECT_FALSE(Combo("portBox")->currentText().contains(QLatin1Char(' '))) << Combo("portBox")->currentText().toStdString();
  // Later spaces reach the controls again.
  if (std::string(focus) == "logButton") {
    Type(Focused(), " ");
    EXPECT_TRUE(logWindow().isVisible());
  }
}

INSTANTIATE_TEST_SUITE_P(Focus, EngSwitch,
                         ::testing::Values("eventTable", "portBox", "openPortButton", "closePortButton", "exitButton",
                                           "filterButton", "logButton", "openFileButton", "saveButton",
                                           "exportCsvButton"));

// A port path typed into the port box does not spoil "ENG" typed after the focus moved.
TEST_F(Keyboard, EngWorksAfterTypingAPortPathAndMovingOn) {
  Start();
  QComboBox* port = Combo("portBox");
  port->setFocus();
  port->lineEdit()->selectAll();
  Type(Focused(), "/dev/ttyUSB0");
  Type(Focused(), "eng ");  // in the same box: "/dev/ttyUSB0eng" is no "ENG"
  EXPECT_FALSE(session().English());
  Button("saveButton")->setFocus();
  Type(Focused(), "eng ");
  EXPECT_TRUE(session().English());
  EXPECT_TRUE(seam.boxes.empty()) << seam.Shown();
}

struct TypingCase {
  const char* typed;  // \x1b is Escape
  bool english;
};

void PrintTo(const TypingCase& c, std::ostream* os) {
  std::string typed;
  for (const char* p = c.typed; *p; ++p) typed += *p == '\x1b' ? std::string("<Esc>") : std::string(1, *p);
  *os << '"' << typed << '"';
}

class EngTyping : public Keyboard, public ::testing::WithParamInterface<TypingCase> {};

// What the table hands the session: each typed character, Escape as itself, Polish
// letters whole.
TEST_P(EngTyping, OnlyEngThenSpaceSinceTheLastEscapeSwitches) {
  const TypingCase& c = GetParam();
  Start();
  Table()->setFocus();
  Type(Focused(), QString::fromUtf8(c.typed));
  EXPECT_EQ(session().English(), c.english);
  EXPECT_EQ(Caption(Button("openPortButton")), c.english ? "Open" : "Otwórz");
}

INSTANTIATE_TEST_SUITE_P(Typed, EngTyping,
                         ::testing::Values(TypingCase{"eng ", true}, TypingCase{"ENG ", true},
                                           TypingCase{"xeng ", false}, TypingCase{"xeng\x1b" "eng ", true},
                                           TypingCase{"\xc4\x99ng ", false}, TypingCase{"en g ", true},
                                           TypingCase{"engl ", false}));

}  // namespace
