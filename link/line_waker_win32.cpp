/*
 * Holds the wake as the state of one unnamed event, which stays set until Reset.
 */
#include <windows.h>

#include "link/line_waker.h"

namespace zev {

LineWaker::LineWaker() {
  HANDLE event = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  // CreateEventW reports failure as null, so handle_ keeps the -1 that the other methods test for.
  if (event != nullptr) handle_ = reinterpret_cast<std::intptr_t>(event);
}

LineWaker::~LineWaker() {
  if (handle_ != -1) ::CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

void LineWaker::Wake() {
  if (handle_ != -1) ::SetEvent(reinterpret_cast<HANDLE>(handle_));
}

void LineWaker::Reset() {
  if (handle_ != -1) ::ResetEvent(reinterpret_cast<HANDLE>(handle_));
}

}  // namespace zev
