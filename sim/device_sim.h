// sim/ — the device simulator, for the tests, the demo and `zevlog simulate`. Uses log/
// and i18n/ only, so that it knows the device's side of the protocol from scratch.
//
// A ZEV device on a pseudo-terminal: answers the version, parameters and page requests
// from a log image, optionally at a real line's byte rate and with injected faults.
// POSIX only.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "log/log_image.h"

namespace zev::sim {

enum class Command { Any, GetVer, GetPara, GetPage };

enum class FaultKind {
  NoAnswer,     // the request goes unanswered
  Late,         // the whole reply after delayMs
  Split,        // splitBytes bytes, a pause of delayMs, then the rest
  BadChecksum,  // checksum low byte off by one
  BadLead,      // lead byte `value` instead of 0xFF (0 means 0x00)
  UnknownType,  // type byte `value` (a type the protocol lacks), rest as usual
  BadMarker,    // page: record `record` carries marker `value`
  BigIndex,     // page: record `record` carries index `value` (5000 or more)
  OtherType,    // a sound reply of type `value` (1, 2 or 101) instead of the one asked
  Twice,        // the reply is sent twice, back to back
  WrongPage,    // page: data and echo of page `echoPage`, or of the page asked + `echoOffset`
  BadEcho,      // page: the right data, but `value` in the echo field
  Stale,        // the reply is held back and sent right after the next request's reply
  Vanish,       // the device goes away: its side of the pseudo-terminal closes, unanswered
  Duplicate,    // page: record `record` becomes a marked record numbered `value` whose
                // data differ from the device's record of that number
};

// Which records a page holds.
enum class PageLayout {
  Rising,    // page firstPage + j: ring records 9j+1 .. 9j+9
  Reversed,  // page firstPage + j: the records rising order puts on page P-1-j (P pages)
};

// Which requests a fault hits: those of `command` (and for pages of page `page`, -1
// any), from the `occurrence`-th such request on (1-based), `times` of them (0: all).
struct FaultRule {
  FaultKind kind = FaultKind::NoAnswer;
  Command command = Command::Any;
  int page = -1;
  int occurrence = 1;
  int times = 1;
  int delayMs = 0;
  int splitBytes = 0;
  int value = 0;
  int record = 0;
  int echoPage = -1;   // WrongPage: the page whose data and echo are sent; -1: use echoOffset
  int echoOffset = 1;  // WrongPage: added to the page asked (may be negative)
};

// "KIND[:key=value,...]", for instance "late:cmd=page,page=5,delay=1500". Sets `error`
// and returns nothing for text it does not understand.
std::optional<FaultRule> ParseFault(std::string_view text, std::string& error);
extern const char* const kFaultHelp;

// Page data the simulated device sends for page p: the ring's records
// 9j+1 .. 9j+9 with j = (p - firstPage) mod 65536 (page numbers have 16 bits and wrap),
// each as marker, index (LE) and the record's bytes 8..30 from the image's slot. Places
// past the ring's end (the rest of a partial last page, and pages past the ring) and
// indexes of 5000 or more (a ring that claims more records than the memory has) are
// sent unmarked with their index; bytes 234..255 are 0.
std::array<std::uint8_t, kPageBufferSize> PageData(const LogImage& image, std::uint32_t page);

// The device writes `count` new records after its newest, as it does between two visits:
// record newestIndex + 1 onward, wrapping to 1 after recordCount, each a plausible event
// (every kind in turn, voltages and resistances in their ranges, pseudo-random carried
// bytes) dated a few minutes to hours after the one before it, always a real calendar
// date and time, and never equal to the record it overwrites; newestIndex ends on the
// last one written. Numbers of 5000 or more advance the ring without a slot to keep.
// The same image, count and seed give the same records on every host. A ring of no
// records, or a newest outside it, starts from record 1.
void AdvanceRing(LogImage& image, std::uint32_t count, std::uint32_t seed);

// One reply frame with its checksum.
std::vector<std::uint8_t> ReplyFrame(std::uint8_t type, std::span<const std::uint8_t> payload);

struct RequestSeen {
  Command command;
  std::uint16_t parameter;
};

class DeviceSimulator {
 public:
  explicit DeviceSimulator(LogImage image);
  ~DeviceSimulator();
  DeviceSimulator(const DeviceSimulator&) = delete;
  DeviceSimulator& operator=(const DeviceSimulator&) = delete;

  // Creates the pseudo-terminal; false with `error` set when the system refuses.
  bool Create(std::string& error);
  const std::string& SlavePath() const { return slavePath_; }

  // Paces replies at `baud` bit/s, 10 bits a byte; 0: unpaced. A reply starts once its
  // request has arrived: on a real line the request's own time has passed by then, for
  // the program as for the device (its writes wait until each byte has left).
  void SetPace(std::uint32_t baud) { pace_ = baud; }
  void SetLayout(PageLayout layout) { layout_ = layout; }
  void AddFault(const FaultRule& rule);

  // Serving in a thread of its own (tests, the demo) ...
  void Start();
  void Stop();
  // ... or in the calling thread until RequestStop (async-signal-safe), or until a
  // Vanish fault has closed the pseudo-terminal.
  void Serve();
  void RequestStop();
  // Whether a Vanish fault has closed the pseudo-terminal.
  bool Vanished() const { return vanished_.load(); }

  std::vector<RequestSeen> Requests() const;
  const LogImage& Image() const { return image_; }

 private:
  struct Pending {
    std::chrono::steady_clock::time_point due;
    std::vector<std::uint8_t> bytes;
  };

  // False once the device has vanished.
  bool HandleRequest(const std::array<std::uint8_t, 10>& frame, std::chrono::steady_clock::time_point arrived);
  void CloseLine();
  std::vector<std::uint8_t> Answer(Command command, std::uint16_t parameter, const FaultRule* fault);
  void Flush(std::chrono::steady_clock::time_point now);
  std::chrono::steady_clock::duration ByteTime(std::size_t bytes) const;

  LogImage image_;
  int master_ = -1;
  int slaveHold_ = -1;  // keeps the line up while no program has it open
  int stopPipe_[2] = {-1, -1};
  std::string slavePath_;
  std::uint32_t pace_ = 0;
  PageLayout layout_ = PageLayout::Rising;
  std::atomic<bool> vanished_{false};
  std::vector<FaultRule> faults_;
  std::vector<int> faultSeen_;
  std::vector<std::uint8_t> inbox_;
  std::vector<Pending> outbox_;  // in due order
  std::vector<std::uint8_t> held_;  // a Stale reply, sent after the next one
  std::chrono::steady_clock::time_point lineFree_{};
  std::thread thread_;
  mutable std::mutex mutex_;
  std::vector<RequestSeen> requests_;
};

}  // namespace zev::sim
