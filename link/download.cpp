#include "link/download.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "i18n/cp1250.h"
#include "link/protocol.h"
#include "link/rs232.h"

namespace zev {
namespace {

// Log lines carry numbers as signed decimals.
std::string Num(std::int64_t v) { return std::to_string(static_cast<std::int32_t>(v)); }
std::string Num(ReplyResult r) { return Num(Code(r)); }

// A diagnostic line: shown as written, in every language.
Text Line(std::string text) { return Text::Verbatim(std::move(text)); }

// "34 min", "1 h 5 min"; at least a minute.
std::string Duration(double seconds) {
  const long minutes = std::max(1L, std::lround(seconds / 60.0));
  if (minutes < 60) return std::to_string(minutes) + " min";
  return std::to_string(minutes / 60) + " h " + std::to_string(minutes % 60) + " min";
}

class Download {
 public:
  Download(SerialPort& port, LogImage& image, DownloadHost& host, const LinkTimings& timings,
           const DownloadOptions& options)
      : link_{port, image, host, timings}, options_(options) {}

  DownloadResult Run();

 private:
  enum class Handshaken { Connected, Failed, Cancelled };

  // A diagnostic line as written; a Text for the lines that follow the language.
  void Log(std::string line) { link_.host.LogLine(Line(std::move(line))); }
  void Log(const char* line) { Log(std::string(line)); }
  void Log(Text text) { link_.host.LogLine(std::move(text)); }
  void Caption(const char* key) { link_.host.SetProgressCaption(Text(key)); }
  std::uint32_t Queued() { return link_.port.BytesAvailable(); }
  // Empties the input before a request, including the rest of a reply that is still
  // arriving: bytes that came after a plain drain would precede the answer.
  void DropStale() {
    DrainStaleReply(link_, std::chrono::milliseconds(link_.timings.quietMs),
                    std::chrono::milliseconds(std::int64_t{link_.timings.shortWaitSeconds} *
                                              link_.timings.msPerWaitSecond));
  }

  ReplyResult ReadVersion(std::uint32_t awaited);
  Handshaken Handshake();
  DownloadOutcome Pages();
  ReplyResult ReadPage(std::uint32_t page, std::uint32_t awaited);
  void StorePage(std::uint32_t page);
  DownloadOutcome Cancelled();
  DownloadOutcome CommunicationError(ReplyResult result, const char* line);
  void Count();

