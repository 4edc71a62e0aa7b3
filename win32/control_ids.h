// The controls' identifiers (GetDlgItem, WM_COMMAND): the words of the controls they
// name. Tests find the controls by them.
#pragma once

namespace zev::win32 {

// The main window.
inline constexpr int IDC_OPEN_PORT = 101;
inline constexpr int IDC_CLOSE_PORT = 102;
inline constexpr int IDC_PORT_BOX = 103;
inline constexpr int IDC_SPEED_BOX = 104;
inline constexpr int IDC_EXIT = 105;
inline constexpr int IDC_FILTER = 106;
inline constexpr int IDC_LOG = 107;
inline constexpr int IDC_EVENT_TABLE = 108;
inline constexpr int IDC_DOWNLOAD = 109;
inline constexpr int IDC_OPEN_FILE = 110;
inline constexpr int IDC_SAVE = 111;
inline constexpr int IDC_EXPORT_CSV = 112;
inline constexpr int IDC_PORT_GROUP = 113;
inline constexpr int IDC_DEVICE_GROUP = 114;
inline constexpr int IDC_DATA_GROUP = 115;
inline constexpr int IDC_PORT_NAME = 116;
inline constexpr int IDC_DEVICE_LABEL = 117;
inline constexpr int IDC_RECORD_COUNT = 118;
inline constexpr int IDC_STATUS_BAR = 119;

// The progress dialog ("Anuluj" is IDCANCEL, which Escape sends too).
inline constexpr int IDC_PROGRESS_BAR = 201;
inline constexpr int IDC_PROGRESS_DETAIL = 202;

// The log window.
inline constexpr int IDC_LOG_TEXT = 301;

// The filter dialog ("Anuluj" is IDCANCEL); the kind boxes are IDC_KIND_BOX + 0 .. 11.
inline constexpr int IDC_APPLY = 401;
inline constexpr int IDC_SELECT_ALL = 402;
inline constexpr int IDC_SELECT_NONE = 403;
inline constexpr int IDC_SHOW_ALL = 404;
inline constexpr int IDC_KIND_BOX = 410;

// The windows' classes, for FindWindowW.
inline constexpr const wchar_t* kMainWindowClass = L"Zev2LogMainWindow";
inline constexpr const wchar_t* kProgressDialogClass = L"Zev2LogProgressDialog";
inline constexpr const wchar_t* kLogWindowClass = L"Zev2LogLogWindow";
inline constexpr const wchar_t* kFilterDialogClass = L"Zev2LogFilterDialog";

}  // namespace zev::win32
