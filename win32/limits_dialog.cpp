/*
 * Runs a modeless dialog that edits a low and a high bound per measured value. Create builds the
 * hidden window once, Open fills the fields from the session's records, and OK sends them through
 * ReadFields and Apply to the session, then to the settings file. Until OK, what was typed lives
 * only in the edit controls. Closing just hides the window, so the same controls serve the next
 * opening.
 */
#include "win32/limits_dialog.h"

#include <commctrl.h>

#include <string>
#include <vector>

#include "i18n/printable.h"
#include "win32/application.h"
#include "win32/control_ids.h"
#include "win32/look.h"
#include "win32/wide_text.h"

namespace zev::win32 {
namespace {

constexpr int kDesignDpi = 96;
constexpr int kValueCount = static_cast<int>(kMeasuredValueCount);

// Low and high ids interleave: value 0 has offsets 0 and 1 from IDC_LIMIT_LOW, value 1 has 2 and
// 3. The 2 * kValueCount ids from there on must not be used by other controls here.
int LowId(int value) { return IDC_LIMIT_LOW + 2 * value; }
int HighId(int value) { return IDC_LIMIT_LOW + 2 * value + 1; }

}  // namespace

LimitsDialog::LimitsDialog(Session& session) : session_(session) {}

LimitsDialog::~LimitsDialog() {
  // The window goes before the font, which its controls use for as long as they exist.
  if (window_ != nullptr) ::DestroyWindow(window_);
  if (font_ != nullptr) ::DeleteObject(font_);
}

void LimitsDialog::Create(HWND owner) {
  RegisterWindowClass(kLimitsDialogClass, &RoutedWindowProc<LimitsDialog>);
  // The 100 by 100 size is provisional: the scale needs an existing window to ask for its density,
  // and the real size follows from the finished layout.
  window_ = ::CreateWindowExW(WS_EX_DLGMODALFRAME | WS_EX_CONTROLPARENT, kLimitsDialogClass, L"",
                              WS_POPUP | WS_CAPTION | WS_SYSMENU, CW_USEDEFAULT, CW_USEDEFAULT, 100, 100, owner,
                              nullptr, ::GetModuleHandleW(nullptr), this);
  const DesignScale sc = DesignScale::For(window_, kDesignDpi);
  font_ = MakeFont(kInterfaceFamily, sc(13));
  const int margin = sc(12);
  const int labelWidth = sc(90);
  const int fieldWidth = sc(100);
  const int gap = sc(10);
  // At 96 dpi the low fields start at 12 + 90 + 10 = 112 and the high ones at 222, so the right
  // edge is 322 and the client width 334.
  const int lowX = margin + labelWidth + gap;
  const int highX = lowX + fieldWidth + gap;
  int y = margin;
  MakeChild(window_, WC_STATICW, SS_NOPREFIX, IDC_LIMITS_LOW_HEADING, lowX, y, fieldWidth, sc(20));
  MakeChild(window_, WC_STATICW, SS_NOPREFIX, IDC_LIMITS_HIGH_HEADING, highX, y, fieldWidth, sc(20));
  y += sc(22);
  // Creation order is the tab order: each value's low field, then its high one.
  for (int i = 0; i < kValueCount; ++i) {
    const MeasuredValue value = kMeasuredValues[static_cast<std::size_t>(i)];
    MakeChild(window_, WC_STATICW, SS_NOPREFIX, IDC_LIMIT_LABEL + i, margin, y + sc(4), labelWidth, sc(20));
    SetText(Item(IDC_LIMIT_LABEL + i), HeaderOf(value));
    MakeChild(window_, WC_EDITW, WS_TABSTOP | ES_AUTOHSCROLL, LowId(i), lowX, y, fieldWidth, sc(24), WS_EX_CLIENTEDGE);
    MakeChild(window_, WC_EDITW, WS_TABSTOP | ES_AUTOHSCROLL, HighId(i), highX, y, fieldWidth, sc(24),
              WS_EX_CLIENTEDGE);
    y += sc(30);
  }
  const int right = highX + fieldWidth;
  MakeChild(window_, WC_STATICW, SS_NOPREFIX, IDC_LIMITS_HINT, margin, y, right - margin, sc(20));
  y += sc(28);
  MakeChild(window_, WC_BUTTONW, WS_TABSTOP | BS_PUSHBUTTON, IDC_LIMITS_DEFAULTS, margin, y, sc(100), sc(28));
  MakeChild(window_, WC_BUTTONW, WS_TABSTOP | BS_DEFPUSHBUTTON, IDOK, right - sc(170), y, sc(80), sc(28));
  MakeChild(window_, WC_BUTTONW, WS_TABSTOP | BS_PUSHBUTTON, IDCANCEL, right - sc(80), y, sc(80), sc(28));
  y += sc(28) + margin;
  // WM_SETFONT reaches only children that already exist, so this stays after the last MakeChild.
  SetChildrenFont(window_, font_);
  const SIZE outer = OuterSize(window_, right + margin, y);
  PlaceOverOwner(window_, owner, outer);
}

void LimitsDialog::ShowTexts() {
  SetText(window_, session_.Translate("Granice wartości"));
  SetText(Item(IDC_LIMITS_LOW_HEADING), session_.Translate("Dolna"));
  SetText(Item(IDC_LIMITS_HIGH_HEADING), session_.Translate("Górna"));
  // Enter is OK and Escape "Anuluj"; "Domyślne" has its key in the caption.
  SetText(Item(IDOK), "OK");
  SetText(Item(IDCANCEL), session_.Translate("Anuluj"));
  SetText(Item(IDC_LIMITS_DEFAULTS), session_.Translate("&Domyślne"));
  SetText(Item(IDC_LIMITS_HINT), session_.Translate("Puste pole: bez granicy z tej strony."));
}

// Fills the fields only; the session's limits stay as they are. An absent limit gives an empty
// field, which ReadFields turns back into no limit.
void LimitsDialog::ShowLimits(const ValueLimits& limits) {
  const char separator = session_.TableOptions().decimalSeparator;
  for (int i = 0; i < kValueCount; ++i) {
    const ValueLimit& limit = limits.Of(kMeasuredValues[static_cast<std::size_t>(i)]);
    SetText(Item(LowId(i)), limit.low ? FormatHundredths(*limit.low, separator) : std::string());
    SetText(Item(HighId(i)), limit.high ? FormatHundredths(*limit.high, separator) : std::string());
  }
}

void LimitsDialog::Open() {
  ShowTexts();
  ShowLimits(session_.Records().Limits());
  ::ShowWindow(window_, SW_SHOW);
  ::SetForegroundWindow(window_);
  ::SetFocus(Item(LowId(0)));
  ::SendMessageW(Item(LowId(0)), EM_SETSEL, 0, -1);
}

// Stops at the first bad field, warns and puts the focus there, so the user meets one problem at a
// time. Each side is assigned, an empty field as nullopt, so nothing from the freshly built
// ValueLimits remains.
std::optional<ValueLimits> LimitsDialog::ReadFields() {
  ValueLimits limits;
  for (int i = 0; i < kValueCount; ++i) {
    const MeasuredValue value = kMeasuredValues[static_cast<std::size_t>(i)];
    ValueLimit& limit = limits.Of(value);
    for (const int id : {LowId(i), HighId(i)}) {
      const std::string typed = Utf8(WindowText(Item(id)));
      std::optional<std::int32_t> read;
      if (!typed.empty()) {
        read = ParseHundredths(typed);
        if (!read) {
          session_.WarnUser(Text("%1: „%2” nie jest liczbą (na przykład 11,4).",
                                 {std::string(HeaderOf(value)), Printable(typed)}));
          ::SetFocus(Item(id));
          return std::nullopt;
        }
      }
      (id == LowId(i) ? limit.low : limit.high) = read;
    }
    // Compared only when both sides are set; equal limits pass.
    if (limit.low && limit.high && *limit.low > *limit.high) {
      session_.WarnUser(Text("%1: dolna granica jest większa niż górna.", {std::string(HeaderOf(value))}));
      ::SetFocus(Item(LowId(i)));
      return std::nullopt;
    }
  }
  return limits;
}

void LimitsDialog::Apply() {
  const auto limits = ReadFields();
  if (!limits) return;  // the dialog stays for a correction
  // The limits take effect before they are saved, so a failed write costs only their keeping: the
  // warning appears and the session goes on with the new values.
  session_.SetLimits(*limits);
  ::ShowWindow(window_, SW_HIDE);
  if (!SetValueLimitsSetting(*limits)) {
    const auto file = SettingsFile();
    session_.WarnUser(Text("Nie można zapisać ustawień w pliku %1.", {file ? Printable(Utf8Of(*file)) : std::string()}));
  }
}

// The message loop has to offer messages here first: Tab, Enter and Escape work in this plain
// window only through IsDialogMessageW.
bool LimitsDialog::PreTranslate(MSG& message) {
  if (window_ == nullptr || (message.hwnd != window_ && !::IsChild(window_, message.hwnd))) return false;
  return ::IsDialogMessageW(window_, &message) != FALSE;
}

LRESULT LimitsDialog::HandleMessage(HWND window, UINT message, WPARAM w, LPARAM l) {
  switch (message) {
    case WM_COMMAND:
      // Edit controls send WM_COMMAND too, with other codes. Enter and Escape arrive from
      // IsDialogMessageW as IDOK and IDCANCEL with code 0, which equals BN_CLICKED, and so pass.
      if (HIWORD(w) != BN_CLICKED) return 0;
      switch (LOWORD(w)) {
        case IDOK: Apply(); break;
        case IDCANCEL: ::ShowWindow(window, SW_HIDE); break;
        // Only the fields change; the defaults apply after OK.
        case IDC_LIMITS_DEFAULTS: ShowLimits(ValueLimits::Defaults()); break;
        default: break;
      }
      return 0;
    // DefWindowProcW would destroy the window here and leave window_ pointing at nothing.
    case WM_CLOSE: ::ShowWindow(window, SW_HIDE); return 0;
    default: break;
  }
  return ::DefWindowProcW(window, message, w, l);
}

}  // namespace zev::win32
