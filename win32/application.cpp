#include "win32/application.h"

#include <commctrl.h>

#include "i18n/locale_env.h"
#include "win32/look.h"

namespace zev::win32 {
namespace {

constexpr UINT kRunPostedCall = WM_APP + 1;
constexpr const wchar_t* kPostTargetClass = L"Zev2LogPostedCalls";

LRESULT CALLBACK PostTargetProc(HWND window, UINT message, WPARAM w, LPARAM l) {
  if (message == kRunPostedCall) {
    auto* calls = reinterpret_cast<PostedCalls*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
    if (calls != nullptr) calls->RunNext();
    return 0;
  }
  return ::DefWindowProcW(window, message, w, l);
}

}  // namespace

SessionSettings SettingsFromEnvironment() {
  SessionSettings settings;
  settings.polish = UiLanguageIsPolish();
  settings.decimalSeparator = DecimalSeparator();
  return settings;
}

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
  call();
}

ApplicationWindows::ApplicationWindows(UiSeam& seam, const SessionSettings& settings)
    : posted_(std::make_shared<PostedCalls>()),
      view_(session_, mainWindow_, progressDialog_, logWindow_, filterDialog_, seam),
      session_(view_, [posted = posted_](std::function<void()> call) { posted->Post(std::move(call)); }, settings),
      progressDialog_(session_),
      filterDialog_(session_),
      mainWindow_(session_, filterDialog_) {}

void ApplicationWindows::Start(int show) {
  INITCOMMONCONTROLSEX controls{sizeof(controls),
                                ICC_LISTVIEW_CLASSES | ICC_PROGRESS_CLASS | ICC_STANDARD_CLASSES | ICC_BAR_CLASSES};
  ::InitCommonControlsEx(&controls);
  mainWindow_.Create();
  logWindow_.Create(mainWindow_.Handle());
  progressDialog_.Create(mainWindow_.Handle());
  filterDialog_.Create(mainWindow_.Handle());
  session_.Start();
  ::ShowWindow(mainWindow_.Handle(), show);
  ::UpdateWindow(mainWindow_.Handle());
}

void ApplicationWindows::HandleMessage(MSG& message) {
  if (mainWindow_.PreTranslate(message) || progressDialog_.PreTranslate(message) ||
      filterDialog_.PreTranslate(message) || logWindow_.PreTranslate(message)) {
    return;
  }
  ::TranslateMessage(&message);
  ::DispatchMessageW(&message);
}

int ApplicationWindows::RunMessageLoop() {
  MSG message{};
  for (;;) {
    const BOOL got = ::GetMessageW(&message, nullptr, 0, 0);
    if (got == 0 || got == -1) break;
    HandleMessage(message);
  }
  return static_cast<int>(message.wParam);
}

}  // namespace zev::win32
