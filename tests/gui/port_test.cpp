// The port group: "Otwórz" and "Zamknij", the controls' states and the open port's
// name on the window.
#include <QComboBox>
#include <QLabel>
#include <QPushButton>

#include "gui_fixture.h"
#include "link/rs232.h"
#include "pty_pair.h"

namespace {

using PortGroup = GuiTest;

TEST_F(PortGroup, ATypedDevicePathOpensShowsItsNameAndZamknijClosesAgain) {
  Start();
  auto expectState = [&](bool open, const QString& name) {
    EXPECT_EQ(session().State(), open ? zev::PortState::PortOpen : zev::PortState::NoPort);
    EXPECT_EQ(Combo("portBox")->isEnabled(), !open);
    EXPECT_EQ(Button("downloadButton")->isEnabled(), open);
    EXPECT_FALSE(Combo("speedBox")->isEnabled());
    EXPECT_TRUE(Button("openPortButton")->isEnabled());
    EXPECT_TRUE(Button("closePortButton")->isEnabled());
    EXPECT_EQ(Label("portNameLabel")->text(), name);
  };
  PtyPair pty;
  ASSERT_TRUE(pty.ok());
  Combo("portBox")->setEditText(pty.slavePath());
  Button("openPortButton")->click();
  ASSERT_TRUE(seam.boxes.empty()) << seam.Shown();
  expectState(true, pty.slavePath());
  // The name fits the label.
  const QLabel* label = Label("portNameLabel");
  EXPECT_LE(label->sizeHint().width(), label->width());

  // The port is the program's: another opener is refused.
  zev::SerialPort other;
  EXPECT_EQ(other.Open(pty.slavePath().toStdString()), zev::PortResult::Failed);

  // Opening again shows the reason; the port and controls stay.
  Button("openPortButton")->click();
  EXPECT_EQ(seam.boxes.size(), 1u);
  expectState(true, pty.slavePath());

  Button("closePortButton")->click();
  expectState(false, QString());
  EXPECT_EQ(other.Open(pty.slavePath().toStdString()), zev::PortResult::Ok) << other.LastErrorText();
}

TEST_F(PortGroup, FailedOpensShowTheSystemsWordsAndUnknownTextsDoNothing) {
  Start();
  struct Case {
    const char* text;
    bool message;
  };
  const Case cases[] = {
      {"/nonexistent/zev-port", true},  // a path that names nothing
      {"", true},                       // an empty entry names no port
      {"kitchen", false},               // neither an entry nor a path
  };
  for (const Case& c : cases) {
    seam.boxes.clear();
    Combo("portBox")->setEditText(QString::fromUtf8(c.text));
    Button("openPortButton")->click();
    ASSERT_EQ(seam.boxes.size(), c.message ? 1u : 0u) << c.text;
    if (c.message) {
      EXPECT_EQ(seam.boxes[0].kind, "inform");
      EXPECT_FALSE(seam.boxes[0].text.isEmpty()) << c.text;
    }
    EXPECT_EQ(session().State(), zev::PortState::NoPort) << c.text;
    EXPECT_TRUE(Combo("portBox")->isEnabled());
    EXPECT_EQ(Label("portNameLabel")->text(), "");
  }
}

}  // namespace
