#include "link/protocol.h"

#include <algorithm>
#include <chrono>


namespace zev {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

enum class Await { Ready, TimedOut, Cancelled, Vanished };

// The one waiting loop of the link: the line is checked first so that bytes already
// there count even when the time is up; then whether the port is still there (a
// vanished port ends every wait at once), the time limit, then the cancel flag; only
// then does the host block on the line (and handle its own events) until bytes may
// have come or the limit passes. Nothing here spins.
Await AwaitBytes(Link& link, std::uint32_t count, milliseconds limit) {
  struct Expecting {
    SerialPort& port;
    Expecting(SerialPort& p, std::uint32_t n) : port(p) { port.ExpectBytes(n); }
    ~Expecting() { port.ExpectBytes(0); }
  } expecting(link.port, count);
  const auto start = Clock::now();
  for (;;) {
    if (link.port.BytesAvailable() >= count) return Await::Ready;
    if (link.port.State() == LineState::Vanished) return Await::Vanished;
    const auto elapsed = Clock::now() - start;
    if (elapsed > limit) return Await::TimedOut;
    if (link.host.CancelRequested()) return Await::Cancelled;
    // Wake just past the limit so that the next round sees it passed.
    const auto remaining = std::chrono::ceil<milliseconds>(limit - elapsed) + milliseconds(1);
    link.host.WaitForLine(link.port, remaining);
  }
}

std::uint32_t SendFrame(Link& link, std::uint8_t command, std::uint16_t parameter) {
  // One byte at a time, each drained onto the line before the next: whether a real
  // device copes with a whole frame arriving back to back has never been tried, so the
  // pace it is known to work with stays. A byte that did not leave needs no handling
  // here: no reply comes, and the wait for it (or the port's Vanished state) tells the
  // caller.
  for (std::uint8_t b : RequestFrame(command, parameter)) static_cast<void>(link.port.WriteByte(b));
  return ReplyLengthOfType(command);
}

}  // namespace

std::uint16_t ByteSum(std::span<const std::uint8_t> bytes, std::uint16_t start) {
  std::uint16_t sum = start;
  for (std::uint8_t b : bytes) sum = static_cast<std::uint16_t>(sum + b);
  return sum;
}

std::array<std::uint8_t, kRequestSize> RequestFrame(std::uint8_t command, std::uint16_t parameter) {
  std::array<std::uint8_t, kRequestSize> frame{};
  frame[0] = kFrameStart;
  frame[1] = command;
  frame[2] = static_cast<std::uint8_t>(parameter & 0xFF);
  frame[3] = static_cast<std::uint8_t>(parameter >> 8);
  const std::uint16_t sum = ByteSum(std::span(frame).subspan(1, 7));
  frame[8] = static_cast<std::uint8_t>(sum & 0xFF);
  frame[9] = static_cast<std::uint8_t>(sum >> 8);
  return frame;
}

std::uint32_t ReplyLengthOfType(std::uint8_t type) {
  switch (type) {
    case kCmdGetVer: return kVersionReplySize;
    case kCmdGetPara: return kParaReplySize;
    case kCmdGetPage: return kPageReplySize;
    default: return 0;
  }
}

std::uint32_t ReplyLimitMs(std::uint32_t length, const LinkTimings& timings) {
  return length * timings.replyMsPerByteX100 / 100;
}

std::uint32_t SendGetVer(Link& link) { return SendFrame(link, kCmdGetVer, 0); }
std::uint32_t SendGetPara(Link& link) { return SendFrame(link, kCmdGetPara, 0); }
std::uint32_t SendGetPage(Link& link, std::uint32_t page) {
  return SendFrame(link, kCmdGetPage, static_cast<std::uint16_t>(page & 0xFFFF));
}

ReplyResult ReadReply(Link& link, std::uint32_t length, Reply& reply) {
  reply = Reply{};
  switch (AwaitBytes(link, length, milliseconds(ReplyLimitMs(length, link.timings)))) {
    case Await::Ready: break;
    case Await::TimedOut: return ReplyResult::Timeout;
    case Await::Cancelled: return ReplyResult::Cancelled;
    case Await::Vanished: return ReplyResult::Vanished;
  }
  SerialPort& port = link.port;
  if (port.ReadByte() != kFrameStart) return ReplyResult::BadLead;
  const std::uint8_t type = port.ReadByte();
  const std::uint32_t total = ReplyLengthOfType(type);
  if (total == 0) return ReplyResult::BadType;
  if (total > length) {
    // A longer reply than awaited (a version reply to the parameters request): its
    // remaining bytes may never come. Wait for them no longer than such a reply's own
    // limit, and give a time-out rather than read bytes that are not there.
    switch (AwaitBytes(link, total - 2, milliseconds(ReplyLimitMs(total, link.timings)))) {
      case Await::Ready: break;
      case Await::TimedOut: return ReplyResult::Timeout;
      case Await::Cancelled: return ReplyResult::Cancelled;
      case Await::Vanished: return ReplyResult::Vanished;
    }
  }
  // Lead, type and the two checksum bytes frame the payload.
  const std::uint32_t payloadSize = total - 4;
  std::uint16_t sum = type;
  for (std::uint32_t i = 0; i < payloadSize; ++i) {
    reply.payload[i] = port.ReadByte();
    sum = static_cast<std::uint16_t>(sum + reply.payload[i]);
  }
  reply.type = type;
  reply.readInFull = true;
  const std::uint8_t sumLo = port.ReadByte();
  const std::uint8_t sumHi = port.ReadByte();
  if (static_cast<std::uint16_t>(sumLo + 256u * sumHi) != sum) return ReplyResult::BadChecksum;
  // A sound reply of another kind than the one asked for is no answer to the request:
  // taking it as success would report a page (or the parameters) read that never came.
  if (total != length) return ReplyResult::BadType;
  return ReplyResult::Ok;
}

