/*
 * Plays a serial device on a pseudo-terminal, answering requests from a log image and, where a
 * rule asks for it, answering them wrongly. Serve is the centre: it collects bytes in inbox_, cuts
 * out whole requests and passes them to HandleRequest, which picks a fault, has Answer build the
 * reply and queues the bytes with deadlines in outbox_ for Flush to write. Create must succeed
 * before Serve or Start. Faults, pace and layout carry no lock, so they are set before serving
 * starts; requests_ is guarded by mutex_ and vanished_ is atomic, so other threads may read those
 * two while it runs.
 */
#include "sim/device_sim.h"

#include <fcntl.h>
#include <poll.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>

namespace zev::sim {
namespace {

using Clock = std::chrono::steady_clock;

// Lead byte 0xFF, command code, parameter (low byte first), four more bytes that count in the
// checksum, then the checksum, low byte first.
constexpr std::size_t kRequestSize = 10;
// One marker byte, two index bytes and 23 data bytes. Nine of these fill 234 bytes of a page.
constexpr std::size_t kWireRecord = 26;

// The sum wraps at 65536, which the cast on each step makes explicit, because the wire has two
// bytes for it.
std::uint16_t Sum(std::span<const std::uint8_t> bytes) {
  std::uint16_t s = 0;
  for (std::uint8_t b : bytes) s = static_cast<std::uint16_t>(s + b);
  return s;
}

// Bits above the sixteenth are dropped, so callers may pass wider values. 5000 (0x1388) is stored
// as 0x88, 0x13.
void PutLe16(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v & 0xFF);
  p[1] = static_cast<std::uint8_t>((v >> 8) & 0xFF);
}

// Any stands for a code with no reply here: HandleRequest stays silent on it. Answer also uses
// this mapping to turn the value of an OtherType fault into a reply kind.
Command CommandOf(std::uint8_t code) {
  switch (code) {
    case 1: return Command::GetVer;
    case 2: return Command::GetPara;
    case 101: return Command::GetPage;
    default: return Command::Any;
  }
}

// Succeeds only when the whole text is one number that fits an int: "12x" stops before the end,
// and empty text or an overflow sets ec. A leading minus is accepted, so callers check the range
// themselves; a leading plus is not.
bool ParseInt(std::string_view text, int& out) {
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && end == text.data() + text.size();
}

struct KindName {
  std::string_view name;
  FaultKind kind;
};
// The names accepted before the colon of a --fault text. kFaultHelp lists the same names, so a new
// kind has to be added in both places.
constexpr KindName kKinds[] = {
    {"noanswer", FaultKind::NoAnswer}, {"late", FaultKind::Late},
    {"split", FaultKind::Split},       {"checksum", FaultKind::BadChecksum},
    {"lead", FaultKind::BadLead},      {"type", FaultKind::UnknownType},
    {"marker", FaultKind::BadMarker},  {"index", FaultKind::BigIndex},
    {"other", FaultKind::OtherType},   {"twice", FaultKind::Twice},
    {"wrongpage", FaultKind::WrongPage}, {"badecho", FaultKind::BadEcho},
    {"stale", FaultKind::Stale},       {"vanish", FaultKind::Vanish},
    {"dup", FaultKind::Duplicate},
};

}  // namespace

const char* const kFaultHelp =
    "  --fault KIND[:key=value,...]   inject a fault (repeatable). KIND is one of\n"
    "      noanswer   the request goes unanswered\n"
    "      late       the reply comes after delay=MS\n"
    "      split      at=N bytes, a pause of pause=MS, then the rest\n"
    "      checksum   the reply's checksum is off by one\n"
    "      lead       the reply starts with value=B instead of 0xFF (default 0)\n"
    "      type       the reply's type byte is value=B (default 7), a type not known\n"
    "      marker     page record record=K (0..8) gets marker value=B (default 0)\n"
    "      index      page record record=K gets index value=N (default 5000)\n"
    "      other      a sound reply of type value=1|2|101 instead of the one asked\n"
    "      twice      the reply is sent twice, back to back\n"
    "      wrongpage  a page reply with the data and echo of page echo=N, or of the\n"
    "                 page asked plus offset=K (K may be negative; default 1)\n"
    "      badecho    a page reply with the right data but value=N (default 0) as echo\n"
    "      stale      the reply is held back and sent right after the next request's\n"
    "                 reply, as one that arrives after the program has asked again\n"
    "      vanish     the device goes away instead of answering, as an unplugged\n"
    "                 adapter: the pseudo-terminal closes and the simulator ends\n"
    "      dup        page record record=K becomes a marked record numbered value=N\n"
    "                 (default 1) whose data differ from the device's record N\n"
    "    keys selecting the requests hit:\n"
    "      cmd=ver|para|page|any   the request (default any)\n"
    "      page=N     only requests for page N\n"
    "      nth=N      from the N-th such request on (default 1)\n"
    "      times=N    that many such requests (default 1; 0 = every one)\n"
    "    for example: --fault noanswer:cmd=ver,times=0   --fault late:cmd=page,page=5,delay=1500\n";

