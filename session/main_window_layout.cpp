#include "session/main_window_layout.h"

#include <algorithm>

#include "session/access_keys.h"
#include "session/session.h"

namespace zev {

namespace {

using C = MainControl;
using K = ControlKind;
using W = Widening;
using A = TextAlignment;

}  // namespace

const std::array<MainControlSpec, kMainControlCount> kMainWindowControls = {{
    // control, name, kind, role, group, rect, widening, alignment, text, translated, keyRank, keyHint, action
    {C::PortGroup, "portGroup", K::Group, {}, {}, {10, 10, 232, 117}, W::Grows, A::Left, "Port", true, 0, {},
     MainAction::None},
    {C::DeviceGroup, "deviceGroup", K::Group, {}, {}, {10, 135, 232, 96}, W::Grows, A::Left, "ZEV", true, 0, {},
     MainAction::None},
    {C::DataGroup, "dataGroup", K::Group, {}, {}, {10, 239, 232, 237}, W::Grows, A::Left, "Otwórz / Zapisz dane",
     true, 0, {}, MainAction::None},
    // The port a download will use, under "Odbierz".
    {C::PortName, "portNameLabel", K::Label, {}, C::DeviceGroup, {6, 68, 220, 22}, W::Fills, A::Centre, {}, false, 0,
     {}, MainAction::None},
    // The device's (or the open file's) caption, as wide as its text.
    {C::DeviceLabel, "deviceLabel", K::Label, {}, {}, {250, 10, 0, 30}, W::Moves, A::Left, "ZEV", false, 0, {},
     MainAction::None},
    // "N z M rekordów": beside ">>>", right-aligned to the table's right edge, which
    // follows the columns; placed with the table.
    {C::RecordCount, "recordCountLabel", K::Label, {}, {}, {0, 0, 0, 0}, W::Stays, A::Right, {}, false, 0, {},
     MainAction::None},

    {C::OpenPort, "openPortButton", K::Button, Control::OpenPort, C::PortGroup, {21, 37, 98, 27}, W::Stays, A::Centre,
     "Otwórz", true, 1, {}, MainAction::OpenPort},
    {C::ClosePort, "closePortButton", K::Button, Control::ClosePort, C::PortGroup, {21, 72, 98, 27}, W::Stays,
     A::Centre, "Zamknij", true, 2, {}, MainAction::ClosePort},
    // The port box has no caption of its own: its key comes from the group's title,
    // after every button has its own.
    {C::PortBox, "portBox", K::Combo, Control::PortBox, C::PortGroup, {127, 34, 85, 26}, W::Grows, A::Left, {}, false,
     10, "Port", MainAction::None},
    {C::SpeedBox, "speedBox", K::Combo, Control::SpeedBox, C::PortGroup, {127, 72, 85, 26}, W::Grows, A::Left, {},
     false, 0, {}, MainAction::None},
    // "Odbierz nowe" stands beside "Odbierz": the same action, reading only what is new.
    {C::Download, "downloadButton", K::Button, Control::Download, C::DeviceGroup, {6, 31, 108, 33}, W::Centred,
     A::Centre, "Odbierz", true, 6, {}, MainAction::Download},
    {C::DownloadNew, "downloadNewButton", K::Button, Control::DownloadNew, C::DeviceGroup, {118, 31, 108, 33},
     W::Centred, A::Centre, "Odbierz nowe", true, 11, {}, MainAction::DownloadNew},
    {C::OpenFile, "openFileButton", K::Button, Control::OpenFile, C::DataGroup, {63, 31, 98, 33}, W::Centred,
     A::Centre, "Otwórz", true, 7, {}, MainAction::OpenFile},
    {C::Save, "saveButton", K::Button, Control::Save, C::DataGroup, {63, 72, 98, 33}, W::Centred, A::Centre, "Zapisz",
     true, 8, {}, MainAction::Save},
    {C::ExportCsv, "exportCsvButton", K::Button, Control::ExportCsv, C::DataGroup, {63, 112, 98, 33}, W::Centred,
     A::Centre, "Export CSV", false, 9, {}, MainAction::ExportCsv},
    {C::Log, "logButton", K::Button, Control::Log, {}, {16, 484, 106, 33}, W::Centred, A::Centre, "Log", false, 5, {},
     MainAction::ShowLog},
    // Beside "Log": the device histories the archive keeps.
    {C::History, "historyButton", K::Button, Control::History, {}, {130, 484, 106, 33}, W::Centred, A::Centre,
     "Historia", true, 12, {}, MainAction::OpenHistory},
    {C::Exit, "exitButton", K::Button, Control::Exit, {}, {73, 773, 98, 33}, W::Centred, A::Centre, "Wyjście", true, 3,
     {}, MainAction::Exit},
    // ">>>" has no letter of its own: its key comes from the word it stands for.
    {C::Filter, "filterButton", K::StateButton, Control::Filter, {}, {592, 10, 98, 33}, W::Moves, A::Centre, ">>>",
     false, 4, "Filtr", MainAction::OpenFilter},
    // The filter bar: the range's ends take a date or a date-time ("2026-09-12 14:05");
    // an empty end is open. "Od:" is as wide as "From:" needs; the Qt window stretches
    // the search to the table's right edge, which follows the columns.
    {C::RangeFromLabel, "rangeFromLabel", K::Label, {}, {}, {250, 52, 46, 26}, W::Moves, A::Left, "Od:", true, 0, {},
     MainAction::None},
    {C::RangeFrom, "rangeFromEdit", K::Edit, Control::RangeFrom, {}, {298, 50, 172, 28}, W::Moves, A::Left, {}, false,
     19, "Początek zakresu", MainAction::ApplyRange},
    {C::RangeToLabel, "rangeToLabel", K::Label, {}, {}, {480, 52, 32, 26}, W::Moves, A::Left, "Do:", true, 0, {},
     MainAction::None},
    {C::RangeTo, "rangeToEdit", K::Edit, Control::RangeTo, {}, {514, 50, 172, 28}, W::Moves, A::Left, {}, false, 20,
     "Koniec zakresu", MainAction::ApplyRange},
    {C::SearchLabel, "searchLabel", K::Label, {}, {}, {696, 52, 62, 26}, W::Moves, A::Left, "Szukaj:", true, 0, {},
     MainAction::None},
    {C::Search, "searchEdit", K::Edit, Control::Search, {}, {760, 50, 170, 28}, W::Moves, A::Left, {}, false, 21,
     "Szukany tekst", MainAction::Search},
    // Reading the log, under "Log" and "Historia", in pairs where the captions are short.
    {C::GoToDate, "goToDateButton", K::Button, Control::GoToDate, {}, {16, 525, 220, 33}, W::Centred, A::Centre,
     "Przejdź do daty…", true, 16, {}, MainAction::GoToDate},
    {C::Summary, "summaryButton", K::Button, Control::Summary, {}, {16, 566, 106, 33}, W::Centred, A::Centre,
     "Podsumowanie", true, 17, {}, MainAction::OpenSummary},
    {C::Chart, "chartButton", K::Button, Control::Chart, {}, {130, 566, 106, 33}, W::Centred, A::Centre, "Wykres",
     true, 15, {}, MainAction::OpenChart},
    {C::Limits, "limitsButton", K::Button, Control::Limits, {}, {16, 607, 220, 33}, W::Centred, A::Centre,
     "Granice wartości…", true, 18, {}, MainAction::OpenLimits},
    // Under "Export CSV": every column as typed cells, and the service report. Their keys
    // come first among the new controls, since their captions have the fewest free
    // letters; the filter bar's fields take theirs last, named in their tool tips.
    {C::FullExport, "fullExportButton", K::Button, Control::FullExport, C::DataGroup, {33, 152, 158, 33}, W::Centred,
     A::Centre, "Eksport pełny…", true, 14, {}, MainAction::FullExport},
    {C::Report, "reportButton", K::Button, Control::Report, C::DataGroup, {33, 192, 158, 33}, W::Centred, A::Centre,
     "Raport…", true, 13, {}, MainAction::WriteReport},
    // As wide as its columns, and as high as the window lets it be; never lower than this.
    {C::EventTable, "eventTable", K::Table, {}, {}, {250, 86, 620, 720}, W::Moves, A::Left, {}, false, 0, {},
     MainAction::None},
    // The left column's free space between the reading buttons and "Wyjście"; a long path wraps there.
    {C::Status, "statusLabel", K::StatusArea, {}, {}, {10, 648, 232, 117}, W::Grows, A::Left, {}, false, 0, {},
     MainAction::None},
}};

MainControl ControlWithRole(Control role) {
  const auto* spec = std::find_if(kMainWindowControls.begin(), kMainWindowControls.end(),
                                  [role](const MainControlSpec& s) { return s.role == role; });
  return spec->control;
}

std::vector<MainCaption> MainWindowCaptions(const Session& session) {
  auto shown = [&](std::string_view text, bool translated) {
    return translated ? session.Translate(text) : std::string(text);
  };
  std::vector<const MainControlSpec*> keyed;
  for (const MainControlSpec& spec : kMainWindowControls) {
    if (spec.keyRank > 0) keyed.push_back(&spec);
  }
  std::sort(keyed.begin(), keyed.end(),
            [](const MainControlSpec* a, const MainControlSpec* b) { return a->keyRank < b->keyRank; });
  std::vector<ButtonCaption> captions;
  for (const MainControlSpec* spec : keyed) {
    const std::string hint = spec->keyHint.empty() ? std::string() : session.Translate(spec->keyHint);
    captions.push_back({shown(spec->text, spec->translated), hint});
  }
  const std::vector<AccessKeyed> keys = AssignAccessKeys(captions);

  std::vector<MainCaption> out;
  for (const MainControlSpec& spec : kMainWindowControls) {
    if (spec.kind == ControlKind::Group) out.push_back({spec.control, shown(spec.text, spec.translated), 0, false, {}});
  }
  for (std::size_t i = 0; i < keyed.size(); ++i) {
    MainCaption caption{keyed[i]->control, keys[i].caption, keys[i].key, keys[i].inCaption, {}};
    if (!keyed[i]->keyHint.empty()) {
      const std::string& what = captions[i].hint;
      caption.toolTip = keys[i].key != 0 ? what + " (Alt+" + std::string(1, keys[i].key) + ")" : what;
    }
    out.push_back(std::move(caption));
  }
  return out;
}

void RunMainAction(MainAction action, Session& session, MainWindowFrontEnd& frontEnd) {
  switch (action) {
    case MainAction::OpenPort: session.OpenPort(frontEnd.PortText(), frontEnd.SpeedText()); break;
    case MainAction::ClosePort: session.ClosePort(); break;
    case MainAction::Download: session.Download(); break;
    case MainAction::OpenFile: session.OpenFile(); break;
    case MainAction::Save: session.Save(); break;
    case MainAction::ExportCsv: session.ExportCsv(); break;
    case MainAction::OpenFilter: frontEnd.OpenFilterDialog(); break;
    case MainAction::ShowLog: session.ShowLog(); break;
    case MainAction::Exit: session.Exit(); break;
    case MainAction::DownloadNew: session.DownloadNew(); break;
    case MainAction::OpenHistory: session.OpenHistory(); break;
    case MainAction::ApplyRange:
      session.ApplyRange(frontEnd.EditText(MainControl::RangeFrom), frontEnd.EditText(MainControl::RangeTo));
      break;
    case MainAction::Search: session.Search(frontEnd.EditText(MainControl::Search)); break;
    case MainAction::GoToDate:
      if (const auto text = frontEnd.AskGoToDate()) session.GoToDate(*text);
      break;
    case MainAction::OpenSummary: frontEnd.OpenSummaryWindow(); break;
    case MainAction::OpenChart: frontEnd.OpenChartWindow(); break;
    case MainAction::OpenLimits: frontEnd.OpenLimitsDialog(); break;
    case MainAction::FullExport: session.ExportFull(); break;
    case MainAction::WriteReport: frontEnd.WriteReport(); break;
    case MainAction::None: break;
  }
}

}  // namespace zev
