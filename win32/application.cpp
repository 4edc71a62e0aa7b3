/*
 * Works out a run's settings from the environment, an ini file and the command line, then builds
 * the windows around one session and pumps their messages. Work from other threads goes through
 * PostedCalls: a locked queue plus one message per call to a message-only window, so each call
 * runs on the thread that owns that window. ApplicationWindows::Start creates the windows and
 * starts the session, so it comes before RunMessageLoop. A listener on the session's records keeps
 * the summary window current from Start until the destructor.
 */
#include "win32/application.h"

#include <commctrl.h>

#include "i18n/locale_env.h"
#include "store/archive.h"
#include "win32/look.h"
#include "win32/wide_text.h"

namespace zev::win32 {
namespace {

constexpr UINT kRunPostedCall = WM_APP + 1;
constexpr const wchar_t* kPostTargetClass = L"Zev2LogPostedCalls";

// The PostedCalls pointer sits in GWLP_USERDATA. It is still null while the window is being
// created and null again once the destructor has cleared it, so a message at either time touches
// no object.
LRESULT CALLBACK PostTargetProc(HWND window, UINT message, WPARAM w, LPARAM l) {
  if (message == kRunPostedCall) {
    auto* calls = reinterpret_cast<PostedCalls*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
    if (calls != nullptr) calls->RunNext();
    return 0;
  }
  return ::DefWindowProcW(window, message, w, l);
}

}  // namespace

SessionSettings SettingsFromEnvironment(const std::optional<std::filesystem::path>& archiveArgument) {
  SessionSettings settings;
  settings.polish = UiLanguageIsPolish();
  settings.decimalSeparator = DecimalSeparator();
  settings.archivePath = archiveArgument;
  // The next source is asked when the one before gave nothing. If all three give nothing,
  // archivePath stays empty.
  if (!settings.archivePath) settings.archivePath = ArchivePlaceSetting();
  if (!settings.archivePath) settings.archivePath = store::DefaultArchivePath();
  if (const auto limits = ValueLimitsSetting()) settings.limits = *limits;
  return settings;
}

std::optional<std::filesystem::path> SettingsFile() {
  const auto archive = store::DefaultArchivePath();  // %LOCALAPPDATA%\zev2log\archive.sqlite
  if (!archive) return std::nullopt;
  // The ini stays beside the default archive even when the user keeps the archive elsewhere; its
  // place cannot depend on a setting that it holds itself.
  return archive->parent_path() / L"zev2log.ini";
}

std::optional<std::filesystem::path> ArchivePlaceSetting() {
  const auto file = SettingsFile();
  if (!file) return std::nullopt;
  std::wstring value(32768, L'\0');
  const DWORD n = ::GetPrivateProfileStringW(L"archive", L"path", L"", value.data(),
                                             static_cast<DWORD>(value.size()), file->c_str());
  // The call returns the number of characters copied without the terminator, so this cuts off the
  // buffer's unused zeros. An empty value counts as unset.
  value.resize(n);
  if (value.empty()) return std::nullopt;
  return std::filesystem::path(value);
}

bool SetArchivePlaceSetting(const std::filesystem::path& path) {
  const auto file = SettingsFile();
  if (!file) return false;
  std::error_code ec;
  // An error here is left in ec: if the directory is missing, the write below fails and its false
  // reaches the caller.
  std::filesystem::create_directories(file->parent_path(), ec);
  return ::WritePrivateProfileStringW(L"archive", L"path", path.c_str(), file->c_str()) != FALSE;
}

std::optional<ValueLimits> ValueLimitsSetting() {
  const auto file = SettingsFile();
  if (!file) return std::nullopt;
  std::wstring value(4096, L'\0');
  const DWORD n = ::GetPrivateProfileStringW(L"limits", L"values", L"", value.data(),
                                             static_cast<DWORD>(value.size()), file->c_str());
  value.resize(n);
  if (value.empty()) return std::nullopt;
  return ParseLimitsSetting(Utf8(value));
}

bool SetValueLimitsSetting(const ValueLimits& limits) {
  const auto file = SettingsFile();
  if (!file) return false;
  std::error_code ec;
  std::filesystem::create_directories(file->parent_path(), ec);
  return ::WritePrivateProfileStringW(L"limits", L"values", Wide(LimitsSetting(limits)).c_str(), file->c_str()) !=
         FALSE;
}

// For {"--archive", "D:\a.db", "x.zev", "y.zev"} the archive is D:\a.db, the file is x.zev, and
// y.zev is passed over. If the archive is named twice, the later one wins. An argument that begins
// with "--archive" is not taken for a log.
ProgramArguments ParseProgramArguments(const std::vector<std::wstring>& arguments) {
  ProgramArguments parsed;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::wstring& argument = arguments[i];
    if (argument == L"--archive" && i + 1 < arguments.size()) {
      parsed.archive = std::filesystem::path(arguments[++i]);
    } else if (argument.rfind(L"--archive", 0) == 0) {
      // "--archive=PATH"; an empty one, or "--archive" last, chooses nothing.
      if (argument.size() > 10 && argument[9] == L'=') parsed.archive = std::filesystem::path(argument.substr(10));
    } else if (!parsed.file) {
      parsed.file = std::filesystem::path(argument);
    }
  }
  return parsed;
}

