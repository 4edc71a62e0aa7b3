#include "link/download.h"

#include <cmath>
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

// How many missing ranges a warning box lists; the log line lists them all.
constexpr std::size_t kRangesInWarning = 20;

// Log lines carry numbers as signed decimals.
std::string Num(std::int64_t v) { return std::to_string(static_cast<std::int32_t>(v)); }

std::string MoreRanges(std::size_t n) {
  return FormatText(Translate("(oraz dalsze zakresy: %1)"), {std::to_string(n)});
}

// "34 min", "1 h 5 min"; at least a minute.
std::string Duration(double seconds) {
  const long minutes = std::max(1L, std::lround(seconds / 60.0));
  if (minutes < 60) return std::to_string(minutes) + " min";
  return std::to_string(minutes / 60) + " h " + std::to_string(minutes % 60) + " min";
}

class Download {
 public:
  Download(SerialPort& port, LogImage& image, DownloadHost& host, const LinkTimings& timings)
      : link_{port, image, host, timings} {}

  DownloadResult Run();

 private:
  enum class Handshaken { Connected, Failed, Cancelled };

  void Log(const std::string& line) { link_.host.LogLine(line); }
  void Warn(const std::string& text) { link_.host.Warn(text, TranslateCStr("UWAGA")); }
  void Caption(const char* text) { link_.host.SetProgressCaption(Translate(text)); }
  std::uint32_t Queued() { return link_.port.BytesAvailable(); }
  std::uint32_t Awaited(int awaited) const { return static_cast<std::uint32_t>(awaited); }
  // Empties the input before a page is asked for, including the rest of a reply that is
  // still arriving: bytes that came after a plain drain would precede the answer.
  void DropStale() {
    DrainStaleReply(link_, std::chrono::milliseconds(link_.timings.quietMs),
                    std::chrono::milliseconds(std::int64_t{link_.timings.shortWaitSeconds} * link_.timings.msPerWaitSecond));
  }

  Handshaken Handshake();
  DownloadOutcome Pages();
  int ReadPage(std::uint32_t page, int awaited);
  void StorePage(std::uint32_t page);
  DownloadOutcome Cancelled();
  DownloadOutcome CommunicationError(int result, const char* line);
  void Count();

  Link link_;
  PageEchoCheck echo_;
  DownloadResult result_;
};

DownloadOutcome Download::Cancelled() {
  Warn(TranslateCStr(kCancelledText));
  return DownloadOutcome::Cancelled;
}

// The version request with up to three recovery passes. A cancel is a cancel in every
// step, also when it is seen by one of the recovery waits.
Download::Handshaken Download::Handshake() {
  int awaited = SendGetVer(link_);
  int result = ReadReply(link_, Awaited(awaited));
  if (result == kReplyOk) {
    Log("GetVer OK");
    return Handshaken::Connected;
  }
  const LinkTimings& t = link_.timings;
  for (int retries = 3; retries != 0;) {
    --retries;
    Caption("Połączenie z ZEV - czekaj");
    Log("GetVer Error " + Num(result));
    Log("Buf " + Num(Queued()));
    if (result == kReplyCancelled) return Handshaken::Cancelled;
    if (result == kReplyTimeout && Queued() == 0) {
      Log("GetVer Buf=0 ");
      const int wait = WaitForBytes(link_, t.longWaitSeconds, Awaited(awaited));
      if (wait == kWaitCancelled) return Handshaken::Cancelled;
      if (wait == kWaitOk) {
        Log("GetVer Wait 15s ");
        result = ReadReply(link_, Awaited(awaited));
        Log("GetVer 15s Error " + Num(result));
      }
    } else if (result == kReplyTimeout) {
      Log("GetVer Buf>0 ");
      const int wait = WaitForBytes(link_, t.shortWaitSeconds, Awaited(awaited));
      if (wait == kWaitCancelled) return Handshaken::Cancelled;
      if (wait == kWaitOk) {
        Log("GetVer Wait 2s ");
        result = ReadReply(link_, Awaited(awaited));
        Log("GetVer 2s Error " + Num(result));
      } else {
        Log("GetVer Komunikacja reset ");
        DrainInput(link_.port);
        awaited = SendGetVer(link_);
        result = ReadReply(link_, Awaited(awaited));
        Log("GetVer komunikacja reset Error " + Num(result));
      }
    } else {
      DrainInput(link_.port);
      awaited = SendGetVer(link_);
      result = ReadReply(link_, Awaited(awaited));
    }
    if (result == kReplyOk) retries = 0;
  }
  if (result == kReplyCancelled) return Handshaken::Cancelled;
  return result == kReplyOk ? Handshaken::Connected : Handshaken::Failed;
}

