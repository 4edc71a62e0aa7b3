// The port group: "Otwórz" and "Zamknij" with the controls' states.
#include <QComboBox>
#include <QPushButton>

#include "gui_fixture.h"
#include "pty_pair.h"

namespace {

using PortGroup = GuiTest;

void ExpectState(const TForm1& f, bool open) {
  EXPECT_EQ(f.SerialPort.isOpen, open ? 1 : 0);
  EXPECT_EQ(f.ComboBox1->isEnabled(), !open);
  EXPECT_EQ(f.Button1->isEnabled(), open);
  EXPECT_FALSE(f.ComboBox2->isEnabled());
  EXPECT_TRUE(f.Button2->isEnabled());
  EXPECT_TRUE(f.Button3->isEnabled());
}

TEST_F(PortGroup, ATypedDevicePathOpensAndZamknijClosesAgain) {
  TForm1& f = Start();
  PtyPair pty;
  ASSERT_TRUE(pty.ok());
  f.ComboBox1->setEditText(pty.slavePath());
  f.Button2->click();
  ASSERT_TRUE(seam.messages.isEmpty()) << seam.messages.join("|").toStdString();
  ExpectState(f, true);
  EXPECT_EQ(f.SerialPort.baudRate, 9600);

  // Opening again fails and shows the reason; the port and controls stay.
  f.Button2->click();
  EXPECT_EQ(seam.messages.size(), 1);
  ExpectState(f, true);

  f.Button3->click();
  ExpectState(f, false);
  // Closing a closed port changes only the controls.
  f.Button3->click();
  ExpectState(f, false);
}

TEST_F(PortGroup, FailedOpensShowTheSystemsWordsAndUnknownTextsDoNothing) {
  TForm1& f = Start();
  struct Case { const char* text; bool message; };
  const Case cases[] = {
      {"/nonexistent/zev-port", true},  // a path that names nothing
      {"", true},                       // an empty entry gives a name that opens no port
      {"kitchen", false},               // neither an entry nor a path
  };
  for (const Case& c : cases) {
    seam.messages.clear();
    f.ComboBox1->setEditText(QString::fromUtf8(c.text));
    f.Button2->click();
    EXPECT_EQ(seam.messages.size(), c.message ? 1 : 0) << c.text;
    if (c.message && !seam.messages.isEmpty()) {
      EXPECT_FALSE(seam.messages[0].isEmpty()) << c.text;
    }
    ExpectState(f, false);
  }
}

}  // namespace