// Reads the kind first, because it sets the defaults, then the options from left to right, and
// checks ranges that depend on the kind at the end. When an option is repeated, the later one
// wins. Each failure sets error and returns nothing, so a half-read rule never reaches the caller.
std::optional<FaultRule> ParseFault(std::string_view text, std::string& error) {
  FaultRule rule;
  // Without a colon, find gives npos and substr takes the whole text as the kind, so a bare
  // "noanswer" is valid.
  const std::size_t colon = text.find(':');
  const std::string_view kindName = text.substr(0, colon);
  bool known = false;
  for (const KindName& k : kKinds) {
    if (k.name == kindName) {
      rule.kind = k.kind;
      known = true;
    }
  }
  if (!known) {
    error = "unknown fault kind '" + std::string(kindName) + "'";
    return std::nullopt;
  }
  // These defaults must be set before the options are read, so that an explicit value= replaces
  // them.
  if (rule.kind == FaultKind::UnknownType) rule.value = 7;
  if (rule.kind == FaultKind::BigIndex) rule.value = 5000;
  if (rule.kind == FaultKind::Duplicate) rule.value = 1;
  std::string_view rest = colon == std::string_view::npos ? std::string_view() : text.substr(colon + 1);
  // Each pass cuts one item off the front. A trailing comma leaves nothing and ends the loop,
  // while a doubled comma yields an empty item, which fails for lack of an equals sign.
  while (!rest.empty()) {
    const std::size_t comma = rest.find(',');
    const std::string_view item = rest.substr(0, comma);
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    const std::size_t eq = item.find('=');
    if (eq == std::string_view::npos) {
      error = "fault option '" + std::string(item) + "' is not key=value";
      return std::nullopt;
    }
    const std::string_view key = item.substr(0, eq);
    const std::string_view value = item.substr(eq + 1);
    if (key == "cmd") {
      if (value == "ver") rule.command = Command::GetVer;
      else if (value == "para") rule.command = Command::GetPara;
      else if (value == "page") rule.command = Command::GetPage;
      else if (value == "any") rule.command = Command::Any;
      else {
        error = "unknown request '" + std::string(value) + "'";
        return std::nullopt;
      }
      continue;
    }
    int n = 0;
    // Handled ahead of the other numbers because it is the one option that may be negative. The
    // limit of 65535 either way covers the distance between any two 16-bit page numbers.
    if (key == "offset") {
      if (!ParseInt(value, n) || n < -65535 || n > 65535) {
        error = "fault option '" + std::string(item) + "' needs a whole number";
        return std::nullopt;
      }
      rule.echoOffset = n;
      continue;
    }
    // Applies to all the remaining keys, before the key itself is recognised. The -1 that means
    // "any page" or "use the offset" can therefore not be written as an option; it comes from
    // leaving the option out.
    if (!ParseInt(value, n) || n < 0) {
      error = "fault option '" + std::string(item) + "' needs a number of 0 or more";
      return std::nullopt;
    }
    if (key == "page") rule.page = n;
    else if (key == "nth") rule.occurrence = std::max(1, n);
    else if (key == "times") rule.times = n;
    else if (key == "delay" || key == "pause") rule.delayMs = n;
    else if (key == "at") rule.splitBytes = n;
    else if (key == "value") rule.value = n;
    else if (key == "record") rule.record = n;
    else if (key == "echo") rule.echoPage = n;
    else {
      error = "unknown fault option '" + std::string(key) + "'";
      return std::nullopt;
    }
  }
  // Answer uses record to find a place among the nine records of a page. A number above 8 would
  // make it write beyond them.
  if ((rule.kind == FaultKind::BadMarker || rule.kind == FaultKind::BigIndex || rule.kind == FaultKind::Duplicate) &&
      rule.record > 8) {
    error = "record= must be 0..8";
    return std::nullopt;
  }
  // The type must fit one byte and must not be one of the real reply types, or the reply would not
  // be of an unknown type.
  if (rule.kind == FaultKind::UnknownType && (rule.value == 1 || rule.value == 2 || rule.value == 101 || rule.value > 255)) {
    error = "type: value= must be a byte the protocol has no reply type for";
    return std::nullopt;
  }
  if (rule.echoPage > 65535) {
    error = "echo= must be a page number 0..65535";
    return std::nullopt;
  }
  // The echo field has two bytes, so a larger number would be cut to another page.
  if (rule.kind == FaultKind::BadEcho && rule.value > 65535) {
    error = "badecho: value= must be 0..65535";
    return std::nullopt;
  }
  // Answer uses this value as an index into the image's memory, so the range has to be held here.
  if (rule.kind == FaultKind::Duplicate && (rule.value < 1 || rule.value > 4999)) {
    error = "dup: value= must be a record number 1..4999";
    return std::nullopt;
  }
  // The default value is 0, which fails this test, so an "other" fault needs an explicit value=.
  if (rule.kind == FaultKind::OtherType && rule.value != 1 && rule.value != 2 && rule.value != 101) {
    error = "other: value= must be 1, 2 or 101";
    return std::nullopt;
  }
  return rule;
}