// Windows delivers a window's messages to the thread that created it, so the thread that
// constructs this object is the one that runs the calls.
PostedCalls::PostedCalls() {
  RegisterWindowClass(kPostTargetClass, &PostTargetProc);
  target_ = ::CreateWindowExW(0, kPostTargetClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                              ::GetModuleHandleW(nullptr), nullptr);
  ::SetWindowLongPtrW(target_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
}

PostedCalls::~PostedCalls() {
  ::SetWindowLongPtrW(target_, GWLP_USERDATA, 0);
  ::DestroyWindow(target_);
}

void PostedCalls::Post(std::function<void()> call) {
  {
    std::lock_guard lock(mutex_);
    // The call is queued before its message is posted, so RunNext finds it there when the message
    // arrives.
    calls_.push_back(std::move(call));
  }
  ::PostMessageW(target_, kRunPostedCall, 0, 0);
}

void PostedCalls::RunNext() {
  std::function<void()> call;
  {
    std::lock_guard lock(mutex_);
    if (calls_.empty()) return;
    call = std::move(calls_.front());
    calls_.pop_front();
  }
  // Runs after the lock is released: the call may itself use Post, which would deadlock on the
  // mutex if it were still held.
  call();
}

ApplicationWindows::ApplicationWindows(UiSeam& seam, const SessionSettings& settings)
    : posted_(std::make_shared<PostedCalls>()),
      view_(session_, mainWindow_, progressDialog_, logWindow_, filterDialog_, historyWindow_, seam),
      session_(view_, [posted = posted_](std::function<void()> call) { posted->Post(std::move(call)); }, settings),
      progressDialog_(session_),
      filterDialog_(session_),
      limitsDialog_(session_),
      summaryWindow_(session_),
      mainWindow_(session_, filterDialog_, limitsDialog_, summaryWindow_, seam),
      historyWindow_(session_, seam) {}

void ApplicationWindows::Start(int show) {
  INITCOMMONCONTROLSEX controls{sizeof(controls),
                                ICC_LISTVIEW_CLASSES | ICC_PROGRESS_CLASS | ICC_STANDARD_CLASSES | ICC_BAR_CLASSES};
  ::InitCommonControlsEx(&controls);
  // The main window comes first because its handle is passed to the others. The listener follows
  // the summary window, which it calls, and precedes session_.Start, so that changes made while
  // starting reach it.
  mainWindow_.Create();
  logWindow_.Create(mainWindow_.Handle());
  progressDialog_.Create(mainWindow_.Handle());
  filterDialog_.Create(mainWindow_.Handle());
  limitsDialog_.Create(mainWindow_.Handle());
  summaryWindow_.Create(mainWindow_.Handle());
  recordsListener_ = session_.Records().AddChangedListener([this] { RecordsChanged(); });
  historyWindow_.Create(mainWindow_.Handle());
  session_.Start();
  ::ShowWindow(mainWindow_.Handle(), show);
  ::UpdateWindow(mainWindow_.Handle());
}

ApplicationWindows::~ApplicationWindows() {
  // The windows go before the session: it must not call them on its way out.
  session_.Records().RemoveChangedListener(recordsListener_);
}

void ApplicationWindows::RecordsChanged() {
  summaryWindow_.ViewChanged();
}

void ApplicationWindows::HandleMessage(MSG& message) {
  if (mainWindow_.PreTranslate(message) || progressDialog_.PreTranslate(message) ||
      filterDialog_.PreTranslate(message) || limitsDialog_.PreTranslate(message) || logWindow_.PreTranslate(message) || historyWindow_.PreTranslate(message)) {
    return;
  }
  ::TranslateMessage(&message);
  ::DispatchMessageW(&message);
}

int ApplicationWindows::RunMessageLoop() {
  MSG message{};
  for (;;) {
    // GetMessageW gives 0 for WM_QUIT and -1 for an error, so a plain test for non-zero would
    // handle a message that was never fetched.
    const BOOL got = ::GetMessageW(&message, nullptr, 0, 0);
    if (got == 0 || got == -1) break;
    HandleMessage(message);
  }
  return static_cast<int>(message.wParam);
}

}  // namespace zev::win32
