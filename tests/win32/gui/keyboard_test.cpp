// The keyboard: "ENG" and a space switch to English wherever the focus is in the main
// window and the space presses nothing; Enter presses the focused button and in the
// port field opens the port; Alt and a letter press the button it marks, ">>>" through
// its hint's letter.
#include "gui_fixture.h"
#include "win32/look.h"

namespace zev::win32::test {
namespace {

struct EngCase {
  const char* name;
  int focus;  // the control that has the focus while "eng " is typed
};

const EngCase kEngCases[] = {
    {"OpenPortButton", IDC_OPEN_PORT}, {"ExitButton", IDC_EXIT},   {"PortBox", IDC_PORT_BOX},
    {"EventTable", IDC_EVENT_TABLE},   {"LogButton", IDC_LOG},     {"FilterButton", IDC_FILTER},
};

class EngSwitch : public GuiTest, public ::testing::WithParamInterface<EngCase> {};

TEST_P(EngSwitch, TypedOnAnyControlSwitchesAndTheSpacePressesNothing) {
  Start();
  HWND target = Item(GetParam().focus);
  ::SetFocus(target);
  // The port box types into its edit field.
  if (::GetFocus() != target && ::GetFocus() != nullptr) target = ::GetFocus();
  const std::string portText = Text(Item(IDC_PORT_BOX));
  Type(target, "eng ");
  EXPECT_EQ(Text(Item(IDC_PORT_GROUP)), "Port");
  EXPECT_EQ(Text(Item(IDC_DATA_GROUP)), "Open / Save Data");
  EXPECT_EQ(Text(Item(IDC_OPEN_PORT)), "&Open");
  EXPECT_EQ(Header(0), "No.");
  // The space was the switch's alone: no box, no port, no end, no window, no typing.
  EXPECT_TRUE(seam.boxes.empty());
  EXPECT_FALSE(seam.endStatus.has_value());
  EXPECT_FALSE(Enabled(IDC_DOWNLOAD));
  EXPECT_FALSE(Visible(LogWindowHandle()));
  EXPECT_FALSE(Visible(Filter()));
  // In the port box the letters are typed (over the text the focus selected), not the space.
  EXPECT_EQ(Text(Item(IDC_PORT_BOX)), GetParam().focus == IDC_PORT_BOX ? "eng" : portText);
  // The typed keys start afresh: a later space presses the focused button again.
  if (GetParam().focus == IDC_LOG) {
    PressKey(target, VK_SPACE);
    EXPECT_TRUE(Visible(LogWindowHandle()));
  }
}

INSTANTIATE_TEST_SUITE_P(Focus, EngSwitch, ::testing::ValuesIn(kEngCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct TypedCase {
  const char* typed;
  bool switches;
};

const TypedCase kTypedCases[] = {
    {"eng ", true}, {"ENG ", true}, {"Eng ", true}, {"egn ", false}, {"engl ", false}, {"xeng ", false},
};

class EngTyping : public GuiTest, public ::testing::WithParamInterface<TypedCase> {};

TEST_P(EngTyping, OnlyEngThenSpaceSwitches) {
  Start();
  ::SetFocus(Table());
  for (const char c : std::string(GetParam().typed)) {
    if (c >= 'A' && c <= 'Z') {
      // A capital letter: the character itself, as the keyboard's translation with
      // Shift held would give it.
      ::PostMessageW(Table(), WM_CHAR, static_cast<WPARAM>(c), 1);
      Pump();
    } else {
      Type(Table(), std::string(1, c));
    }
  }
  EXPECT_EQ(Header(0), GetParam().switches ? "No." : "Nr") << GetParam().typed;
}

INSTANTIATE_TEST_SUITE_P(Typed, EngTyping, ::testing::ValuesIn(kTypedCases));

using Keyboard = GuiTest;

TEST_F(Keyboard, EnterPressesTheFocusedButtonOnly) {
  Start();
  ::SetFocus(Item(IDC_LOG));
  PressKey(Item(IDC_LOG), VK_RETURN);
  EXPECT_TRUE(Visible(LogWindowHandle()));
  ::ShowWindow(LogWindowHandle(), SW_HIDE);
  // Enter on the table presses nothing.
  ::SetFocus(Table());
  PressKey(Table(), VK_RETURN);
  EXPECT_FALSE(Visible(LogWindowHandle()));
  EXPECT_FALSE(Visible(Filter()));
  EXPECT_TRUE(seam.boxes.empty());
  EXPECT_FALSE(seam.endStatus.has_value());
}

struct AccessKeyCase {
  bool polish;
  UINT key;
  int pressed;  // the button whose action must follow
};

const AccessKeyCase kAccessKeyCases[] = {
    {true, 'L', IDC_LOG},   {true, 'F', IDC_FILTER},  {true, 'W', IDC_EXIT},  {true, 'P', IDC_PORT_BOX},
    {false, 'L', IDC_LOG},  {false, 'F', IDC_FILTER}, {false, 'E', IDC_EXIT}, {false, 'R', IDC_PORT_BOX},
};

class AccessKey : public GuiTest, public ::testing::WithParamInterface<AccessKeyCase> {};

TEST_P(AccessKey, AltAndTheLetterPressTheButtonInEitherLanguage) {
  SessionSettings settings = Polish();
  settings.polish = GetParam().polish;
  Start(settings);
  ::SetFocus(Table());
  PressKey(Table(), GetParam().key, true);
  switch (GetParam().pressed) {
    case IDC_LOG: EXPECT_TRUE(Visible(LogWindowHandle())); break;
    case IDC_FILTER: EXPECT_TRUE(Visible(Filter())); break;
    case IDC_EXIT: EXPECT_EQ(seam.endStatus, 0); break;
    case IDC_PORT_BOX:
      // The port box has no caption: its key (from the group's title) puts the focus in it.
      EXPECT_TRUE(::GetFocus() == Item(IDC_PORT_BOX) || ::GetParent(::GetFocus()) == Item(IDC_PORT_BOX));
      EXPECT_TRUE(seam.boxes.empty());
      break;
    default: FAIL();
  }
}

INSTANTIATE_TEST_SUITE_P(Keys, AccessKey, ::testing::ValuesIn(kAccessKeyCases));

struct PortEnterCase {
  const char* name;
  bool realPort;  // the test's simulator port, or a name no port has
};

const PortEnterCase kPortEnterCases[] = {{"SimulatorPort", true}, {"UnknownName", false}};

class PortFieldEnter : public GuiTest, public ::testing::WithParamInterface<PortEnterCase> {};

TEST_P(PortFieldEnter, EnterInThePortFieldOpensWhatItNamesAsOtworzWould) {
  const std::string port = GetParam().realPort ? EnvText("ZEV_TEST_PORT") : "not a port";
  if (port.empty()) GTEST_SKIP() << "ZEV_TEST_PORT is not set";
  Start();
  SetText(Item(IDC_PORT_BOX), port);
  // The box takes the focus in its edit field, where Enter is pressed.
  ::SetFocus(Item(IDC_PORT_BOX));
  const HWND field = ::GetFocus();
  ASSERT_TRUE(field == Item(IDC_PORT_BOX) || ::GetParent(field) == Item(IDC_PORT_BOX));
  PressKey(field, VK_RETURN);
  EXPECT_EQ(Enabled(IDC_DOWNLOAD), GetParam().realPort);
  EXPECT_EQ(Text(Item(IDC_PORT_NAME)), GetParam().realPort ? port : "");
  // Nothing else was pressed: no box, no window, no end.
  EXPECT_TRUE(seam.boxes.empty()) << seam.boxes.front().text;
  EXPECT_FALSE(Visible(LogWindowHandle()));
  EXPECT_FALSE(seam.endStatus.has_value());
}

INSTANTIATE_TEST_SUITE_P(Names, PortFieldEnter, ::testing::ValuesIn(kPortEnterCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Keyboard, TheKeyOfADisabledButtonPressesNothing) {
  Start();
  // "O&dbierz" is disabled while no port is open.
  ASSERT_FALSE(Enabled(IDC_DOWNLOAD));
  ::SetFocus(Table());
  PressKey(Table(), 'D', true);
  EXPECT_TRUE(seam.boxes.empty());
  EXPECT_FALSE(Visible(Progress()));
}

}  // namespace
}  // namespace zev::win32::test