namespace {

bool IsLeapYear(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }
// month must be 1..12, since it indexes the table directly.
int DaysInMonth(int month, int year) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

// A record's clock, as a calendar moment that can step forward.
struct RecordClock {
  int year = 2026, month = 12, day = 1, hour = 8, minute = 0, second = 0;

  // The record's own time when it is a real one; otherwise the default.
  static RecordClock Of(const EventRecord& e) {
    RecordClock c;
    const int year = 2000 + e.year;
    // The month is tested before DaysInMonth is called, and || stops at the first failure, so a
    // bad month never reaches the table.
    if (e.month < 1 || e.month > 12 || e.day < 1 || e.day > DaysInMonth(e.month, year) || e.hour > 23 ||
        e.minute > 59 || e.second > 59) {
      return c;
    }
    c.year = year;
    c.month = e.month;
    c.day = e.day;
    c.hour = e.hour;
    c.minute = e.minute;
    c.second = e.second;
    return c;
  }
  // Carries minutes into hours, hours into days and days into months; seconds are left alone. 31
  // December 2026 23:50 plus 30 gives minute 80, so 20, hour 24, so 0, and day 32, which becomes 1
  // January 2027 00:20. minutes must not be negative, as nothing borrows downward.
  void Forward(int minutes) {
    minute += minutes;
    hour += minute / 60;
    minute %= 60;
    day += hour / 24;
    hour %= 24;
    while (day > DaysInMonth(month, year)) {
      day -= DaysInMonth(month, year);
      if (++month > 12) {
        month = 1;
        ++year;
      }
    }
    // The record keeps two digits of the year; a clock run past 2255 starts over, as
    // the device's own would.
    if (year > 2255) year = 2000;
  }
};

// Same generator as the sample logs', so the carried bytes look alike.
struct Lcg {
  std::uint32_t state;
  // The state wraps at 32 bits by unsigned arithmetic. The top byte is taken because the low bits
  // of such a generator repeat after short periods.
  std::uint8_t Byte() {
    state = state * 1664525u + 1013904223u;
    return static_cast<std::uint8_t>(state >> 24);
  }
  // Uses one byte per call, so a range can have at most 256 values. For 1..240 a byte of 250 gives
  // 1 + 250 % 240 = 11.
  int Range(int lo, int hi) { return lo + Byte() % (hi - lo + 1); }
};

// Status values, used in a cycle of ten. Half of the entries are 1, so that kind makes up half of
// a long run.
constexpr std::array<std::uint8_t, 10> kNewKinds = {1, 1, 65, 1, 3, 1, 4, 66, 1, 7};

}  // namespace

