// The main window, once for both window programs: every control with its kind, its
// caption, its access key, where it stands and what pressing it does. The Qt and the
// Win32 windows build their controls by walking this table, so a control moved or
// renamed here moves or changes in both.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "session/session_view.h"

namespace zev {

class Session;

// Every control of the main window, in the order the windows make them: the groups and
// labels first (they take no focus), then the controls that do, in tab order (Win32 takes
// the order of creation as the tab order), then the status area.
enum class MainControl : std::size_t {
  PortGroup, DeviceGroup, DataGroup, PortName, DeviceLabel, RecordCount,
  OpenPort, ClosePort, PortBox, SpeedBox, Download, DownloadNew, OpenFile, Save, ExportCsv, Log, History, Exit,
  Filter,
  // The filter bar over the table: a from–to range of the records' times and a search text.
  RangeFromLabel, RangeFrom, RangeToLabel, RangeTo, SearchLabel, Search,
  // Reading the log: beside "Log" and "Historia".
  GoToDate, Summary, Chart, Limits,
  // In the data group, under "Export CSV".
  FullExport, Report,
  EventTable, Status,
};
inline constexpr std::size_t kMainControlCount = 33;

enum class ControlKind {
  Group,
  Label,
  Button,
  // A button that also shows a state: ">>>" shows whether a filter hides records.
  StateButton,
  // An editable drop-down list.
  Combo,
  Table,
  // Where the last save's or export's message stands.
  StatusArea,
  // A one-line text field (the range's ends, the search text).
  Edit,
};

// What pressing a control does; each front end runs it through RunMainAction.
enum class MainAction {
  None, OpenPort, ClosePort, Download, OpenFile, Save, ExportCsv, OpenFilter, ShowLog, Exit, DownloadNew, OpenHistory,
  // An end of the range edited (Enter, or the field left): the range applies.
  ApplyRange,
  // The search text changed: it applies as it is typed.
  Search,
  GoToDate, OpenSummary, OpenChart, OpenLimits, FullExport, WriteReport,
};

enum class TextAlignment { Left, Centre, Right };

// How a control follows when the left column is made wider than designed. Only the Qt
// window does that: a device path such as /dev/ttyUSB0 must fit the port box, where
// the Win32 window's "COM10" fits the designed width.
enum class Widening {
  Stays,    // keeps its place and size
  Grows,    // as much wider as the column
  Centred,  // stood centred in the column, and stays so: moves by half
  Moves,    // right of the column: moves along
  Fills,    // spans its group, keeping its left margin on both sides
};

// Design pixels, laid out at kMainDesignDpi; a control in a group counts from the
// group's corner.
struct DesignRect {
  int x, y, width, height;
};
inline constexpr int kMainDesignDpi = 120;

struct MainControlSpec {
  MainControl control;
  std::string_view name;            // the object name tests and accessibility tools look for
  ControlKind kind;
  std::optional<Control> role;      // whose enabled state the session decides
  std::optional<MainControl> group;  // the group the control stands in
  DesignRect rect;
  Widening widening;
  TextAlignment alignment;
  // The caption: its Polish text, read through the session's dictionary where
  // `translated`. The device label's "ZEV" is only where it starts.
  std::string_view text;
  bool translated;
  // Access keys go out in this order (1 first; 0: the control gets none). They were
  // always given in this order, so the letters stay those the users know.
  int keyRank;
  // The Polish word whose letters give the key when the caption has none of its own;
  // the key is then named in the control's tool tip.
  std::string_view keyHint;
  MainAction action;
};

extern const std::array<MainControlSpec, kMainControlCount> kMainWindowControls;

// Buttons, boxes and the table take the keyboard focus and stand in the tab order;
// groups, labels and the status area do not.
constexpr bool TakesFocus(ControlKind kind) {
  return kind == ControlKind::Button || kind == ControlKind::StateButton || kind == ControlKind::Combo ||
         kind == ControlKind::Table || kind == ControlKind::Edit;
}

// The control whose enabled state is `role`'s.
MainControl ControlWithRole(Control role);

inline const MainControlSpec& SpecOf(MainControl control) {
  return kMainWindowControls[static_cast<std::size_t>(control)];
}

// A control's caption in the session's language, with its access key.
struct MainCaption {
  MainControl control;
  std::string text;      // groups: as shown; buttons: with "&" before the key letter
  char key = 0;          // upper case; 0: none could be given
  bool keyInCaption = false;
  std::string toolTip;   // names a key the caption cannot show ("Filtr (Alt+F)"); "" for none
};

// The captions of the groups and buttons, and the keys of every control that takes one,
// in the session's current language. No two controls share a key.
std::vector<MainCaption> MainWindowCaptions(const Session& session);

// What only the window knows, for the actions that need it.
class MainWindowFrontEnd {
 public:
  // The port box's and the speed box's texts as shown (UTF-8).
  virtual std::string PortText() const = 0;
  virtual std::string SpeedText() const = 0;
  // The filter dialog belongs to the window program.
  virtual void OpenFilterDialog() = 0;
  // The text of an Edit control as shown (UTF-8).
  virtual std::string EditText(MainControl control) const = 0;
  // The window program's own windows and dialogs over the session's models: the time
  // asked for "Przejdź do daty…" (nothing: cancelled), the summary, the chart, the
  // limits dialog, and the report (a PDF in Qt, an HTML file in Win32).
  virtual std::optional<std::string> AskGoToDate() = 0;
  virtual void OpenSummaryWindow() = 0;
  virtual void OpenChartWindow() = 0;
  virtual void OpenLimitsDialog() = 0;
  virtual void WriteReport() = 0;

 protected:
  ~MainWindowFrontEnd() = default;
};

// Runs what pressing a control of the main window does.
void RunMainAction(MainAction action, Session& session, MainWindowFrontEnd& frontEnd);

}  // namespace zev