int Download::ReadPage(std::uint32_t page, int awaited) {
  const PageEchoCheck::Mode before = echo_.mode();
  const int result = ReadPageReply(link_, Awaited(awaited), page, echo_);
  if (before == PageEchoCheck::Mode::Unknown && echo_.mode() == PageEchoCheck::Mode::Ignored) {
    Log(FormatText(Translate("Urządzenie nie odsyła numeru strony (strona %1, w odpowiedzi %2): numery "
                             "stron nie są sprawdzane w tym odczycie"),
                   {Num(page), Num(link_.image.header.pageEcho)}));
  }
  return result;
}

void Download::StorePage(std::uint32_t page) {
  Log("Page " + Num(page) + " OK");
  UnpackPage(link_.image);
  link_.host.StepProgress();
}

DownloadOutcome Download::CommunicationError(int result, const char* line) {
  Log(line + Num(result));
  // The progress dialog closes at this ending as at the others, so that no dialog is
  // left on screen for a download that is over.
  link_.host.CloseProgress();
  Warn(TranslateCStr(kCommText));
  return DownloadOutcome::CommunicationError;
}

DownloadOutcome Download::Pages() {
  const LogHeader& h = link_.image.header;
  DownloadHost& host = link_.host;
  const std::uint32_t pages = PageCount(h.recordCount);
  const std::uint32_t firstPage = h.firstPage;
  const bool lastIsPartial = h.recordCount % kRecordsPerPage != 0;
  if (h.recordCount > kRecordSlots) {
    const std::int32_t baud = MapBaudRate(link_.port.baudRate);
    const std::string notice = FormatText(
        Translate("Liczba rekordów zgłoszona przez urządzenie: %1. Odczyt wszystkich stron (%2) potrwa około %3 "
                  "przy %4 bit/s; rekordy powyżej 4999 nie zostaną zachowane."),
        {std::to_string(h.recordCount), std::to_string(pages), Duration(LineSecondsForPages(pages, baud)),
         std::to_string(baud)});
    Log(notice);
    host.Notice(notice);
  }
  Caption("Odbieranie danych");
  host.StartProgress(pages);
  for (std::uint32_t i = 0; i < pages; ++i) {
    const std::uint32_t page = firstPage + i;
    const std::int32_t p = static_cast<std::int32_t>(page);
    // The device speaks only when asked, so whatever waits in the input now is a late
    // or repeated reply to an earlier request; read as this page's answer it would put
    // every later page one behind.
    DropStale();
    int awaited = SendGetPage(link_, p);
    int result = ReadPage(page, awaited);
    if (result == kReplyOk) {
      StorePage(page);
      host.ProcessPending();
      continue;
    }
    Log("GetPage " + Num(page) + " Error " + Num(result));
    if (result == kReplyCancelled) return Cancelled();
    if (result == kReplyTimeout) {
      if (WaitForBytes(link_, link_.timings.shortWaitSeconds, Awaited(awaited)) == kWaitCancelled) {
        return Cancelled();
      }
      result = ReadPage(page, awaited);
      Log("GetPage wait 2s Error" + Num(result));
      if (result != kReplyOk && result != kReplyCancelled) {
        Log("GetPage Komunikacja reset");
        DropStale();
        awaited = SendGetPage(link_, p);
        result = ReadPage(page, awaited);
      }
    } else {
      Log("GetPage error" + Num(result));
      DropStale();
      awaited = SendGetPage(link_, p);
      result = ReadPage(page, awaited);
    }
    if (result == kReplyCancelled) return Cancelled();
    if (result != kReplyOk) {
      if (i + 1 == pages && lastIsPartial) {
        // The partial last page is a page devices were never asked for before; one
        // that does not serve it must not cost the whole download. The count below
        // names the records it would have held.
        Log(FormatText(Translate("Ostatnia, niepełna strona %1 nie została odczytana (błąd %2)"),
                       {Num(page), Num(result)}));
        continue;
      }
      return CommunicationError(result, "GetPage breake error");
    }
    StorePage(page);
  }
  Log("Koniec");
  host.CloseProgress();
  Count();
  host.RefreshTable();
  host.SetCurrentRow(h.newestIndex);
  if (!result_.tally.Complete()) {
    const RecordTally& tally = result_.tally;
    Warn(FormatText(Translate("Odebrano %1 z %2 rekordów. Brakuje rekordów: %3"),
                    {std::to_string(tally.present), std::to_string(tally.expected),
                     FormatRanges(tally.missing, kRangesInWarning, MoreRanges)}));
  }
  return DownloadOutcome::Done;
}