// The same arguments give the same records only while the random draws keep their number and
// order. Adding, removing or moving a draw changes the records that follow it.
void AdvanceRing(LogImage& image, std::uint32_t count, std::uint32_t seed) {
  const std::uint32_t ring = image.header.recordCount;
  if (ring == 0 || count == 0) return;
  std::uint32_t r = image.header.newestIndex;
  if (r < 1 || r > ring) r = ring;  // the next one written is then record 1
  // The new records continue from the newest one's time when its slot is shown and marked;
  // otherwise they start from the default date.
  RecordClock clock = IsShownSlot(r) && image.memory[r].marker == kRecordMarker ? RecordClock::Of(image.memory[r])
                                                                              : RecordClock{};
  // The added constant keeps seed 0 from starting the generator at state 0.
  Lcg rng{seed * 2246822519u + 0x9E3779B9u};
  for (std::uint32_t k = 0; k < count; ++k) {
    r = r == ring ? 1 : r + 1;
    // At least one minute is added, so a record is later than the one before even if its second is
    // lower: 08:00:59 can be followed by 08:01:00. Both clock draws come before the slot test, so
    // time also passes for numbers that have no slot.
    clock.Forward(rng.Range(1, 240));
    clock.second = rng.Range(0, 59);
    if (!IsShownSlot(r)) continue;
    // Starting from the old record keeps the fields that are not set below.
    EventRecord e = image.memory[r];
    const EventRecord old = e;
    e.marker = kRecordMarker;
    e.recordIndex = r;
    e.status = kNewKinds[(k + seed) % kNewKinds.size()];
    e.resistance = static_cast<std::uint8_t>(rng.Range(3, 250));
    for (auto& b : e.extra1) b = rng.Byte();
    e.second = static_cast<std::uint8_t>(clock.second);
    e.minute = static_cast<std::uint8_t>(clock.minute);
    e.hour = static_cast<std::uint8_t>(clock.hour);
    e.day = static_cast<std::uint8_t>(clock.day);
    e.month = static_cast<std::uint8_t>(clock.month);
    // Fits one byte because Forward keeps the year within 2000..2255.
    e.year = static_cast<std::uint8_t>(clock.year - 2000);
    e.usz = static_cast<std::int8_t>(rng.Range(-20, 120));
    // The first draw is 3 for one byte in four, so about a quarter of the records carry an alarm;
    // only those use up a second draw.
    e.alarm = static_cast<std::uint8_t>(rng.Range(0, 3) == 3 ? rng.Range(1, 255) : 0);
    e.supply5V = static_cast<std::uint8_t>(rng.Range(47, 53));
    e.supply12V = static_cast<std::uint8_t>(rng.Range(114, 126));
    e.supplyD12V = static_cast<std::uint8_t>(rng.Range(110, 128));
    for (auto& b : e.extra2) b = rng.Byte();
    // A new record is a new event: it must never read as the one it replaces.
    if (e == old) e.extra2[0] = static_cast<std::uint8_t>(e.extra2[0] + 1);
    image.memory[r] = e;
  }
  // Set even when the last number had no slot, so the next call goes on from the right place.
  image.header.newestIndex = r;
}

std::array<std::uint8_t, kPageBufferSize> PageData(const LogImage& image, std::uint32_t page) {
  std::array<std::uint8_t, kPageBufferSize> data{};
  // The mask makes page numbers wrap: with firstPage 65535, page 2 gives j = 3, whose first record
  // is 9 * 3 + 1 = 28.
  const std::uint64_t j = (page - image.header.firstPage) & 0xFFFF;
  for (std::size_t k = 0; k < 9; ++k) {
    std::uint8_t* w = data.data() + kWireRecord * k;
    const std::uint64_t index = 9 * j + k + 1;
    // Written before the test below, so that unmarked places still carry their number. Indexes
    // above 65535 lose their high bits.
    PutLe16(w + 1, static_cast<std::uint32_t>(index & 0xFFFF));
    // Past the ring's end, or beyond the memory: unmarked.
    if (index > image.header.recordCount || index >= kRecordSlots) continue;
    // The encoded record is not copied whole: its marker byte is kept, the index comes from the
    // place on the page, and bytes 8..30 fill the 23 places after it.
    std::array<std::uint8_t, kRecordSize> bytes{};
    EncodeRecord(image.memory[index], bytes);
    w[0] = bytes[0];
    std::copy(bytes.begin() + 8, bytes.begin() + 31, w + 3);
  }
  return data;
}

// The checksum covers the type and the payload but not the lead byte. Type 1 with payload 2, 3
// sums to 6 and ends in 06 00.
std::vector<std::uint8_t> ReplyFrame(std::uint8_t type, std::span<const std::uint8_t> payload) {
  std::vector<std::uint8_t> frame;
  frame.reserve(payload.size() + 4);
  frame.push_back(0xFF);
  frame.push_back(type);
  frame.insert(frame.end(), payload.begin(), payload.end());
  const std::uint16_t s = Sum(std::span(frame).subspan(1));
  frame.push_back(static_cast<std::uint8_t>(s & 0xFF));
  frame.push_back(static_cast<std::uint8_t>(s >> 8));
  return frame;
}