void KeepReply(const Reply& reply, LogHeader& header) {
  if (!reply.readInFull) return;
  const std::uint8_t* b = reply.payload.data();
  switch (reply.type) {
    case kCmdGetVer: std::copy_n(b, header.deviceVersion.size(), header.deviceVersion.begin()); break;
    case kCmdGetPara:
      header.firstPage = b[0] + 256u * b[1];
      header.recordCount = b[2] + 256u * b[3];
      header.newestIndex = b[4] + 256u * b[5];
      break;
    case kCmdGetPage: {
      header.pageEcho = reply.PageEcho();
      const auto data = reply.PageData();
      std::copy(data.begin(), data.end(), header.pageBuffer.begin());
      break;
    }
    default: break;
  }
}

bool PageEchoCheck::Accepts(std::uint32_t asked, std::uint32_t echoed) {
  asked &= 0xFFFF;  // the wire carries 16 bits
  switch (mode_) {
    case Mode::Unknown:
      mode_ = echoed == asked ? Mode::Compared : Mode::Ignored;
      return true;
    case Mode::Compared: return echoed == asked;
    case Mode::Ignored: return true;
  }
  return false;
}

ReplyResult ReadPageReply(Link& link, std::uint32_t awaited, std::uint32_t page, PageEchoCheck& echo, Reply& reply) {
  const ReplyResult result = ReadReply(link, awaited, reply);
  if (result != ReplyResult::Ok) return result;
  return echo.Accepts(page, reply.PageEcho()) ? ReplyResult::Ok : ReplyResult::WrongPage;
}

WaitResult WaitForBytes(Link& link, std::uint32_t seconds, std::uint32_t count) {
  const milliseconds limit(static_cast<std::int64_t>(seconds) * link.timings.msPerWaitSecond);
  link.host.RecoveryWait(limit);
  const Await outcome = AwaitBytes(link, count, limit);
  link.host.RecoveryWait(milliseconds(0));
  switch (outcome) {
    case Await::Ready: return WaitResult::Ok;
    case Await::TimedOut: return WaitResult::Timeout;
    case Await::Cancelled: return WaitResult::Cancelled;
    case Await::Vanished: return WaitResult::Vanished;
  }
  return WaitResult::Timeout;
}

void DrainInput(SerialPort& port) {
  if (!port.IsOpen()) return;
  while (port.BytesAvailable() > 0) port.ReadByte();
}

void DrainStaleReply(Link& link, milliseconds quiet, milliseconds limit) {
  if (link.port.BytesAvailable() == 0) return;
  const auto start = Clock::now();
  for (;;) {
    DrainInput(link.port);
    const auto left = limit - std::chrono::duration_cast<milliseconds>(Clock::now() - start);
    if (left <= milliseconds(0)) return;
    if (AwaitBytes(link, 1, std::min(quiet, left)) != Await::Ready) return;
  }
}

WireRecord PageRecord(const std::array<std::uint8_t, kPageBufferSize>& page, std::size_t k) {
  const std::uint8_t* w = page.data() + kWireRecordSize * k;
  WireRecord out;
  out.index = w[1] + 256u * w[2];
  out.marked = w[0] == kRecordMarker;
  std::array<std::uint8_t, kRecordSize> bytes{};
  bytes[0] = w[0];
  bytes[4] = w[1];
  bytes[5] = w[2];
  for (std::size_t i = 0; i < kRecordDataSize; ++i) bytes[8 + i] = w[3 + i];
  out.record = DecodeRecord(bytes);
  return out;
}

void UnpackPage(LogImage& image) {
  for (std::size_t k = 0; k < kRecordsPerPage; ++k) {
    const WireRecord r = PageRecord(image.header.pageBuffer, k);
    if (r.marked && r.index < kRecordSlots) image.memory[r.index] = r.record;
  }
}

}  // namespace zev