// What arrived of the ring, as the last diagnostic lines.
void Download::Count() {
  result_.tally = TallyRecords(link_.image);
  const RecordTally& tally = result_.tally;
  if (!tally.missing.empty()) {
    Log(FormatText(Translate("Brakuje rekordów: %1"), {FormatRanges(tally.missing)}));
  }
  if (tally.beyondMemory > 0) {
    Log(FormatText(Translate("Rekordy urządzenia powyżej 4999, których nie można zachować: %1"),
                   {std::to_string(tally.beyondMemory)}));
  }
  Log(FormatText(Translate("%1 z %2 rekordów"), {std::to_string(tally.present), std::to_string(tally.expected)}));
}

DownloadResult Download::Run() {
  DownloadHost& host = link_.host;
  ClearEventMemory(link_.image.memory);
  host.RefreshTable();
  host.ClearCancel();
  if (Queued() > 0) {
    // Let a reply still under way complete, then throw it away.
    if (WaitForBytes(link_, link_.timings.shortWaitSeconds, kVersionReplySize) == kWaitCancelled) {
      result_.outcome = Cancelled();
      return result_;
    }
    DrainInput(link_.port);
  }
  Caption("Połączenie z ZEV");
  host.ShowProgress();

  switch (Handshake()) {
    case Handshaken::Connected: break;
    case Handshaken::Cancelled:
      result_.outcome = Cancelled();
      return result_;
    case Handshaken::Failed:
      host.CloseProgress();
      Warn(TranslateCStr(kHandshakeText));
      result_.outcome = DownloadOutcome::HandshakeFailed;
      return result_;
  }

  Caption("Odbieranie parametrów rejestracji");
  // A device that answered the version twice must not have its second answer read as
  // the parameters.
  DropStale();
  const int result = ReadReply(link_, static_cast<std::uint32_t>(SendGetPara(link_)));
  if (result == kReplyCancelled) {
    result_.outcome = Cancelled();
    return result_;
  }
  if (result != kReplyOk) {
    result_.outcome = CommunicationError(result, "GetParam breake error");
    return result_;
  }
  Log("GetPara OK");
  result_.reachedPages = true;
  result_.outcome = Pages();
  return result_;
}

}  // namespace

std::uint32_t PageCount(std::uint32_t recordCount) {
  return recordCount / kRecordsPerPage + (recordCount % kRecordsPerPage != 0 ? 1 : 0);
}

double LineSecondsForPages(std::uint32_t pages, std::int32_t baud) {
  // Ten bits a byte: the request out, the reply back.
  constexpr double kBitsPerPage = 10.0 * (kRequestSize + kPageReplySize);
  return pages * kBitsPerPage / std::max<std::int32_t>(1, baud);
}

DownloadResult RunDownload(SerialPort& port, LogImage& image, DownloadHost& host, const LinkTimings& timings) {
  DownloadResult result;
  if (port.isOpen != 1) return result;
  RunningGuard guard;
  if (!guard.Owns()) {
    result.outcome = DownloadOutcome::AlreadyRunning;
    return result;
  }
  return Download(port, image, host, timings).Run();
}

bool DownloadRunning() { return g_running; }

}  // namespace zev
