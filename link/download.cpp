#include "link/download.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "i18n/cp1250.h"
#include "link/protocol.h"
#include "link/rs232.h"

namespace zev {
namespace {

using Clock = std::chrono::steady_clock;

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

// The page number a request carries for page index `j`: the wire has 16 bits for it,
// and so has the device's own count of pages, which therefore wraps past 65535.
std::uint32_t PageNumber(std::uint32_t firstPage, std::uint32_t j) { return (firstPage + j) & 0xFFFF; }

// The records page index `j` holds in the layout the download expects (nine a page
// from the first page on), the last page ending with the ring.
std::pair<std::uint32_t, std::uint32_t> RecordsOfPage(std::uint32_t j, std::uint32_t recordCount) {
  const std::uint64_t first = std::uint64_t{kRecordsPerPage} * j + 1;
  const std::uint64_t last = std::min<std::uint64_t>(first + kRecordsPerPage - 1, recordCount);
  return {static_cast<std::uint32_t>(first), static_cast<std::uint32_t>(last)};
}

// The numbers the marked records of a page carry, for a log line; "-" for none.
std::string MarkedNumbers(const std::array<std::uint8_t, kPageBufferSize>& page) {
  std::string numbers;
  for (std::size_t k = 0; k < kRecordsPerPage; ++k) {
    const WireRecord r = PageRecord(page, k);
    if (!r.marked) continue;
    if (!numbers.empty()) numbers += ", ";
    numbers += std::to_string(r.index);
  }
  return numbers.empty() ? std::string("-") : numbers;
}

std::uint32_t PageOfRecord(std::uint32_t record) { return (record - 1) / kRecordsPerPage; }

// How the download goes through the pages, and what it has learnt of the device's
// layout on the way.
enum class Layout {
  Unchecked,  // newest first, no page stored yet: the layout is still an assumption
  Learned,    // the first page stored carried exactly the records the layout predicts
  Unknown,    // rising order: the layout is not relied on
};

class Download {
 public:
  Download(SerialPort& port, LogImage& image, DownloadHost& host, const LinkTimings& timings,
           const DownloadOptions& options)
      : link_{port, host, timings}, image_(image), options_(options) {}

  DownloadResult Run();

 private:
  enum class Handshaken { Connected, Failed, Cancelled, Vanished };

  // A diagnostic line as written; a Text for the lines that follow the language.
  void Log(std::string line) { link_.host.LogLine(Line(std::move(line))); }
  void Log(const char* line) { Log(std::string(line)); }
  void Log(Text text) { link_.host.LogLine(std::move(text)); }
  void SetPhase(DownloadPhase phase) {
    phase_ = phase;
    link_.host.PhaseChanged(phase);
  }
  std::uint32_t Queued() { return link_.port.BytesAvailable(); }
  // Empties the input before a request, including the rest of a reply that is still
  // arriving: bytes that came after a plain drain would precede the answer.
  void DropStale() {
    DrainStaleReply(link_, std::chrono::milliseconds(link_.timings.quietMs),
                    std::chrono::milliseconds(std::int64_t{link_.timings.shortWaitSeconds} *
                                              link_.timings.msPerWaitSecond));
  }

  ReplyResult Receive(std::uint32_t awaited);
  ReplyResult ReadVersion(std::uint32_t awaited);
  void ReportHandshakeDeadline(int passesLeft);
  Handshaken Handshake();
  Handshaken HandshakePasses(ReplyResult result, std::uint32_t awaited);
  DownloadOutcome Pages();
  DownloadOutcome AllPages();
  std::optional<IncrementalFallback> NewPagesOnly(const IncrementalPlan* plan, std::optional<DownloadOutcome>& ended);
  bool PageMoved(std::uint32_t index, const std::array<std::uint8_t, kPageBufferSize>& data);
  void LayCarried(const IncrementalPlan& plan, const std::vector<bool>& pagesRead);
  ReplyResult ReadPage(std::uint32_t page, std::uint32_t awaited);
  ReplyResult FetchPage(std::uint32_t page);
  void StorePage(std::uint32_t page, std::uint32_t index, const std::array<std::uint8_t, kPageBufferSize>& data);
  bool LayoutHolds(std::uint32_t index) const;
  void ReportPages();
  DownloadOutcome Cancelled();
  DownloadOutcome Vanished();
  DownloadOutcome CommunicationError(ReplyResult result, const char* line);
  void Count();

