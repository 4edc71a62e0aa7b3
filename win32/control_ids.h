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
inline constexpr int IDC_DOWNLOAD_NEW = 120;
inline constexpr int IDC_HISTORY = 121;
// The filter bar over the table, and the buttons for reading the log.
inline constexpr int IDC_RANGE_FROM_LABEL = 122;
inline constexpr int IDC_RANGE_FROM = 123;
inline constexpr int IDC_RANGE_TO_LABEL = 124;
inline constexpr int IDC_RANGE_TO = 125;
inline constexpr int IDC_SEARCH_LABEL = 126;
inline constexpr int IDC_SEARCH = 127;
inline constexpr int IDC_GO_TO_DATE = 128;
inline constexpr int IDC_SUMMARY = 129;
inline constexpr int IDC_CHART = 130;
inline constexpr int IDC_LIMITS = 131;
inline constexpr int IDC_FULL_EXPORT = 132;
inline constexpr int IDC_REPORT = 133;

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

// The history window.
inline constexpr int IDC_HISTORY_DEVICES = 501;
inline constexpr int IDC_HISTORY_TABLE = 502;
inline constexpr int IDC_HISTORY_KIND = 503;
inline constexpr int IDC_HISTORY_EXPORT = 504;
inline constexpr int IDC_HISTORY_WRITE_ZEV = 505;
inline constexpr int IDC_HISTORY_NAME = 506;
inline constexpr int IDC_HISTORY_SITE = 507;
inline constexpr int IDC_HISTORY_LABEL = 508;
inline constexpr int IDC_HISTORY_ARCHIVE = 509;
inline constexpr int IDC_HISTORY_STATUS = 510;
inline constexpr int IDC_HISTORY_ARCHIVE_PLACE = 511;
inline constexpr int IDC_HISTORY_FULL_EXPORT = 542;
inline constexpr int IDC_HISTORY_RANGE_FROM = 512;
inline constexpr int IDC_HISTORY_RANGE_TO = 513;
inline constexpr int IDC_HISTORY_SEARCH = 514;
inline constexpr int IDC_HISTORY_COUNT = 515;
inline constexpr int IDC_HISTORY_SUMMARY = 516;
inline constexpr int IDC_HISTORY_RANGE_FROM_LABEL = 517;
inline constexpr int IDC_HISTORY_RANGE_TO_LABEL = 518;
inline constexpr int IDC_HISTORY_SEARCH_LABEL = 519;
inline constexpr int IDC_HISTORY_CHART = 540;
inline constexpr int IDC_HISTORY_REPORT = 541;
inline constexpr int IDC_HISTORY_JOIN = 543;      // "To samo urządzenie…"
inline constexpr int IDC_HISTORY_SEPARATE = 544;  // "To różne urządzenia…"
inline constexpr int IDC_HISTORY_CONFIRM = 545;   // "Potwierdź odczyt…": a download held aside

// The device question ("OK" is IDOK, skipping is IDCANCEL).
inline constexpr int IDC_QUESTION_TEXT = 601;
inline constexpr int IDC_QUESTION_DEVICES = 602;
inline constexpr int IDC_QUESTION_NAME = 603;
inline constexpr int IDC_QUESTION_SITE = 604;
inline constexpr int IDC_QUESTION_PROBLEM = 605;
inline constexpr int IDC_QUESTION_NAME_LABEL = 606;
inline constexpr int IDC_QUESTION_SITE_LABEL = 607;

// The one-line question ("OK" is IDOK, "Anuluj" is IDCANCEL).
inline constexpr int IDC_TEXT_QUESTION_LABEL = 701;
inline constexpr int IDC_TEXT_QUESTION_EDIT = 702;

// The limits dialog ("OK" is IDOK, "Anuluj" is IDCANCEL); each value's low and high
// fields are IDC_LIMIT_LOW + 2 * i and IDC_LIMIT_LOW + 2 * i + 1, its label
// IDC_LIMIT_LABEL + i, for the values in kMeasuredValues' order.
inline constexpr int IDC_LIMITS_DEFAULTS = 801;
inline constexpr int IDC_LIMITS_LOW_HEADING = 802;
inline constexpr int IDC_LIMITS_HIGH_HEADING = 803;
inline constexpr int IDC_LIMITS_HINT = 804;
inline constexpr int IDC_LIMIT_LABEL = 810;
inline constexpr int IDC_LIMIT_LOW = 820;

// The summary window.
inline constexpr int IDC_SUMMARY_TABLE = 901;

// The windows' classes, for FindWindowW.
inline constexpr const wchar_t* kMainWindowClass = L"Zev2LogMainWindow";
inline constexpr const wchar_t* kProgressDialogClass = L"Zev2LogProgressDialog";
inline constexpr const wchar_t* kLogWindowClass = L"Zev2LogLogWindow";
inline constexpr const wchar_t* kFilterDialogClass = L"Zev2LogFilterDialog";
inline constexpr const wchar_t* kHistoryWindowClass = L"Zev2LogHistoryWindow";
inline constexpr const wchar_t* kDeviceQuestionClass = L"Zev2LogDeviceQuestion";
inline constexpr const wchar_t* kTextQuestionClass = L"Zev2LogTextQuestion";
inline constexpr const wchar_t* kLimitsDialogClass = L"Zev2LogLimitsDialog";
inline constexpr const wchar_t* kSummaryWindowClass = L"Zev2LogSummaryWindow";

}  // namespace zev::win32
