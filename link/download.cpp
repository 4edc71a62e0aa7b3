#include "link/download.h"

#include <string>

#include "i18n/dictionary.h"
#include "link/protocol.h"
#include "link/rs232.h"

namespace zev {
namespace {

bool g_running = false;

// Held for the whole download; every way out releases it.
class RunningGuard {
 public:
  RunningGuard() : owns_(!g_running) { g_running = true; }
  ~RunningGuard() {
    if (owns_) g_running = false;
  }
  RunningGuard(const RunningGuard&) = delete;
  RunningGuard& operator=(const RunningGuard&) = delete;
  bool Owns() const { return owns_; }

 private:
  bool owns_;
};

constexpr const char* kCancelledText = "Odbieranie danych przerwane przez użytkownika!";
constexpr const char* kHandshakeText = "Próba połączenia nie powiodła się!";
constexpr const char* kCommText = "Błąd komunikacji!";

// Log lines carry numbers as signed decimals.
std::string Num(std::int64_t v) { return std::to_string(static_cast<std::int32_t>(v)); }

class Download {
 public:
  Download(SerialPort& port, LogImage& image, DownloadHost& host, const LinkTimings& timings)
      : link_{port, image, host, timings} {}

  DownloadOutcome Run();

 private:
  void Log(const std::string& line) { link_.host.LogLine(line); }
  void Warn(const char* text) { link_.host.Warn(TranslateCStr(text), TranslateCStr("UWAGA")); }
  void Caption(const char* text) { link_.host.SetProgressCaption(Translate(text)); }
  std::uint32_t Queued() { return link_.port.BytesAvailable(); }

  bool Handshake(int& result);
  DownloadOutcome Pages();
  DownloadOutcome CommunicationError(int result, const char* line);