  Link link_;
  DownloadOptions options_;
  // Whether any byte came back since the current request phase began: tells a silent
  // device from one whose replies arrive damaged.
  bool somethingCame_ = false;
  std::uint32_t pagesStored_ = 0;
  PageEchoCheck echo_;
  DownloadResult result_;
};

DownloadOutcome Download::Cancelled() { return DownloadOutcome::Cancelled; }

// A version reply; a good one names the device.
ReplyResult Download::ReadVersion(std::uint32_t awaited) {
  const ReplyResult result = ReadReply(link_, awaited);
  if (result != ReplyResult::Timeout || Queued() > 0) somethingCame_ = true;
  if (result == ReplyResult::Ok) link_.host.SetDeviceVersion(Cp1250ToUtf8(VersionBytes(link_.image.header)));
  return result;
}

// The version request with up to three recovery passes. A cancel is a cancel in every
// step, also when it is seen by one of the recovery waits.
Download::Handshaken Download::Handshake() {
  std::uint32_t awaited = SendGetVer(link_);
  ReplyResult result = ReadVersion(awaited);
  if (result == ReplyResult::Ok) {
    Log("GetVer OK");
    return Handshaken::Connected;
  }
  const LinkTimings& t = link_.timings;
  for (int retries = 3; retries != 0;) {
    --retries;
    Caption("Połączenie z ZEV - czekaj");
    Log("GetVer Error " + Num(result));
    Log("Buf " + Num(Queued()));
    if (result == ReplyResult::Cancelled) return Handshaken::Cancelled;
    if (result == ReplyResult::Timeout && Queued() == 0) {
      Log("GetVer Buf=0 ");
      const WaitResult wait = WaitForBytes(link_, t.longWaitSeconds, awaited);
      if (wait == WaitResult::Cancelled) return Handshaken::Cancelled;
      if (wait == WaitResult::Ok) {
        Log("GetVer Wait 15s ");
        result = ReadVersion(awaited);
        Log("GetVer 15s Error " + Num(result));
      }
    } else if (result == ReplyResult::Timeout) {
      Log("GetVer Buf>0 ");
      const WaitResult wait = WaitForBytes(link_, t.shortWaitSeconds, awaited);
      if (wait == WaitResult::Cancelled) return Handshaken::Cancelled;
      if (wait == WaitResult::Ok) {
        Log("GetVer Wait 2s ");
        result = ReadVersion(awaited);
        Log("GetVer 2s Error " + Num(result));
      } else {
        Log("GetVer Komunikacja reset ");
        DrainInput(link_.port);
        awaited = SendGetVer(link_);
        result = ReadVersion(awaited);
        Log("GetVer komunikacja reset Error " + Num(result));
      }
    } else {
      DrainInput(link_.port);
      awaited = SendGetVer(link_);
      result = ReadVersion(awaited);
    }
    if (result == ReplyResult::Ok) retries = 0;
  }
  if (result == ReplyResult::Cancelled) return Handshaken::Cancelled;
  return result == ReplyResult::Ok ? Handshaken::Connected : Handshaken::Failed;
}

ReplyResult Download::ReadPage(std::uint32_t page, std::uint32_t awaited) {
  const PageEchoCheck::Mode before = echo_.mode();
  const ReplyResult result = ReadPageReply(link_, awaited, page, echo_);
  if (result != ReplyResult::Timeout || Queued() > 0) somethingCame_ = true;
  if (before == PageEchoCheck::Mode::Unknown && echo_.mode() == PageEchoCheck::Mode::Ignored) {
    Log(Text("Urządzenie nie odsyła numeru strony (strona %1, w odpowiedzi %2): numery stron nie są sprawdzane "
             "w tym odczycie",
             {Num(page), Num(link_.image.header.pageEcho)}));
  }
  return result;
}

void Download::StorePage(std::uint32_t page) {
  Log("Page " + Num(page) + " OK");
  ++pagesStored_;
  UnpackPage(link_.image);
  link_.host.StepProgress();
}

DownloadOutcome Download::CommunicationError(ReplyResult result, const char* line) {
  Log(line + Num(result));
  // The progress dialog closes at this ending as at the others, so that no dialog is
  // left on screen for a download that is over.
  link_.host.CloseProgress();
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
    const Text notice("Liczba rekordów zgłoszona przez urządzenie: %1. Odczyt wszystkich stron (%2) potrwa około %3 "
                      "przy %4 bit/s; rekordy powyżej 4999 nie zostaną zachowane.",
                      {std::to_string(h.recordCount), std::to_string(pages),
                       Duration(LineSecondsForPages(pages, baud)), std::to_string(baud)});
    Log(notice);
    host.Notice(notice);
  }
  Caption("Odbieranie danych");
  host.StartProgress(pages);
  for (std::uint32_t i = 0; i < pages; ++i) {
    const std::uint32_t page = firstPage + i;
    // The device speaks only when asked, so whatever waits in the input now is a late
    // or repeated reply to an earlier request; read as this page's answer it would put
    // every later page one behind.
    DropStale();
    somethingCame_ = false;
    std::uint32_t awaited = SendGetPage(link_, page);
    ReplyResult result = ReadPage(page, awaited);
    if (result == ReplyResult::Ok) {
      StorePage(page);
      continue;
    }
    Log("GetPage " + Num(page) + " Error " + Num(result));
    if (result == ReplyResult::Cancelled) return Cancelled();
    if (result == ReplyResult::Timeout) {
      if (WaitForBytes(link_, link_.timings.shortWaitSeconds, awaited) == WaitResult::Cancelled) return Cancelled();
      result = ReadPage(page, awaited);
      Log("GetPage wait 2s Error" + Num(result));
      if (result != ReplyResult::Ok && result != ReplyResult::Cancelled) {
        Log("GetPage Komunikacja reset");
        DropStale();
        awaited = SendGetPage(link_, page);
        result = ReadPage(page, awaited);
      }
    } else {
      Log("GetPage error" + Num(result));
      DropStale();
      awaited = SendGetPage(link_, page);
      result = ReadPage(page, awaited);
    }
    if (result == ReplyResult::Cancelled) return Cancelled();
    if (result != ReplyResult::Ok) {
      if (i + 1 == pages && lastIsPartial) {
        // The partial last page is a page devices were never asked for before; one
        // that does not serve it must not cost the whole download. The count below
        // names the records it would have held.
        Log(Text("Ostatnia, niepełna strona %1 nie została odczytana (błąd %2)", {Num(page), Num(result)}));
        continue;
      }
      result_.endedIn = DownloadPhase::Pages;
      result_.cause = pagesStored_ > 0 ? FailureCause::PageKeptFailing
                      : somethingCame_ ? FailureCause::DamagedReplies
                                       : FailureCause::NoAnswer;
      result_.failedPage = page;
      result_.failedRecords = std::pair{9 * i + 1, std::min<std::uint32_t>(9 * i + 9, h.recordCount)};
      return CommunicationError(result, "GetPage breake error");
    }
    StorePage(page);
  }
  Log("Koniec");
  host.CloseProgress();
  Count();
  host.RefreshTable(link_.image);
  // The newest record is the first row of the table.
  if (h.recordCount > 0) host.SetCurrentRow(1);
  return DownloadOutcome::Done;
}

// What arrived of the ring, as the last diagnostic lines.
void Download::Count() {
  result_.tally = TallyRecords(link_.image);
  const RecordTally& tally = result_.tally;
  if (!tally.missing.empty()) Log(Text("Brakuje rekordów: %1", {FormatRanges(tally.missing)}));
  if (tally.beyondMemory > 0) {
    Log(Text("Rekordy urządzenia powyżej 4999, których nie można zachować: %1", {std::to_string(tally.beyondMemory)}));
  }
  Log(Text("%1 z %2 rekordów", {std::to_string(tally.present), std::to_string(tally.expected)}));
}

DownloadResult Download::Run() {
  DownloadHost& host = link_.host;
  ClearEventMemory(link_.image.memory);
  host.RefreshTable(link_.image);
  if (Queued() > 0) {
    // Let a reply still under way complete, then throw it away.
    if (WaitForBytes(link_, link_.timings.shortWaitSeconds, kVersionReplySize) == WaitResult::Cancelled) {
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
      result_.cause = somethingCame_ ? FailureCause::DamagedReplies : FailureCause::NoAnswer;
      result_.outcome = DownloadOutcome::HandshakeFailed;
      return result_;
  }

  Caption("Odbieranie parametrów rejestracji");
  // A device that answered the version twice must not have its second answer read as
  // the parameters.
  DropStale();
  const ReplyResult result = ReadReply(link_, SendGetPara(link_));
  if (result == ReplyResult::Cancelled) {
    result_.outcome = Cancelled();
    return result_;
  }
  if (result != ReplyResult::Ok) {
    result_.endedIn = DownloadPhase::Parameters;
    result_.cause = result == ReplyResult::Timeout && Queued() == 0 ? FailureCause::NoAnswer
                                                                     : FailureCause::DamagedReplies;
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

DownloadResult RunDownload(SerialPort& port, LogImage& image, DownloadHost& host, const LinkTimings& timings,
                           const DownloadOptions& options) {
  if (port.isOpen != 1) return {};
  return Download(port, image, host, timings, options).Run();
}

std::vector<std::uint32_t> NewestFirstPageOrder(std::uint32_t recordCount, std::uint32_t newestIndex) {
  const std::uint32_t pages = PageCount(recordCount);
  std::vector<std::uint32_t> order;
  order.reserve(pages);
  if (newestIndex == 0 || newestIndex > recordCount) {
    for (std::uint32_t j = 0; j < pages; ++j) order.push_back(j);
    return order;
  }
  // Only records up to 4999 can be kept; the pages that hold any of them are the ring
  // as far as the newest-first order goes.
  const std::uint32_t keepable = std::min(pages, PageCount(std::min(recordCount, kRecordSlots - 1)));
  const std::uint32_t newestPage = (newestIndex - 1) / kRecordsPerPage;
  if (newestPage >= keepable) {
    // The newest record lies beyond what the memory keeps: the keepable pages come
    // first, from the last of them back, as the ones nearest the newest record.
    for (std::uint32_t j = keepable; j-- > 0;) order.push_back(j);
  } else {
    for (std::uint32_t j = newestPage + 1; j-- > 0;) order.push_back(j);
    for (std::uint32_t j = keepable; j-- > newestPage + 1;) order.push_back(j);
  }
  for (std::uint32_t j = keepable; j < pages; ++j) order.push_back(j);
  return order;
}

bool ReplyFitsItsLimit(std::int32_t baud, const LinkTimings& timings) {
  // 10 bits / baud s per byte <= replyMsPerByteX100 / 100000 s per byte.
  return baud > 0 && std::int64_t{baud} * timings.replyMsPerByteX100 >= std::int64_t{10} * 100'000;
}

}  // namespace zev