DeviceSimulator::DeviceSimulator(LogImage image) : image_(std::move(image)) {}

// The thread has to end before the descriptors close, since it polls and reads them. Those never
// opened, or already closed by CloseLine, are -1 and are skipped.
DeviceSimulator::~DeviceSimulator() {
  Stop();
  for (int fd : {master_, slaveHold_, stopPipe_[0], stopPipe_[1]}) {
    if (fd >= 0) ::close(fd);
  }
}

// After a failure the descriptors opened so far stay in the members, and the destructor closes
// them. The master is made non-blocking, on which Serve's read loop and Flush's partial writes
// depend.
bool DeviceSimulator::Create(std::string& error) {
  master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  // The order matters: the slave can be opened only after grantpt and unlockpt have succeeded on
  // the master.
  if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) {
    error = std::string("pseudo-terminal: ") + std::strerror(errno);
    return false;
  }
  char name[256];
  if (::ptsname_r(master_, name, sizeof name) != 0) {
    error = std::string("pseudo-terminal name: ") + std::strerror(errno);
    return false;
  }
  slavePath_ = name;
  // Holding the slave open keeps the master from seeing a hang-up between programs.
  slaveHold_ = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (slaveHold_ < 0) {
    error = slavePath_ + ": " + std::strerror(errno);
    return false;
  }
  // Raw mode stops the terminal layer from translating or interpreting binary bytes, and from
  // echoing replies back to the simulator as if they were requests.
  for (int fd : {master_, slaveHold_}) {
    termios tio{};
    if (::tcgetattr(fd, &tio) == 0) {
      ::cfmakeraw(&tio);
      ::tcsetattr(fd, TCSANOW, &tio);
    }
  }
  ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
  // Non-blocking, so that RequestStop returns at once even if the pipe is full.
  if (::pipe2(stopPipe_, O_CLOEXEC | O_NONBLOCK) != 0) {
    error = std::string("pipe: ") + std::strerror(errno);
    return false;
  }
  return true;
}

// faults_ and faultSeen_ run in parallel: entry i of one counts the matching requests for entry i
// of the other, so they must grow together.
void DeviceSimulator::AddFault(const FaultRule& rule) {
  faults_.push_back(rule);
  faultSeen_.push_back(0);
}

// Does nothing while an earlier thread has not been joined, even if its loop has already ended.
void DeviceSimulator::Start() {
  if (!thread_.joinable()) thread_ = std::thread([this] { Serve(); });
}

// Joins only a thread that Start made, and may be called again. A Serve running in the caller's
// own thread is ended with RequestStop.
void DeviceSimulator::Stop() {
  if (thread_.joinable()) {
    RequestStop();
    thread_.join();
  }
}

// Writes one byte to the pipe that Serve polls, and takes no lock, since a signal handler may call
// it. The result can be ignored: if the pipe is full, a stop is already waiting in it. Before
// Create it does nothing.
void DeviceSimulator::RequestStop() {
  if (stopPipe_[1] >= 0) {
    const char c = 's';
    [[maybe_unused]] const ssize_t n = ::write(stopPipe_[1], &c, 1);
  }
}

// Returns a copy made under the lock, because the serving thread may append at any moment.
std::vector<RequestSeen> DeviceSimulator::Requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