  Link link_;
};

// The version request with up to three recovery passes. Returns false when the
// download has ended (cancelled; the warning is shown), with `result` its last code.
bool Download::Handshake(int& result) {
  int awaited = SendGetVer(link_);
  result = ReadReply(link_, static_cast<std::uint32_t>(awaited));
  if (result == kReplyOk) {
    Log("GetVer OK");
    return true;
  }
  const LinkTimings& t = link_.timings;
  for (int retries = 3; retries != 0;) {
    --retries;
    Caption("Połączenie z ZEV - czekaj");
    Log("GetVer Error " + Num(result));
    Log("Buf " + Num(Queued()));
    if (result == kReplyCancelled) {
      Warn(kCancelledText);
      return false;
    }
    if (result == kReplyTimeout && Queued() == 0) {
      Log("GetVer Buf=0 ");
      if (WaitForBytes(link_, t.longWaitSeconds, static_cast<std::uint32_t>(awaited)) == kWaitOk) {
        Log("GetVer Wait 15s ");
        result = ReadReply(link_, static_cast<std::uint32_t>(awaited));
        Log("GetVer 15s Error " + Num(result));
      }
    } else if (result == kReplyTimeout) {
      Log("GetVer Buf>0 ");
      if (WaitForBytes(link_, t.shortWaitSeconds, static_cast<std::uint32_t>(awaited)) == kWaitOk) {
        Log("GetVer Wait 2s ");
        result = ReadReply(link_, static_cast<std::uint32_t>(awaited));
        Log("GetVer 2s Error " + Num(result));
      } else {
        Log("GetVer Komunikacja reset ");
        DrainInput(link_.port);
        awaited = SendGetVer(link_);
        result = ReadReply(link_, static_cast<std::uint32_t>(awaited));
        Log("GetVer komunikacja reset Error " + Num(result));
      }
    } else {
      DrainInput(link_.port);
      awaited = SendGetVer(link_);
      result = ReadReply(link_, static_cast<std::uint32_t>(awaited));
    }
    if (result == kReplyOk) retries = 0;
  }
  return true;
}

DownloadOutcome Download::CommunicationError(int result, const char* line) {
  Log(line + Num(result));
  // Our choice: the progress dialog closes at this ending as at the others, so that no
  // dialog is left on screen for a download that is over.
  link_.host.CloseProgress();
  Warn(kCommText);
  return DownloadOutcome::CommunicationError;
}

DownloadOutcome Download::Pages() {
  LogHeader& h = link_.image.header;
  DownloadHost& host = link_.host;
  Caption("Odbieranie danych");
  host.StartProgress(h.firstPage + h.recordCount / 9);
  // The bound is taken afresh before each page from the header's fields.
  for (std::uint32_t page = h.firstPage; page < h.firstPage + h.recordCount / 9; ++page) {
    const std::int32_t p = static_cast<std::int32_t>(page);
    int awaited = SendGetPage(link_, p);
    int result = ReadReply(link_, static_cast<std::uint32_t>(awaited));
    if (result == kReplyOk) {
      Log("Page " + Num(page) + " OK");
      UnpackPage(link_.image);
      host.StepProgress();
      host.ProcessPending();
      continue;
    }
    Log("GetPage " + Num(page) + " Error " + Num(result));
    if (result == kReplyCancelled) {
      Warn(kCancelledText);
      return DownloadOutcome::Cancelled;
    }
    if (result == kReplyTimeout) {
      WaitForBytes(link_, link_.timings.shortWaitSeconds, static_cast<std::uint32_t>(awaited));
      result = ReadReply(link_, static_cast<std::uint32_t>(awaited));
      Log("GetPage wait 2s Error" + Num(result));
      if (result != kReplyOk) {
        Log("GetPage Komunikacja reset");
        DrainInput(link_.port);
        awaited = SendGetPage(link_, p);
        result = ReadReply(link_, static_cast<std::uint32_t>(awaited));
        if (result != kReplyOk) return CommunicationError(result, "GetPage breake error");
      }
    } else {
      Log("GetPage error" + Num(result));
      DrainInput(link_.port);
      awaited = SendGetPage(link_, p);
      result = ReadReply(link_, static_cast<std::uint32_t>(awaited));
      if (result != kReplyOk) return CommunicationError(result, "GetPage breake error");
    }
    // A repeated page is stored but does not move the bar.
    Log("Page " + Num(page) + " OK");
    UnpackPage(link_.image);
  }
  Log("Koniec");
  host.CloseProgress();
  host.RefreshTable();
  host.SetCurrentRow(h.newestIndex);
  return DownloadOutcome::Done;
}

DownloadOutcome Download::Run() {
  DownloadHost& host = link_.host;
  ClearEventMemory(link_.image.memory);
  host.RefreshTable();
  host.ClearCancel();
  if (Queued() > 0) {
    // Let a reply still under way complete, then throw it away.
    WaitForBytes(link_, link_.timings.shortWaitSeconds, kVersionReplySize);
    DrainInput(link_.port);
  }
  Caption("Połączenie z ZEV");
  host.ShowProgress();

  int result = kReplyOk;
  if (!Handshake(result)) return DownloadOutcome::Cancelled;
  if (result != kReplyOk) {
    host.CloseProgress();
    Warn(kHandshakeText);
    return DownloadOutcome::HandshakeFailed;
  }

  Caption("Odbieranie parametrów rejestracji");
  result = ReadReply(link_, static_cast<std::uint32_t>(SendGetPara(link_)));
  if (result == kReplyCancelled) {
    Warn(kCancelledText);
    return DownloadOutcome::Cancelled;
  }
  if (result != kReplyOk) return CommunicationError(result, "GetParam breake error");
  Log("GetPara OK");
  return Pages();
}

}  // namespace

DownloadOutcome RunDownload(SerialPort& port, LogImage& image, DownloadHost& host,
                            const LinkTimings& timings) {
  if (port.isOpen != 1) return DownloadOutcome::NotOpen;
  RunningGuard guard;
  if (!guard.Owns()) return DownloadOutcome::AlreadyRunning;
  return Download(port, image, host, timings).Run();
}

bool DownloadRunning() { return g_running; }

}  // namespace zev