  Link link_;
  LogImage& image_;
  // The last reply read; whatever of it was read in full is kept in the header.
  Reply reply_;
  DownloadOptions options_;
  PageEchoCheck echo_;
  // The page echo is doubted once: a first page reply with another number is asked
  // again before the download decides that the device does not echo.
  bool echoAskedAgain_ = false;
  DownloadResult result_;
  DownloadPhase phase_ = DownloadPhase::Connecting;
  // Whether any byte came back since the current request began: tells a silent device
  // from one whose replies arrive damaged.
  bool somethingCame_ = false;
  // The pages.
  Layout layout_ = Layout::Unknown;
  std::uint32_t pagesStored_ = 0;
  std::uint32_t pagesDone_ = 0;
  // The pages this download will ask, as the progress reports it.
  std::uint32_t pagesTotal_ = 0;
  Clock::time_point pagesStart_{};
  std::uint32_t recordsHeld_ = 0;
  // For each slot, 1 + the index of the page that stored its record in this download;
  // 0: none yet.
  std::vector<std::uint32_t> storedFrom_ = std::vector<std::uint32_t>(kRecordSlots, 0);
};

DownloadOutcome Download::Cancelled() {
  result_.endedIn = phase_;
  return DownloadOutcome::Cancelled;
}

// The port went away: nothing more can come, so the download ends at once, whatever
// it was waiting for.
DownloadOutcome Download::Vanished() {
  Log(Text("Port zniknął (%1): odczyt przerwany", {link_.port.VanishedReason()}));
  result_.endedIn = phase_;
  result_.cause = FailureCause::PortVanished;
  return DownloadOutcome::PortVanished;
}

// One reply; whatever of it was read in full goes into the header, sound or not.
ReplyResult Download::Receive(std::uint32_t awaited) {
  const ReplyResult result = ReadReply(link_, awaited, reply_);
  KeepReply(reply_, image_.header);
  return result;
}

// A version reply; a good one names the device.
ReplyResult Download::ReadVersion(std::uint32_t awaited) {
  const ReplyResult result = Receive(awaited);
  if (result != ReplyResult::Timeout || Queued() > 0) somethingCame_ = true;
  if (result == ReplyResult::Ok) link_.host.VersionReceived(Cp1250ToUtf8(VersionBytes(image_.header)));
  return result;
}

// The latest moment the handshake can end with `passesLeft` recovery passes to go: each
// can take the long wait, a reply's longest limit and the request's own time on the
// line. Reported afresh as each pass begins, so that the moment never moves later.
void Download::ReportHandshakeDeadline(int passesLeft) {
  const LinkTimings& t = link_.timings;
  const std::int32_t baud = std::max<std::int32_t>(1, MapBaudRate(link_.port.BaudRate()));
  const auto pass = std::chrono::milliseconds(std::int64_t{t.longWaitSeconds} * t.msPerWaitSecond +
                                              ReplyLimitMs(kPageReplySize, t) +
                                              (std::int64_t{10} * kRequestSize * 1000 + baud - 1) / baud);
  link_.host.HandshakeDeadline(Clock::now() + passesLeft * pass);
}

// The version request with up to three recovery passes. A cancel is a cancel in every
// step, also when it is seen by one of the recovery waits; a vanished port ends it at
// once.
Download::Handshaken Download::Handshake() {
  SetPhase(DownloadPhase::Connecting);
  const std::uint32_t awaited = SendGetVer(link_);
  const ReplyResult result = ReadVersion(awaited);
  if (result == ReplyResult::Ok) {
    Log("GetVer OK");
    return Handshaken::Connected;
  }
  if (result == ReplyResult::Vanished) return Handshaken::Vanished;
  SetPhase(DownloadPhase::HandshakeRecovery);
  const Handshaken outcome = HandshakePasses(result, awaited);
  link_.host.HandshakeDeadline(std::nullopt);
  return outcome;
}

Download::Handshaken Download::HandshakePasses(ReplyResult result, std::uint32_t awaited) {
  const LinkTimings& t = link_.timings;
  for (int retries = 3; retries != 0;) {
    ReportHandshakeDeadline(retries);
    --retries;
    Log("GetVer Error " + Num(result));
    Log("Buf " + Num(Queued()));
    if (result == ReplyResult::Cancelled) return Handshaken::Cancelled;
    if (result == ReplyResult::Timeout && Queued() == 0) {
      Log("GetVer Buf=0 ");
      const WaitResult wait = WaitForBytes(link_, t.longWaitSeconds, awaited);
      if (wait == WaitResult::Cancelled) return Handshaken::Cancelled;
      if (wait == WaitResult::Vanished) return Handshaken::Vanished;
      if (wait == WaitResult::Ok) {
        Log("GetVer Wait 15s ");
        result = ReadVersion(awaited);
        if (result == ReplyResult::Vanished) return Handshaken::Vanished;
        Log("GetVer 15s Error " + Num(result));
      }
    } else if (result == ReplyResult::Timeout) {
      Log("GetVer Buf>0 ");
      const WaitResult wait = WaitForBytes(link_, t.shortWaitSeconds, awaited);
      if (wait == WaitResult::Cancelled) return Handshaken::Cancelled;
      if (wait == WaitResult::Vanished) return Handshaken::Vanished;
      if (wait == WaitResult::Ok) {
        Log("GetVer Wait 2s ");
        result = ReadVersion(awaited);
        if (result == ReplyResult::Vanished) return Handshaken::Vanished;
        Log("GetVer 2s Error " + Num(result));
      } else {
        Log("GetVer Komunikacja reset ");
        DrainInput(link_.port);
        awaited = SendGetVer(link_);
        result = ReadVersion(awaited);
        if (result == ReplyResult::Vanished) return Handshaken::Vanished;
        Log("GetVer komunikacja reset Error " + Num(result));
      }
    } else {
      DrainInput(link_.port);
      awaited = SendGetVer(link_);
      result = ReadVersion(awaited);
      if (result == ReplyResult::Vanished) return Handshaken::Vanished;
    }
    if (result == ReplyResult::Ok) retries = 0;
  }
  if (result == ReplyResult::Cancelled) return Handshaken::Cancelled;
  return result == ReplyResult::Ok ? Handshaken::Connected : Handshaken::Failed;
}

// One page reply, read against the echo check. While the device has not yet shown
// whether it echoes page numbers, a sound reply that carries another number than the
// one asked may be a late answer to something else: the page is asked once more, and
// that answer decides.
ReplyResult Download::ReadPage(std::uint32_t page, std::uint32_t awaited) {
  const PageEchoCheck::Mode before = echo_.mode();
  ReplyResult result = ReplyResult::Ok;
  if (before == PageEchoCheck::Mode::Unknown) {
    result = Receive(awaited);
    if (result == ReplyResult::Ok && image_.header.pageEcho != page && !echoAskedAgain_) {
      echoAskedAgain_ = true;
      DropStale();
      result = Receive(SendGetPage(link_, page));
    }
    if (result == ReplyResult::Ok) echo_.Accepts(page, image_.header.pageEcho);
  } else {
    result = ReadPageReply(link_, awaited, page, echo_, reply_);
    KeepReply(reply_, image_.header);
  }
  if (result != ReplyResult::Timeout || Queued() > 0) somethingCame_ = true;
  if (before == PageEchoCheck::Mode::Unknown && echo_.mode() == PageEchoCheck::Mode::Ignored) {
    Log(Text("Urządzenie nie odsyła numeru strony (strona %1, w odpowiedzi %2): numery stron nie są sprawdzane "
             "w tym odczycie",
             {Num(page), Num(image_.header.pageEcho)}));
  }
  return result;
}

// A page with its one recovery: Ok once it is in pageBuffer, otherwise the last
// attempt's result. The diagnostic lines are the protocol's.
ReplyResult Download::FetchPage(std::uint32_t page) {
  // The device speaks only when asked, so whatever waits in the input now is a late
  // or repeated reply to an earlier request; read as this page's answer it would put
  // every later page one behind.
  DropStale();
  somethingCame_ = false;
  std::uint32_t awaited = SendGetPage(link_, page);
  ReplyResult result = ReadPage(page, awaited);
  if (result == ReplyResult::Ok || result == ReplyResult::Vanished) return result;
  Log("GetPage " + Num(page) + " Error " + Num(result));
  if (result == ReplyResult::Cancelled) return result;
  if (result == ReplyResult::Timeout) {
    const WaitResult wait = WaitForBytes(link_, link_.timings.shortWaitSeconds, awaited);
    if (wait == WaitResult::Cancelled) return ReplyResult::Cancelled;
    if (wait == WaitResult::Vanished) return ReplyResult::Vanished;
    result = ReadPage(page, awaited);
    if (result == ReplyResult::Vanished) return result;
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
  return result;
}

// Whether page index `index`, just read, carries exactly the records the layout puts
// there: each marked record the number 9 * index + its place + 1, and at least one
// marked record.
bool Download::LayoutHolds(std::uint32_t index) const {
  std::uint32_t marked = 0;
  for (std::size_t k = 0; k < kRecordsPerPage; ++k) {
    const WireRecord r = PageRecord(image_.header.pageBuffer, k);
    if (!r.marked) continue;
    if (r.index != kRecordsPerPage * index + k + 1) return false;
    ++marked;
  }
  return marked > 0;
}

// Stores the records of page index `index` (page number `page`), whose data are `data`
// (pageBuffer, or a page kept aside while the records to compare were checked).
// Two different records with one number are never silent: while the layout is learned
// the record from the page that owns the number stays, otherwise the later one is
// stored; either way the conflict is logged and kept in the result.
void Download::StorePage(std::uint32_t page, std::uint32_t index,
                         const std::array<std::uint8_t, kPageBufferSize>& data) {
  Log("Page " + Num(page) + " OK");
  ++pagesStored_;
  LogImage& image = image_;
  const std::uint32_t firstPage = image.header.firstPage;
  for (std::size_t k = 0; k < kRecordsPerPage; ++k) {
    const WireRecord r = PageRecord(data, k);
    if (!r.marked || r.index >= kRecordSlots) continue;
    std::uint32_t& from = storedFrom_[r.index];
    bool store = true;
    if (from != 0 && image.memory[r.index] != r.record) {
      const std::uint32_t earlier = from - 1;
      result_.conflicts.push_back({r.index, PageNumber(firstPage, earlier), page});
      Log(Text("Rekord %1: dwie różne wersje (strona %2 i strona %3)",
               {std::to_string(r.index), Num(PageNumber(firstPage, earlier)), Num(page)}));
      const std::uint32_t owner = (r.index - 1) / kRecordsPerPage;
      if (layout_ == Layout::Learned && earlier == owner && index != owner) store = false;
    }
    if (!store) continue;
    if (image.memory[r.index].marker != kRecordMarker && r.index >= 1) ++recordsHeld_;
    image.memory[r.index] = r.record;
    from = index + 1;
  }
}

void Download::ReportPages() {
  const LogHeader& h = image_.header;
  PageProgress progress;
  progress.pagesDone = pagesDone_;
  progress.pagesStored = pagesStored_;
  progress.pagesTotal = pagesTotal_;
  progress.recordsSoFar = recordsHeld_;
  progress.recordsExpected = std::min(h.recordCount, kRecordSlots - 1);
  if (pagesDone_ > 0 && pagesDone_ < progress.pagesTotal) {
    const double perPage = std::chrono::duration<double>(Clock::now() - pagesStart_).count() / pagesDone_;
    progress.remaining = std::chrono::seconds(std::lround(perPage * (progress.pagesTotal - pagesDone_)));
  } else if (pagesDone_ > 0) {
    progress.remaining = std::chrono::seconds(0);
  }
  link_.host.PagesProgressed(progress);
}

DownloadOutcome Download::CommunicationError(ReplyResult result, const char* line) {
  Log(line + Num(result));
  result_.endedIn = phase_;
  return DownloadOutcome::CommunicationError;
}

// The pages: only the new ones when asked and the last download allows, otherwise (or
// when that turns out impossible) the whole ring.
DownloadOutcome Download::Pages() {
  if (!options_.onlyNew) return AllPages();
  result_.incremental.asked = true;
  const std::shared_ptr<const IncrementalPlan> plan = link_.host.IncrementalPlanFor(image_.header);
  // The host may have waited for the user to choose a device.
  if (link_.host.CancelRequested()) return Cancelled();
  SetPhase(DownloadPhase::Pages);
  pagesStart_ = Clock::now();
  std::optional<DownloadOutcome> ended;
  const std::optional<IncrementalFallback> reason = NewPagesOnly(plan.get(), ended);
  if (ended) return *ended;
  result_.incremental.fallback = reason;
  result_.incremental.used = false;
  Log(IncrementalFallbackText(*reason));
  // What was stored of the pages read so far is dropped; the whole ring starts from an
  // empty memory as any download does.
  ClearEventMemory(image_.memory);
  std::fill(storedFrom_.begin(), storedFrom_.end(), 0);
  result_.conflicts.clear();
  recordsHeld_ = 0;
  pagesStored_ = 0;
  return AllPages();
}

// Whether page index `index` carries marked records none of which has a number of that
// page: the device lays its pages out otherwise, and nothing the plan assumed of where
// records are holds. A page with some records of its own and one of another number is
// no other layout: that record is a stray, and the conflict rules deal with it.
bool Download::PageMoved(std::uint32_t index, const std::array<std::uint8_t, kPageBufferSize>& data) {
  std::uint32_t marked = 0;
  for (std::size_t k = 0; k < kRecordsPerPage; ++k) {
    const WireRecord r = PageRecord(data, k);
    if (!r.marked) continue;
    if (r.index >= 1 && PageOfRecord(r.index) == index) return false;
    ++marked;
  }
  if (marked == 0) return false;
  const auto [first, last] = RecordsOfPage(index, image_.header.recordCount);
  Log(Text("Układ stron urządzenia jest inny (strona %1 niesie rekordy %2 zamiast %3–%4)",
           {Num(PageNumber(image_.header.firstPage, index)), MarkedNumbers(data), std::to_string(first),
            std::to_string(last)}));
  return true;
}

// Lays the plan's carried records into the places no page read now filled. A record a
// page of another number brought into such a place is a stray: the carried record, which
// its own page brought in the last download, stays, and the two versions are a conflict
// as they are in a download of the whole ring.
void Download::LayCarried(const IncrementalPlan& plan, const std::vector<bool>& pagesRead) {
  IncrementalReport& report = result_.incremental;
  const std::uint32_t firstPage = image_.header.firstPage;
  std::vector<std::uint32_t> carried;
  for (const auto& [r, record] : plan.carried) {
    const std::uint32_t owner = PageOfRecord(r);
    if (owner < pagesRead.size() && pagesRead[owner]) continue;
    if (storedFrom_[r] != 0) {
      if (image_.memory[r] != record) {
        const std::uint32_t strayPage = PageNumber(firstPage, storedFrom_[r] - 1);
        result_.conflicts.push_back({r, PageNumber(firstPage, owner), strayPage});
        Log(Text("Rekord %1: dwie różne wersje (strona %2 i strona %3)",
                 {std::to_string(r), Num(PageNumber(firstPage, owner)), Num(strayPage)}));
      }
    } else {
      ++recordsHeld_;
    }
    image_.memory[r] = record;
    carried.push_back(r);
  }
  report.recordsCarried = static_cast<std::uint32_t>(carried.size());
  report.carriedRanges = RangesOf(carried);
  std::uint32_t held = 0;
  for (std::uint32_t r = 1; r < kRecordSlots; ++r) held += image_.memory[r].marker == kRecordMarker ? 1 : 0;
  report.recordsRead = held - report.recordsCarried;
}

// Reads the pages holding the nine records up to the prior's newest and the old page of
// this visit, and compares them; when all agree, reads the pages of the new records and
// of the records the prior lacks and lays the carried records over them. Returns why the
// whole ring must be read instead, or nothing with `ended` set once the download has
// ended here (done, cancelled, failed).
std::optional<IncrementalFallback> Download::NewPagesOnly(const IncrementalPlan* planned,
                                                          std::optional<DownloadOutcome>& ended) {
  if (planned == nullptr) return IncrementalFallback::NoCandidate;
  const IncrementalPlan& plan = *planned;
  if (plan.fallback) return plan.fallback;
  IncrementalReport& report = result_.incremental;
  report.newRecords = plan.newRecords;
  report.carriedFromUuid = plan.carriedFromUuid;
  report.carriedFromDate = plan.carriedFromDate;
  const LogHeader& h = image_.header;
  const std::uint32_t count = h.recordCount;
  const std::uint32_t firstPage = h.firstPage;
  const std::uint32_t pages = PageCount(count);
  pagesTotal_ = plan.PagesToRead();
  Log(Text("Odczyt tylko nowych rekordów: nowe rekordy: %1, strony do odczytu: %2",
           {std::to_string(plan.newRecords), std::to_string(pagesTotal_)}));
  ReportPages();

  // The pages compared are kept aside: their records are stored only once every
  // comparison agrees, and pageBuffer goes on holding the last reply read.
  std::vector<std::pair<std::uint32_t, std::array<std::uint8_t, kPageBufferSize>>> compared;
  std::vector<std::uint32_t> toCompare = plan.verification;
  if (plan.oldPage) toCompare.push_back(*plan.oldPage);
  for (std::uint32_t j : toCompare) {
    const bool isOldPage = plan.oldPage && j == *plan.oldPage;
    const std::uint32_t page = PageNumber(firstPage, j);
    const ReplyResult result = FetchPage(page);
    if (result == ReplyResult::Cancelled) {
      ended = Cancelled();
      return std::nullopt;
    }
    if (result == ReplyResult::Vanished) {
      ended = Vanished();
      return std::nullopt;
    }
    ++pagesDone_;
    if (isOldPage) {
      ++report.oldPages;
    } else {
      ++report.verificationPages;
    }
    ReportPages();
    // The whole ring is read after this: it has its own ways with a page that fails
    // (the partial last page left out, rising order for a device that serves no other),
    // and a failed compare says nothing about the records.
    if (result != ReplyResult::Ok) return IncrementalFallback::VerificationFailed;
    if (PageMoved(j, h.pageBuffer)) return IncrementalFallback::OtherLayout;
    const std::vector<RecordToCompare>& records = isOldPage ? plan.oldPageRecords : plan.nine;
    for (const RecordToCompare& c : records) {
      if (PageOfRecord(c.record) != j) continue;
      const WireRecord w = PageRecord(h.pageBuffer, (c.record - 1) % kRecordsPerPage);
      if (!w.marked || w.index != c.record || w.record != c.expected) {
        Log(Text("Rekord %1 różni się od zapisanego w ostatnim odczycie", {std::to_string(c.record)}));
        return isOldPage ? IncrementalFallback::OldPageChanged : IncrementalFallback::VerificationChanged;
      }
    }
    compared.emplace_back(j, h.pageBuffer);
  }

  // All agree: the device is the prior's, and its records older than the new ones are
  // the prior's. The prior's records in the places of new ones were overwritten since:
  // the plan does not carry them, so that a page of new records that never comes shows
  // as missing, never as an old record in a new one's place.
  report.used = true;
  report.newPages = static_cast<std::uint32_t>(plan.newPages.size());
  report.holePages = static_cast<std::uint32_t>(plan.holePages.size());
  result_.order = PageOrder::NewestFirst;
  layout_ = Layout::Learned;
  std::vector<bool> pagesRead(pages, false);
  for (const auto& [j, data] : compared) {
    StorePage(PageNumber(firstPage, j), j, data);
    pagesRead[j] = true;
  }
  ReportPages();

  // Whatever the ending from here, the image holds the carried records beside what
  // was read.
  std::vector<std::uint32_t> rest = plan.newPages;
  rest.insert(rest.end(), plan.holePages.begin(), plan.holePages.end());
  for (std::uint32_t j : rest) {
    const std::uint32_t page = PageNumber(firstPage, j);
    const ReplyResult result = FetchPage(page);
    if (result == ReplyResult::Cancelled) {
      LayCarried(plan, pagesRead);
      ended = Cancelled();
      return std::nullopt;
    }
    if (result == ReplyResult::Vanished) {
      LayCarried(plan, pagesRead);
      ended = Vanished();
      return std::nullopt;
    }
    if (result == ReplyResult::Ok) {
      // A device whose other pages lie elsewhere may still agree on the pages compared
      // (a page its layout leaves in place): the plan's pages are not its pages.
      if (PageMoved(j, h.pageBuffer)) {
        ++pagesDone_;
        return IncrementalFallback::OtherLayout;
      }
      StorePage(page, j, h.pageBuffer);
      pagesRead[j] = true;
      ++pagesDone_;
      ReportPages();
      continue;
    }
    if (j + 1 == pages && count % kRecordsPerPage != 0) {
      // As in the whole ring: a device that does not serve its partial last page.
      Log(Text("Ostatnia, niepełna strona %1 nie została odczytana (błąd %2)", {Num(page), Num(result)}));
      ++pagesDone_;
      ReportPages();
      continue;
    }
    LayCarried(plan, pagesRead);
    result_.cause = FailureCause::PageKeptFailing;
    result_.failedPage = page;
    result_.failedRecords = RecordsOfPage(j, count);
    ended = CommunicationError(result, "GetPage breake error");
    return std::nullopt;
  }
  LayCarried(plan, pagesRead);
  ReportPages();
  Log("Koniec");
  Count();
  Log(Text("%1 odczytanych, %2 przeniesionych z odczytu z %3",
           {std::to_string(report.recordsRead), std::to_string(report.recordsCarried), report.carriedFromDate}));
  ended = DownloadOutcome::Done;
  return std::nullopt;
}

DownloadOutcome Download::AllPages() {
  const LogHeader& h = image_.header;
  DownloadHost& host = link_.host;
  const std::uint32_t recordCount = h.recordCount;
  const std::uint32_t newest = h.newestIndex;
  const std::uint32_t firstPage = h.firstPage;
  const std::uint32_t pages = PageCount(recordCount);
  const bool lastIsPartial = recordCount % kRecordsPerPage != 0;
  if (recordCount > kRecordSlots) {
    OversizedRing ring;
    ring.recordCount = recordCount;
    ring.pages = pages;
    ring.baud = MapBaudRate(link_.port.BaudRate());
    ring.lineSeconds = LineSecondsForPages(pages, ring.baud);
    Log(OversizedRingText(ring));
    host.RingBeyondMemory(ring);
  }
  if (phase_ != DownloadPhase::Pages) {
    SetPhase(DownloadPhase::Pages);
    pagesStart_ = Clock::now();
  }
  // After pages read to compare, the whole ring follows them in the same count.
  pagesTotal_ = pagesDone_ + pages;

  // Newest first, so that a download cut short holds the newest records; the layout
  // that order relies on is checked on the first page stored.
  std::deque<std::uint32_t> queue;
  auto risingFrom = [&](const std::vector<bool>& finished) {
    queue.clear();
    for (std::uint32_t j = 0; j < pages; ++j) {
      if (!finished[j]) queue.push_back(j);
    }
    layout_ = Layout::Unknown;
    result_.order = PageOrder::Rising;
  };
  std::vector<bool> finished(pages, false);
  if (options_.oldestFirst || pages == 0) {
    risingFrom(finished);
  } else if (newest == 0 || newest > recordCount) {
    Log(Text("Najnowszy rekord %1 jest poza zakresem 1–%2: strony w kolejności rosnącej",
             {std::to_string(newest), std::to_string(recordCount)}));
    risingFrom(finished);
  } else {
    const std::vector<std::uint32_t> order = NewestFirstPageOrder(recordCount, newest);
    queue.assign(order.begin(), order.end());
    layout_ = Layout::Unchecked;
    result_.order = PageOrder::NewestFirst;
  }

  ReportPages();
  while (!queue.empty()) {
    const std::uint32_t j = queue.front();
    queue.pop_front();
    const std::uint32_t page = PageNumber(firstPage, j);
    const ReplyResult result = FetchPage(page);
    if (result == ReplyResult::Cancelled) return Cancelled();
    if (result == ReplyResult::Vanished) return Vanished();
    if (result == ReplyResult::Ok) {
      finished[j] = true;
      if (layout_ == Layout::Unchecked) {
        if (LayoutHolds(j)) {
          layout_ = Layout::Learned;
        } else {
          const auto [first, last] = RecordsOfPage(j, recordCount);
          Log(Text("Układ stron urządzenia jest inny (strona %1 niesie rekordy %2 zamiast %3–%4): pozostałe strony w "
                   "kolejności rosnącej",
                   {Num(page), MarkedNumbers(image_.header.pageBuffer), std::to_string(first),
                    std::to_string(last)}));
          risingFrom(finished);
        }
      }
      StorePage(page, j, image_.header.pageBuffer);
      ++pagesDone_;
      ReportPages();
      continue;
    }
    if (j + 1 == pages && lastIsPartial) {
      // The partial last page is a page devices were never asked for before; one
      // that does not serve it must not cost the whole download. The count below
      // names the records it would have held.
      Log(Text("Ostatnia, niepełna strona %1 nie została odczytana (błąd %2)", {Num(page), Num(result)}));
      finished[j] = true;
      ++pagesDone_;
      ReportPages();
      continue;
    }
    if (layout_ == Layout::Unchecked && j != 0) {
      // Nothing of the newest-first order has worked yet: perhaps the device serves
      // pages only in the order it always was asked in.
      Log(Text("Strona %1 nie została odczytana: pozostałe strony w kolejności rosnącej", {Num(page)}));
      risingFrom(finished);
      continue;
    }
    result_.cause = pagesStored_ > 0  ? FailureCause::PageKeptFailing
                    : somethingCame_ ? FailureCause::DamagedReplies
                                     : FailureCause::NoAnswer;
    result_.failedPage = page;
    result_.failedRecords = RecordsOfPage(j, recordCount);
    return CommunicationError(result, "GetPage breake error");
  }
  Log("Koniec");
  Count();
  return DownloadOutcome::Done;
}

// What arrived of the ring, as the last diagnostic lines.
void Download::Count() {
  result_.tally = TallyRecords(image_);
  const RecordTally& tally = result_.tally;
  if (!tally.missing.empty()) Log(Text("Brakuje rekordów: %1", {FormatRanges(tally.missing)}));
  if (tally.beyondMemory > 0) {
    Log(Text("Rekordy urządzenia powyżej 4999, których nie można zachować: %1", {std::to_string(tally.beyondMemory)}));
  }
  Log(Text("%1 z %2 rekordów", {std::to_string(tally.present), std::to_string(tally.expected)}));
}

DownloadResult Download::Run() {
  ClearEventMemory(image_.memory);
  auto finish = [&](DownloadOutcome outcome) {
    result_.outcome = outcome;
    // Whatever the ending, the tally says what the image holds of the ring.
    if (result_.reachedPages && outcome != DownloadOutcome::Done) result_.tally = TallyRecords(image_);
    return result_;
  };
  if (link_.port.State() == LineState::Vanished) return finish(Vanished());
  if (Queued() > 0) {
    // Let a reply still under way complete, then throw it away.
    const WaitResult wait = WaitForBytes(link_, link_.timings.shortWaitSeconds, kVersionReplySize);
    if (wait == WaitResult::Cancelled) return finish(Cancelled());
    if (wait == WaitResult::Vanished) return finish(Vanished());
    DrainInput(link_.port);
  }
  switch (Handshake()) {
    case Handshaken::Connected: break;
    case Handshaken::Cancelled: return finish(Cancelled());
    case Handshaken::Vanished: return finish(Vanished());
    case Handshaken::Failed:
      result_.endedIn = phase_;
      result_.cause = somethingCame_ ? FailureCause::DamagedReplies : FailureCause::NoAnswer;
      return finish(DownloadOutcome::HandshakeFailed);
  }

  SetPhase(DownloadPhase::Parameters);
  // A device that answered the version twice must not have its second answer read as
  // the parameters.
  DropStale();
  somethingCame_ = false;
  const ReplyResult result = Receive(SendGetPara(link_));
  if (result == ReplyResult::Cancelled) return finish(Cancelled());
  if (result == ReplyResult::Vanished) return finish(Vanished());
  if (result != ReplyResult::Ok) {
    result_.cause = result == ReplyResult::Timeout && Queued() == 0 ? FailureCause::NoAnswer
                                                                     : FailureCause::DamagedReplies;
    return finish(CommunicationError(result, "GetParam breake error"));
  }
  Log("GetPara OK");
  result_.reachedPages = true;
  return finish(Pages());
}

}  // namespace

std::uint32_t PageCount(std::uint32_t recordCount) {
  return recordCount / kRecordsPerPage + (recordCount % kRecordsPerPage != 0 ? 1 : 0);
}

Text IncrementalFallbackText(IncrementalFallback reason) {
  switch (reason) {
    case IncrementalFallback::NoCandidate:
      return Text("Odczyt tylko nowych rekordów niemożliwy: w historii nie ma urządzenia o tej wersji i tych "
                  "parametrach; odczyt wszystkich stron");
    case IncrementalFallback::OtherParameters:
      return Text("Odczyt tylko nowych rekordów niemożliwy: wersja, liczba rekordów lub pierwsza strona różnią się "
                  "od ostatniego odczytu; odczyt wszystkich stron");
    case IncrementalFallback::PriorLacksRecords:
      return Text("Odczyt tylko nowych rekordów niemożliwy: w ostatnim odczycie brakuje dziewięciu rekordów do "
                  "porównania; odczyt wszystkich stron");
    case IncrementalFallback::TooManyNewRecords:
      return Text("Odczyt tylko nowych rekordów niemożliwy: nowych rekordów jest tyle, że pierścień mógł zostać "
                  "zapisany w całości od ostatniego odczytu; odczyt wszystkich stron");
    case IncrementalFallback::VerificationChanged:
      return Text("Odczyt tylko nowych rekordów niemożliwy: rekord z ostatniego odczytu jest teraz inny; odczyt "
                  "wszystkich stron");
    case IncrementalFallback::VerificationFailed:
      return Text("Odczyt tylko nowych rekordów niemożliwy: strona z rekordami do porównania nie dała się odczytać; "
                  "odczyt wszystkich stron");
    case IncrementalFallback::NewestOutsideRing:
      return Text("Odczyt tylko nowych rekordów niemożliwy: najnowszy rekord urządzenia leży poza pierścieniem; "
                  "odczyt wszystkich stron");
    case IncrementalFallback::OldPageChanged:
      return Text("Odczyt tylko nowych rekordów niemożliwy: strona starszych rekordów różni się od ostatniego "
                  "odczytu; odczyt wszystkich stron");
    case IncrementalFallback::SeveralCandidates:
      return Text("Odczyt tylko nowych rekordów niemożliwy: te parametry ma kilka urządzeń w historii i nie wybrano, "
                  "którego ostatni odczyt uzupełnić; odczyt wszystkich stron");
    case IncrementalFallback::OtherLayout:
      return Text("Odczyt tylko nowych rekordów niemożliwy: urządzenie układa rekordy na stronach inaczej; odczyt "
                  "wszystkich stron");
  }
  return Text("Odczyt tylko nowych rekordów niemożliwy: odczyt wszystkich stron");
}

Text OversizedRingText(const OversizedRing& ring) {
  return Text("Liczba rekordów zgłoszona przez urządzenie: %1. Odczyt wszystkich stron (%2) potrwa około %3 "
              "przy %4 bit/s; rekordy powyżej 4999 nie zostaną zachowane.",
              {std::to_string(ring.recordCount), std::to_string(ring.pages), Duration(ring.lineSeconds),
               std::to_string(ring.baud)});
}

double LineSecondsForPages(std::uint32_t pages, std::int32_t baud) {
  // Ten bits a byte: the request out, the reply back.
  constexpr double kBitsPerPage = 10.0 * (kRequestSize + kPageReplySize);
  return pages * kBitsPerPage / std::max<std::int32_t>(1, baud);
}

DownloadResult RunDownload(SerialPort& port, LogImage& image, DownloadHost& host, const LinkTimings& timings,
                           const DownloadOptions& options) {
  if (!port.IsOpen()) return {};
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
  const std::uint32_t keepable = PageCount(std::min(recordCount, kRecordSlots - 1));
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
