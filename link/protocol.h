// The device's request/reply protocol: request frames, the reply reader, the waiting
// routine, draining the input and unpacking a page of event records.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <span>

#include "link/download.h"
#include "link/download_host.h"
#include "link/rs232.h"
#include "log/log_image.h"

namespace zev {

// What the protocol routines work on, passed explicitly. No log image: the reader
// hands each reply back as it came, and the download decides what of it to keep.
struct Link {
  SerialPort& port;
  DownloadHost& host;
  const LinkTimings& timings;
};

inline constexpr std::uint8_t kFrameStart = 0xFF;
inline constexpr std::uint8_t kCmdGetVer = 1;
inline constexpr std::uint8_t kCmdGetPara = 2;
inline constexpr std::uint8_t kCmdGetPage = 101;
inline constexpr std::size_t kRequestSize = 10;

inline constexpr std::uint32_t kVersionReplySize = 20;
inline constexpr std::uint32_t kParaReplySize = 10;
inline constexpr std::uint32_t kPageReplySize = 262;

inline constexpr std::size_t kWireRecordSize = 26;
inline constexpr std::size_t kRecordsPerPage = 9;
inline constexpr std::size_t kRecordDataSize = 23;

// What ReadReply found. The numbers are the codes the diagnostic lines show.
enum class ReplyResult : int {
  Ok = 0,
  Timeout = -1,       // fewer bytes than awaited came in time; nothing was read
  BadLead = -2,       // the first byte was not 0xFF; only that byte was read
  BadChecksum = -10,  // the whole reply was read and its payload already stored
  BadType = -20,      // a type the protocol lacks, or a sound reply of another type
  Cancelled = -30,    // the user cancelled while the reply was awaited
  // A sound page reply that carries another page's number than the one asked for
  // (only once the device is known to echo page numbers); it is never unpacked.
  WrongPage = -40,
  // The port went away while the reply was awaited (SerialPort::State() is Vanished).
  Vanished = -50,
};

// What WaitForBytes found; again with the codes of the diagnostic lines.
enum class WaitResult : int { Ok = 0, Cancelled = -1, Timeout = -2, Vanished = -3 };

constexpr int Code(ReplyResult r) { return static_cast<int>(r); }
constexpr int Code(WaitResult r) { return static_cast<int>(r); }

// 16-bit sum of bytes, modulo 65536.
std::uint16_t ByteSum(std::span<const std::uint8_t> bytes, std::uint16_t start = 0);

// The 10-byte request frame for a command and its parameter.
std::array<std::uint8_t, kRequestSize> RequestFrame(std::uint8_t command, std::uint16_t parameter);

// Whole reply length of a reply type, 0 for a type the protocol does not know.
std::uint32_t ReplyLengthOfType(std::uint8_t type);

// ReadReply's time limit for an awaited length, in milliseconds.
std::uint32_t ReplyLimitMs(std::uint32_t length, const LinkTimings& timings);

// Write the frame byte by byte and return the reply length to await.
std::uint32_t SendGetVer(Link& link);
std::uint32_t SendGetPara(Link& link);
std::uint32_t SendGetPage(Link& link, std::uint32_t page);

// The longest payload a reply carries: a page's echo and its data.
inline constexpr std::size_t kMaxReplyPayload = kPageReplySize - 4;

// One reply as it came off the line, before anything of it is kept.
struct Reply {
  // Whether the whole reply was read: its payload is all there, though its checksum
  // may be wrong or it may be another kind of reply than the one asked for.
  bool readInFull = false;
  std::uint8_t type = 0;  // kCmdGetVer, kCmdGetPara or kCmdGetPage once read in full
  std::array<std::uint8_t, kMaxReplyPayload> payload{};

  // A page reply's echoed page number and its data.
  std::uint32_t PageEcho() const { return payload[0] + 256u * payload[1]; }
  std::span<const std::uint8_t, kPageBufferSize> PageData() const {
    return std::span<const std::uint8_t, kPageBufferSize>(payload.data() + 2, kPageBufferSize);
  }
};

// Waits until `length` bytes are queued, then reads one reply into `reply` (which it
// resets first). The payload is taken whole before the checksum is compared, so that a
// damaged reply can still be kept as it came.
ReplyResult ReadReply(Link& link, std::uint32_t length, Reply& reply);

// Keeps a reply read in full in the header, the one place a log image learns what the
// device said: a version reply's text, the parameters, a page reply's echo and data.
// The header's pageEcho/pageBuffer belong to the file format and hold the last page
// reply read, also a damaged one or one for another page, so a saved log shows exactly
// what last came off the line. A reply not read in full changes nothing.
void KeepReply(const Reply& reply, LogHeader& header);

// Whether a device echoes the page number it answers. Nobody has checked that on every
// device, so it is learnt from the first sound page reply of a download: when that one
// carries the number asked for, every later page reply must too; when it does not, no
// echo is compared in this download (a tally of the records still finds what a wrong
// page left out).
class PageEchoCheck {
 public:
  enum class Mode { Unknown, Compared, Ignored };
  Mode mode() const { return mode_; }
  // For a sound reply to page `asked` that carries `echoed`: whether it answers the
  // request. The first call decides the mode.
  bool Accepts(std::uint32_t asked, std::uint32_t echoed);

 private:
  Mode mode_ = Mode::Unknown;
};

// ReadReply for the request of page `page`, with WrongPage for a sound reply that
// `echo` finds to answer another page. Only a reply that gives Ok may be unpacked.
ReplyResult ReadPageReply(Link& link, std::uint32_t awaited, std::uint32_t page, PageEchoCheck& echo, Reply& reply);

// Waits until `count` bytes are queued, at most `seconds` (scaled by the timings).
// Reads nothing.
WaitResult WaitForBytes(Link& link, std::uint32_t seconds, std::uint32_t count);

// Reads and drops what is queued now.
void DrainInput(SerialPort& port);

// Drops a stale reply that may still be arriving: when anything is queued, drains until
// the line has been quiet for `quiet`, at most for `limit` (a device that never stops
// talking must not hold the download), or until a cancel. Costs nothing when nothing
// is queued.
void DrainStaleReply(Link& link, std::chrono::milliseconds quiet, std::chrono::milliseconds limit);

// Wire record k (0..8) of a page's data: the index it carries, whether it is marked as
// a record (marker 26), and the record as its slot would hold it.
struct WireRecord {
  std::uint32_t index = 0;
  bool marked = false;
  EventRecord record;
};
WireRecord PageRecord(const std::array<std::uint8_t, kPageBufferSize>& page, std::size_t k);

// Copies the nine wire records of the header's pageBuffer into their slots: the marked
// ones whose index is below 5000, each into the slot of its own index.
void UnpackPage(LogImage& image);

}  // namespace zev