// At 9600 baud one byte takes 10 / 9600 s, about 1.04 ms. Callers pass the count from the start of
// the reply, so rounding does not add up from byte to byte.
Clock::duration DeviceSimulator::ByteTime(std::size_t bytes) const {
  if (pace_ == 0) return Clock::duration::zero();
  return std::chrono::duration_cast<Clock::duration>(std::chrono::nanoseconds(
      static_cast<std::int64_t>(bytes) * 10 * 1'000'000'000LL / static_cast<std::int64_t>(pace_)));
}

// Faults act at two stages. Those that change the payload come before ReplyFrame, so the checksum
// agrees with the altered content; those that damage the frame itself come after it, and the
// checksum is not computed again.
std::vector<std::uint8_t> DeviceSimulator::Answer(Command command, std::uint16_t parameter,
                                                  const FaultRule* fault) {
  std::uint8_t type = 0;
  std::vector<std::uint8_t> payload;
  Command replyAs = command;
  if (fault && fault->kind == FaultKind::OtherType) replyAs = CommandOf(static_cast<std::uint8_t>(fault->value));
  const LogHeader& h = image_.header;
  switch (replyAs) {
    case Command::GetVer:
      type = 1;
      payload.assign(h.deviceVersion.begin(), h.deviceVersion.end());
      break;
    case Command::GetPara:
      type = 2;
      payload.resize(6);
      PutLe16(payload.data(), h.firstPage);
      PutLe16(payload.data() + 2, h.recordCount);
      PutLe16(payload.data() + 4, h.newestIndex);
      break;
    // Page replies. A page reply forced by an OtherType fault also comes here and takes the
    // parameter of whatever request was sent as its page.
    default: {
      type = 101;
      std::uint32_t page = parameter;
      // Echo and data both follow the changed page, so the reply is consistent in itself. Page 0
      // with offset -1 wraps to 65535.
      if (fault && fault->kind == FaultKind::WrongPage) {
        page = fault->echoPage >= 0 ? static_cast<std::uint32_t>(fault->echoPage)
                                    : static_cast<std::uint32_t>(parameter + fault->echoOffset) & 0xFFFF;
      }
      payload.resize(2);
      PutLe16(payload.data(), fault && fault->kind == FaultKind::BadEcho ? static_cast<std::uint32_t>(fault->value) : page);
      std::uint32_t dataPage = page;
      // Only the data source changes; the echo still names the page asked. With 20 records there
      // are 20 / 9 = 2 full pages and a partial one, so 3, and the first page sends what rising
      // order puts on the third. Pages past the ring keep their own number.
      if (layout_ == PageLayout::Reversed) {
        const std::uint32_t pages = h.recordCount / 9 + (h.recordCount % 9 != 0 ? 1 : 0);
        const std::uint32_t j = (page - h.firstPage) & 0xFFFF;
        if (j < pages) dataPage = (h.firstPage + pages - 1 - j) & 0xFFFF;
      }
      const auto data = PageData(image_, dataPage);
      payload.insert(payload.end(), data.begin(), data.end());
      if (fault && (fault->kind == FaultKind::BadMarker || fault->kind == FaultKind::BigIndex ||
                    fault->kind == FaultKind::Duplicate)) {
        // The 2 skips the echo field. Record 8 starts at 2 + 26 * 8 = 210.
        std::uint8_t* w = payload.data() + 2 + kWireRecord * static_cast<std::size_t>(fault->record);
        if (fault->kind == FaultKind::BadMarker) {
          w[0] = static_cast<std::uint8_t>(fault->value);
        } else if (fault->kind == FaultKind::BigIndex) {
          PutLe16(w + 1, static_cast<std::uint32_t>(fault->value));
        } else {
          // The device's record of that number with its first data byte changed.
          std::array<std::uint8_t, kRecordSize> bytes{};
          EncodeRecord(image_.memory[static_cast<std::size_t>(fault->value)], bytes);
          w[0] = kRecordMarker;
          PutLe16(w + 1, static_cast<std::uint32_t>(fault->value));
          std::copy(bytes.begin() + 8, bytes.begin() + 31, w + 3);
          // XOR with a value that is not zero always changes the byte, so the record is sure to
          // differ from the real one.
          w[3] = static_cast<std::uint8_t>(w[3] ^ 0x5A);
        }
      }
      break;
    }
  }
  std::vector<std::uint8_t> frame = ReplyFrame(type, payload);
  if (fault) {
    switch (fault->kind) {
      // The low checksum byte is the last but one. 0xFF wraps to 0 without a carry and is still
      // wrong.
      case FaultKind::BadChecksum: frame[frame.size() - 2] = static_cast<std::uint8_t>(frame[frame.size() - 2] + 1); break;
      case FaultKind::BadLead: frame[0] = static_cast<std::uint8_t>(fault->value); break;
      case FaultKind::UnknownType: frame[1] = static_cast<std::uint8_t>(fault->value); break;
      default: break;
    }
  }
  return frame;
}

// Runs on the serving thread. arrived is the moment from which the reply's deadlines are counted.
bool DeviceSimulator::HandleRequest(const std::array<std::uint8_t, 10>& frame, Clock::time_point arrived) {
  const Command command = CommandOf(frame[1]);
  const std::uint16_t parameter = static_cast<std::uint16_t>(frame[2] | (frame[3] << 8));
  {
    // Recorded before any decision, so unknown commands and requests left unanswered show up in
    // Requests too. The lock covers just this step.
    std::lock_guard lock(mutex_);
    requests_.push_back({command, parameter});
  }
  if (command == Command::Any) return true;  // a command the device does not know: silence
  const FaultRule* fault = nullptr;
  // The first rule that applies wins, but the loop goes on so that each matching rule counts the
  // request. With nth=2 and times=3 a rule covers its matches 2, 3 and 4, even if an earlier rule
  // takes one of them.
  for (std::size_t i = 0; i < faults_.size(); ++i) {
    const FaultRule& r = faults_[i];
    if (r.command != Command::Any && r.command != command) continue;
    if (r.page >= 0 && (command != Command::GetPage || parameter != r.page)) continue;
    const int n = ++faultSeen_[i];
    if (!fault && n >= r.occurrence && (r.times == 0 || n < r.occurrence + r.times)) fault = &r;
  }
  if (fault && fault->kind == FaultKind::Vanish) {
    CloseLine();
    return false;
  }
  // A new request makes the device drop whatever it had not sent of an earlier reply.
  outbox_.clear();
  std::vector<std::uint8_t> reply;
  if (!fault || fault->kind != FaultKind::NoAnswer) reply = Answer(command, parameter, fault);
  if (fault && fault->kind == FaultKind::Twice) {
    // Copied first, because a vector may not insert a range of its own elements.
    const std::vector<std::uint8_t> again = reply;
    reply.insert(reply.end(), again.begin(), again.end());
  }
  // The older reply is taken out before a Stale fault stores the new one. With two Stale requests
  // in a row, the second therefore sends the first one's reply and holds its own.
  std::vector<std::uint8_t> heldBefore = std::move(held_);
  held_.clear();
  if (fault && fault->kind == FaultKind::Stale) {
    held_ = std::move(reply);
    reply.clear();
  }
  // A reply held back from an earlier request follows this one's.
  reply.insert(reply.end(), heldBefore.begin(), heldBefore.end());
  if (reply.empty()) return true;
  // The request has arrived whole: on a real line its own time has passed by now, and
  // the program's time limit starts only once the request has left, so the reply
  // starts at once.
  Clock::time_point start = arrived;
  if (fault && fault->kind == FaultKind::Late) start += std::chrono::milliseconds(fault->delayMs);
  // Each byte is due when a real line would have finished sending it, hence i + 1.
  for (std::size_t i = 0; i < reply.size(); ++i) {
    Clock::time_point due = start + ByteTime(i + 1);
    // With splitBytes 3, bytes 0 to 2 keep their time and the rest move back by the pause. A split
    // at or past the reply's length has no effect.
    if (fault && fault->kind == FaultKind::Split && i >= static_cast<std::size_t>(fault->splitBytes)) {
      due += std::chrono::milliseconds(fault->delayMs);
    }
    // Bytes due at the same moment share one entry, so an unpaced reply becomes a single block.
    // Deadlines never fall within a reply, which keeps outbox_ in due order.
    if (!outbox_.empty() && outbox_.back().due == due) outbox_.back().bytes.push_back(reply[i]);
    else outbox_.push_back({due, {reply[i]}});
  }
  return true;
}

// Both of the device's ends of the pseudo-terminal close: the program's side sees the
// hang-up an unplugged adapter gives.
void DeviceSimulator::CloseLine() {
  // Said before the line closes: whoever sees the hang-up may ask at once.
  vanished_ = true;
  // Resetting each descriptor to -1 keeps the destructor from closing a number that may by then
  // belong to something else.
  for (int* fd : {&master_, &slaveHold_}) {
    if (*fd >= 0) ::close(*fd);
    *fd = -1;
  }
  outbox_.clear();
}

// Gathers what is due from the front of the queue into one write. This relies on outbox_ being in
// due order, as it stops at the first entry still to come.
void DeviceSimulator::Flush(Clock::time_point now) {
  std::vector<std::uint8_t> ready;
  std::size_t taken = 0;
  while (taken < outbox_.size() && outbox_[taken].due <= now) {
    ready.insert(ready.end(), outbox_[taken].bytes.begin(), outbox_[taken].bytes.end());
    ++taken;
  }
  if (ready.empty()) return;
  const ssize_t n = ::write(master_, ready.data(), ready.size());
  // A failed write counts as nothing written, so the bytes are kept and tried again. If 100 of 256
  // bytes go out, the other 156 return to the front of the queue.
  const std::size_t written = n > 0 ? static_cast<std::size_t>(n) : 0;
  outbox_.erase(outbox_.begin(), outbox_.begin() + static_cast<std::ptrdiff_t>(taken));
  if (written < ready.size()) {
    // The line is full (nobody reads): keep the rest, due now, ahead of the others.
    outbox_.insert(outbox_.begin(), Pending{now, {ready.begin() + static_cast<std::ptrdiff_t>(written), ready.end()}});
  }
}

// Each pass works out how long to sleep, waits for input, a stop or a deadline, handles what came
// in and then flushes. It returns on a stop byte, after a Vanish fault or when ppoll fails for a
// reason other than a signal.
void DeviceSimulator::Serve() {
#ifdef __linux__
  // Paced bytes leave on their deadlines, not up to the default 50 us timer slack late.
  ::prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
#endif
  for (;;) {
    const Clock::time_point now = Clock::now();
    timespec timeout{};
    // Stays null while nothing is queued, which lets ppoll sleep without a limit.
    timespec* wait = nullptr;
    bool blocked = false;
    if (!outbox_.empty()) {
      // Wake for the next byte, but batch bytes due within a millisecond, except that
      // a reply's last byte leaves on time: a paced reply then ends when the line's
      // would, without a wake-up per byte.
      Clock::time_point target = std::max(outbox_.front().due, now + std::chrono::milliseconds(1));
      // With the next byte due in 0.2 ms and the last in 5 ms, the wake-up comes at 1 ms; if the
      // last is due in 0.6 ms, it comes at 0.6 ms.
      target = std::min(target, outbox_.back().due);
      const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
          std::max(Clock::duration::zero(), target - now)).count();
      timeout.tv_sec = static_cast<time_t>(ns / 1'000'000'000);
      timeout.tv_nsec = static_cast<long>(ns % 1'000'000'000);
      wait = &timeout;
      blocked = outbox_.front().due <= now;  // due but not written: the line is full
    }
    // POLLOUT is asked for only when a write is stuck. A line with room is always writable, so
    // asking each time would end every wait at once.
    pollfd fds[2] = {{master_, static_cast<short>(POLLIN | (blocked ? POLLOUT : 0)), 0},
                     {stopPipe_[0], POLLIN, 0}};
    // On a full line the deadline has already passed, and a timeout of zero would make the loop
    // spin; it waits for room instead.
    const int n = ::ppoll(fds, 2, blocked ? nullptr : wait, nullptr);
    // After a signal revents is still 0 from the initialisation, so the pass goes straight to
    // Flush and round again.
    if (n < 0 && errno != EINTR) return;
    if (fds[1].revents & POLLIN) return;
    if (fds[0].revents & POLLIN) {
      std::uint8_t chunk[512];
      // Reads until the non-blocking master has nothing more to give.
      for (;;) {
        const ssize_t got = ::read(master_, chunk, sizeof chunk);
        if (got <= 0) break;
        inbox_.insert(inbox_.end(), chunk, chunk + got);
      }
      const Clock::time_point arrived = Clock::now();
      std::size_t pos = 0;
      // A request may arrive in pieces or several at once, so only whole ones are taken and pos
      // marks how far the buffer is used up.
      while (inbox_.size() - pos >= kRequestSize) {
        if (inbox_[pos] != 0xFF) {
          ++pos;  // resynchronise on the next start byte
          continue;
        }
        std::array<std::uint8_t, kRequestSize> frame;
        std::copy_n(inbox_.begin() + static_cast<std::ptrdiff_t>(pos), kRequestSize, frame.begin());
        const std::uint16_t sum = Sum(std::span(frame).subspan(1, 7));
        if ((sum & 0xFF) != frame[8] || (sum >> 8) != frame[9]) {
          // Moves on by one byte rather than ten, because the real start may lie inside these ten:
          // after a stray 0xFF the true request begins at the next byte.
          ++pos;
          continue;
        }
        // The master is closed by now, so the loop must not touch it again.
        if (!HandleRequest(frame, arrived)) return;
        pos += kRequestSize;
      }
      while (pos < inbox_.size() && inbox_[pos] != 0xFF) ++pos;
      // Keeps the start of an unfinished request, at most nine bytes, for the next read to
      // complete.
      inbox_.erase(inbox_.begin(), inbox_.begin() + static_cast<std::ptrdiff_t>(pos));
    }
    // Takes the time afresh, so that an unpaced reply queued in this pass leaves in the same pass.
    Flush(Clock::now());
  }
}

}  // namespace zev::sim
