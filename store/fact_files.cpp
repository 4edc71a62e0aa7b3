/*
 * Turns a fact into a small text file and back, one "key value" line per field in a fixed order.
 * WriteFactFile builds the text with Lines; ReadFactFile walks it with Reader, which expects the
 * same keys in the same order and keeps the first mismatch as the error. Parsing is strict:
 * numbers, escapes and identifiers are accepted only in the spelling the writer uses. Optional
 * lines are found by peeking at the next key. A change to a field's name, place or encoding
 * therefore has to be made in both functions at once.
 */
#include "store/fact_files.h"

#include <charconv>
#include <limits>
#include <vector>

namespace zev::store {
namespace {

// The reader compares the whole first line with this, while the writer builds the same line from a
// key and a value; the two must change together.
constexpr std::string_view kMagic = "zev2log-fact 1";

// One table serves the writer, the reader and the file names. A new kind needs a row here and a
// case in WriteFactFile, ReadFactFile and FactFileName.
struct KindName {
  FactFile::Kind kind;
  std::string_view name;
};
constexpr KindName kKinds[] = {
    {FactFile::Kind::Download, "download"},         {FactFile::Kind::Device, "device"},
    {FactFile::Kind::Label, "label"},               {FactFile::Kind::SameDevice, "same-device"},
    {FactFile::Kind::Continuation, "continuation"}, {FactFile::Kind::Tombstone, "tombstone"},
    {FactFile::Kind::Decision, "decision"},         {FactFile::Kind::Confirmation, "confirmation"},
};

// The words stand in files already written, so changing one would make the reader refuse those
// files.
struct EndingText {
  DownloadEnding ending;
  std::string_view name;
};
constexpr EndingText kEndings[] = {
    {DownloadEnding::Complete, "complete"},
    {DownloadEnding::Incomplete, "incomplete"},
    {DownloadEnding::CommunicationError, "communication-error"},
    {DownloadEnding::Cancelled, "cancelled"},
    {DownloadEnding::PortVanished, "port-vanished"},
    {DownloadEnding::Imported, "imported"},
};

std::string_view KindText(FactFile::Kind kind) {
  for (const auto& k : kKinds) {
    if (k.kind == kind) return k.name;
  }
  return "device";
}

// Escapes the space, control bytes, '%' and everything outside ASCII, so a value can hold neither
// a line break nor a raw space. "A 5%" becomes "A%205%25". A non-ASCII character is escaped byte
// by byte, and an empty value stays empty.
std::string Encode(std::string_view value) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : value) {
    // Where char is signed, a byte from 0x80 up would be negative and u >> 4 would not be a valid
    // index into kHex; the unsigned copy keeps it within 0 to 15.
    const auto u = static_cast<unsigned char>(c);
    if (u > 0x20 && u < 0x7f && c != '%') {
      out.push_back(c);
    } else {
      out.push_back('%');
      out.push_back(kHex[u >> 4]);
      out.push_back(kHex[u & 0xf]);
    }
  }
  return out;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;  // lower case is not what the writer writes
}

// Exactly the writer's encoding: upper-case escapes, and only where the writer escapes.
std::optional<std::string> Decode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto u = static_cast<unsigned char>(text[i]);
    if (text[i] == '%') {
      // Two digits must follow the '%': in "%4" i + 2 equals the size, so it is refused before
      // text[i + 2] is read.
      if (i + 2 >= text.size()) return std::nullopt;
      const int hi = HexDigit(text[i + 1]), lo = HexDigit(text[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      const auto byte = static_cast<unsigned char>(hi * 16 + lo);
      // An escape for a byte the writer leaves plain is refused, such as "%41" for "A". Each value
      // thus has one spelling, and equal facts have equal text.
      if (byte > 0x20 && byte < 0x7f && byte != '%') return std::nullopt;
      out.push_back(static_cast<char>(byte));
      // Skips the two digits; the loop's own step passes the '%'.
      i += 2;
    } else if (u > 0x20 && u < 0x7f) {
      out.push_back(text[i]);
    } else {
      // A raw space, control byte or non-ASCII byte is one the writer would have escaped.
      return std::nullopt;
    }
  }
  return out;
}

// Collects the lines of one file. Put writes a value as it is, so it suits only values that cannot
// contain a line break; free text goes through Text, which encodes it.
class Lines {
 public:
  void Put(std::string_view key, std::string_view value) {
    text_ += key;
    text_ += ' ';
    text_ += value;
    text_ += '\n';
  }
  void Text(std::string_view key, std::string_view value) { Put(key, Encode(value)); }
  void Int(std::string_view key, std::int64_t value) { Put(key, std::to_string(value)); }
  // Moves the text out, so it is called once, after the last line.
  std::string Take() { return std::move(text_); }

 private:
  std::string text_;
};

// Inclusive ranges: {1, 3} and {7, 7} give "1-3,7-7". No ranges give "-", which RangesFrom reads
// back as an empty list.
std::string RangesText(const std::vector<std::pair<std::uint32_t, std::uint32_t>>& ranges) {
  std::string out;
  for (const auto& [from, to] : ranges) {
    if (!out.empty()) out.push_back(',');
    out += std::to_string(from) + "-" + std::to_string(to);
  }
  return out.empty() ? "-" : out;
}

// Reads the lines back in the writer's order; the first mismatch ends the file.
class Reader {
 public:
  // Holds a view, not a copy: the text must outlive the Reader and the views that Line and Raw
  // return.
  explicit Reader(std::string_view text) : text_(text) {}

  // Gives the next line without its "\n" and moves past it. Nothing is returned, and at_ stays
  // put, at the end of the text or when the last line is unfinished.
  std::optional<std::string_view> Line() {
    if (at_ >= text_.size()) return std::nullopt;
    const std::size_t end = text_.find('\n', at_);
    if (end == std::string_view::npos) return std::nullopt;  // every line ends with "\n"
    const std::string_view line = text_.substr(at_, end - at_);
    at_ = end + 1;
    return line;
  }
  bool AtEnd() const { return at_ == text_.size(); }
  // Whether the next line is `key`'s: for the fields a later program added, which an
  // earlier one's files lack.
  bool Next(std::string_view key) const {
    // Looks without moving at_, so a missing optional line leaves the next read where it was. The
    // test for the space keeps a key from matching a longer one that begins with it.
    const std::string_view rest = text_.substr(at_);
    return rest.size() > key.size() && rest.substr(0, key.size()) == key && rest[key.size()] == ' ';
  }

  // The raw value of the next line, which must be `key`.
  std::optional<std::string_view> Raw(std::string_view key) {
    // The line is used up even when its key is wrong, so there is no trying again with another
    // key; optional fields ask Next first. The length is tested before the character after the key
    // is read. For "kind device" the value starts at 5.
    const auto line = Line();
    if (!line || line->size() < key.size() + 1 || line->substr(0, key.size()) != key || (*line)[key.size()] != ' ') {
      return Fail(key);
    }
    return line->substr(key.size() + 1);
  }
  std::optional<std::string> Text(std::string_view key) {
    const auto raw = Raw(key);
    if (!raw) return std::nullopt;
    auto decoded = Decode(*raw);
    // Raw has recorded its own failure by now; this records a line that was there but wrongly
    // encoded. The empty `decoded` is then returned.
    if (!decoded) Fail(key);
    return decoded;
  }
  // Both bounds are inclusive. Text that is no number and a number out of range give the same
  // error, the field's name.
  std::optional<std::int64_t> Int(std::string_view key, std::int64_t min = std::numeric_limits<std::int64_t>::min(),
                                  std::int64_t max = std::numeric_limits<std::int64_t>::max()) {
    const auto raw = Raw(key);
    if (!raw) return std::nullopt;
    const auto value = ParseInt(*raw);
    if (!value || *value < min || *value > max) {
      Fail(key);
      return std::nullopt;
    }
    return value;
  }
  std::optional<std::string> Uuid(std::string_view key) {
    const auto raw = Raw(key);
    if (!raw) return std::nullopt;
    if (!IsUuidText(*raw)) {
      Fail(key);
      return std::nullopt;
    }
    return std::string(*raw);
  }
  // Checks the form only: 64 lower-case hex digits. An all-zero hash passes here and is refused
  // for tombstones by TombstoneProblem.
  std::optional<std::string> Sha(std::string_view key) {
    const auto raw = Raw(key);
    if (!raw) return std::nullopt;
    if (raw->size() != 64) return Fail(key), std::nullopt;
    for (const char c : *raw) {
      if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return Fail(key), std::nullopt;
    }
    return std::string(*raw);
  }

  // Decimal, no sign but a leading "-", no leading zeros, within int64.
  static std::optional<std::int64_t> ParseInt(std::string_view text) {
    // "0", "12" and "-5" pass; "007", "-0" and "-" do not. Empty text is turned away by
    // digits.empty() before text[0] is read.
    const std::string_view digits = text.starts_with('-') ? text.substr(1) : text;
    if (digits.empty() || (digits.size() > 1 && digits[0] == '0') || (text[0] == '-' && digits == "0")) {
      return std::nullopt;
    }
    std::int64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars stops at the first character it cannot use, so "12x" is caught by the test of
    // `end`. A value beyond int64 sets ec, and a leading "+" is not accepted.
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
  }

  // Keeps only the first failure, the one where reading went wrong. The nullopt_t it returns lets
  // a function with any optional result write return Fail(key).
  std::nullopt_t Fail(std::string_view key) {
    if (error_.empty()) error_ = "expected the field '" + std::string(key) + "'";
    return std::nullopt;
  }
  const std::string& error() const { return error_; }

 private:
  std::string_view text_;
  std::size_t at_ = 0;
  std::string error_;
};

// The reverse of RangesText. An empty list must be written "-"; empty text is refused, since its
// one part has no dash.
std::optional<std::vector<std::pair<std::uint32_t, std::uint32_t>>> RangesFrom(std::string_view text) {
  std::vector<std::pair<std::uint32_t, std::uint32_t>> out;
  if (text == "-") return out;
  std::size_t at = 0;
  while (true) {
    // The last part runs to the end of the text. After a trailing comma, as in "1-3,", at is 4 and
    // so is the size: the part is empty, has no dash and is refused.
    std::size_t end = text.find(',', at);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view part = text.substr(at, end - at);
    const std::size_t dash = part.find('-');
    if (dash == std::string_view::npos) return std::nullopt;
    const auto from = Reader::ParseInt(part.substr(0, dash));
    const auto to = Reader::ParseInt(part.substr(dash + 1));
    // Testing `to` against the 32-bit limit covers `from` as well, because from <= to. The casts
    // below therefore lose nothing.
    if (!from || !to || *from < 0 || *to < *from || *to > std::numeric_limits<std::uint32_t>::max()) {
      return std::nullopt;
    }
    out.emplace_back(static_cast<std::uint32_t>(*from), static_cast<std::uint32_t>(*to));
    if (end == text.size()) return out;
    at = end + 1;
  }
}

}  // namespace

// 32 lower-case hex digits in groups of 8, 4, 4, 4 and 12, with hyphens at 8, 13, 18 and 23, make
// 36 characters. Upper case is refused, so a uuid has one spelling and can be compared as a
// string. The version digits are not looked at.
bool IsUuidText(std::string_view text) {
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return false;
    } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
      return false;
    }
  }
  return true;
}

// Uuids and hashes go out unencoded and unchecked, so the caller must supply them in the form that
// Reader's Uuid and Sha accept, or the file cannot be read back. The order of the lines is part of
// the format.
std::string WriteFactFile(const FactFile& f) {
  Lines out;
  out.Put("zev2log-fact", "1");
  out.Put("kind", KindText(f.kind));
  switch (f.kind) {
    case FactFile::Kind::Download: {
      const DownloadFact& d = f.download;
      out.Put("uuid", d.uuid);
      out.Put("sha256", d.sha256);
      out.Int("taken_utc", d.takenUtc);
      out.Int("utc_offset_min", d.utcOffsetMinutes);
      out.Text("port", d.port);
      out.Text("program_version", d.programVersion);
      out.Text("source_file", d.sourceFile);
      std::string_view ending = "complete";
      for (const auto& e : kEndings) {
        if (e.ending == d.ending) ending = e.name;
      }
      out.Put("ending", ending);
      out.Int("tally_present", d.tally.present);
      out.Int("tally_expected", d.tally.expected);
      out.Int("tally_beyond_memory", d.tally.beyondMemory);
      out.Put("tally_missing", RangesText(d.tally.missing));
      out.Put("device", d.assignment.deviceUuid);
      out.Int("assigned_utc", d.assignment.assignedUtc);
      out.Int("flagged", d.assignment.flagged ? 1 : 0);
      // Only a second visit that carried records has these; files without them are a
      // download that read the whole ring (and every file written before they existed).
      if (!d.carriedFrom.empty()) {
        // The two lines go together: the reader demands carried_ranges once it has seen
        // carried_from. They come before filed_by because the reader looks for them in that order.
        out.Put("carried_from", d.carriedFrom);
        out.Put("carried_ranges", RangesText(d.carriedRanges));
      }
      // Who filed it by hand; one the rule filed (or an earlier program's) has no line.
      if (!d.assignment.who.empty()) out.Text("filed_by", d.assignment.who);
      break;
    }
    case FactFile::Kind::Device:
      out.Put("uuid", f.device.uuid);
      out.Int("created_utc", f.device.createdUtc);
      break;
    case FactFile::Kind::Label:
      out.Put("uuid", f.label.uuid);
      out.Put("device", f.label.deviceUuid);
      out.Text("name", f.label.name);
      out.Text("site", f.label.site);
      out.Int("made_utc", f.label.madeUtc);
      // "-" stands for a label without a number; the reader otherwise accepts only numbers above
      // 0.
      out.Put("server_seq", f.label.serverSeq ? std::to_string(*f.label.serverSeq) : "-");
      break;
    case FactFile::Kind::SameDevice:
      out.Put("uuid", f.sameDevice.uuid);
      out.Put("a", f.sameDevice.a);
      out.Put("b", f.sameDevice.b);
      out.Int("recorded_utc", f.sameDevice.recordedUtc);
      break;
    case FactFile::Kind::Continuation:
      out.Put("uuid", f.continuation.uuid);
      out.Put("device", f.continuation.deviceUuid);
      out.Put("earlier", f.continuation.earlierUuid);
      out.Int("recorded_utc", f.continuation.recordedUtc);
      // Who recorded it; a continuation of an earlier program knows no one and has no line.
      if (!f.continuation.who.empty()) out.Text("who", f.continuation.who);
      break;
    case FactFile::Kind::Tombstone:
      out.Put("download", f.tombstone.downloadUuid);
      out.Put("sha256", f.tombstone.sha256);
      out.Int("forgotten_utc", f.tombstone.forgottenUtc);
      break;
    case FactFile::Kind::Decision:
      out.Put("uuid", f.decision.uuid);
      out.Put("a", f.decision.a);
      out.Put("b", f.decision.b);
      out.Put("same", f.decision.same ? "yes" : "no");
      out.Text("who", f.decision.who);
      out.Int("decided_utc", f.decision.decidedUtc);
      break;
    case FactFile::Kind::Confirmation:
      out.Put("uuid", f.confirmation.uuid);
      out.Put("download", f.confirmation.downloadUuid);
      out.Put("device", f.confirmation.deviceUuid);
      out.Text("who", f.confirmation.who);
      out.Int("decided_utc", f.confirmation.decidedUtc);
      break;
  }
  // The closing line shows that the file is whole: a file cut off at an earlier line lacks it and
  // is refused.
  out.Put("end", ".");
  return out.Take();
}

// Returns a fact only when every line was as expected; otherwise `error` says why. It is cleared
// first, so text left from an earlier call cannot be taken for this one's. A download comes back
// without image bytes, as the file has no line for them.
std::optional<FactFile> ReadFactFile(std::string_view text, std::string& error) {
  error.clear();
  // Tested before any parsing, so the work and the memory used stay bounded by the limit.
  if (text.size() > kMaxFactFileSize) {
    error = "the file is larger than a fact file can be";
    return std::nullopt;
  }
  Reader in(text);
  const auto magic = in.Line();
  if (!magic || *magic != kMagic) {
    error = "not a fact file of version 1";
    return std::nullopt;
  }
  const auto kindText = in.Raw("kind");
  FactFile f;
  bool known = false;
  // A missing kind line and an unknown word both leave `known` false and end in the same error.
  if (kindText) {
    for (const auto& k : kKinds) {
      if (k.name == *kindText) {
        f.kind = k.kind;
        known = true;
      }
    }
  }
  if (!known) {
    error = "unknown kind of fact";
    return std::nullopt;
  }
  bool ok = false;
  switch (f.kind) {
    case FactFile::Kind::Download: {
      DownloadFact& d = f.download;
      const auto uuid = in.Uuid("uuid");
      // Each field is read only if the one before it was. The first failure stops the chain, so
      // its key stays in the error, and a value in the last variable means that all the earlier
      // ones can be dereferenced.
      const auto sha = uuid ? in.Sha("sha256") : std::nullopt;
      const auto taken = sha ? in.Int("taken_utc") : std::nullopt;
      // At most a day either way, 1440 minutes, which also makes the later cast to int32 exact.
      const auto offset = taken ? in.Int("utc_offset_min", -24 * 60, 24 * 60) : std::nullopt;
      const auto port = offset ? in.Text("port") : std::nullopt;
      const auto program = port ? in.Text("program_version") : std::nullopt;
      const auto source = program ? in.Text("source_file") : std::nullopt;
      const auto ending = source ? in.Raw("ending") : std::nullopt;
      bool endingKnown = false;
      if (ending) {
        for (const auto& e : kEndings) {
          if (e.name == *ending) {
            d.ending = e.ending;
            endingKnown = true;
          }
        }
        // Raw succeeded here, so no failure is recorded yet for an unknown word; without this the
        // error would not name the field.
        if (!endingKnown) in.Fail("ending");
      }
      constexpr std::int64_t kU32 = std::numeric_limits<std::uint32_t>::max();
      // The limits of 0 and kU32 are what make the casts to uint32 below exact.
      const auto present = endingKnown ? in.Int("tally_present", 0, kU32) : std::nullopt;
      const auto expected = present ? in.Int("tally_expected", 0, kU32) : std::nullopt;
      const auto beyond = expected ? in.Int("tally_beyond_memory", 0, kU32) : std::nullopt;
      const auto missingText = beyond ? in.Raw("tally_missing") : std::nullopt;
      const auto missing = missingText ? RangesFrom(*missingText) : std::nullopt;
      // RangesFrom knows nothing of the Reader, so its failure is recorded here.
      if (missingText && !missing) in.Fail("tally_missing");
      const auto device = missing ? in.Uuid("device") : std::nullopt;
      const auto assigned = device ? in.Int("assigned_utc") : std::nullopt;
      const auto flagged = assigned ? in.Int("flagged", 0, 1) : std::nullopt;
      std::optional<std::string> carriedFrom;
      std::optional<std::vector<std::pair<std::uint32_t, std::uint32_t>>> carriedRanges;
      bool carriedOk = true;
      // With no carried_from line carriedOk stays true and the download is read as one without
      // carried records. Once the line is there, a bad uuid or bad ranges refuse the whole file.
      if (flagged && in.Next("carried_from")) {
        carriedFrom = in.Uuid("carried_from");
        const auto rangesText = carriedFrom ? in.Raw("carried_ranges") : std::nullopt;
        carriedRanges = rangesText ? RangesFrom(*rangesText) : std::nullopt;
        if (rangesText && !carriedRanges) in.Fail("carried_ranges");
        carriedOk = carriedRanges.has_value();
      }
      // Written only when someone is known: an empty one is not what the writer writes.
      std::optional<std::string> filedBy = std::string();
      // filedBy starts as an empty string, meaning that no line was there and no one is known.
      // Only a failed read leaves it without a value, which stops the test below.
      if (flagged && carriedOk && in.Next("filed_by")) {
        filedBy = in.Text("filed_by");
        if (filedBy && filedBy->empty()) {
          in.Fail("filed_by");
          filedBy.reset();
        }
      }
      // `flagged` having a value vouches for the whole chain from uuid on; the two optional parts
      // are tested by themselves.
      if (flagged && carriedOk && filedBy) {
        if (carriedFrom) {
          d.carriedFrom = *carriedFrom;
          d.carriedRanges = *carriedRanges;
        }
        d.uuid = *uuid;
        d.sha256 = *sha;
        d.takenUtc = *taken;
        d.utcOffsetMinutes = static_cast<std::int32_t>(*offset);
        d.port = *port;
        d.programVersion = *program;
        d.sourceFile = *source;
        d.tally.present = static_cast<std::uint32_t>(*present);
        d.tally.expected = static_cast<std::uint32_t>(*expected);
        d.tally.beyondMemory = static_cast<std::uint32_t>(*beyond);
        d.tally.missing = *missing;
        // The assignment names its download too. The file writes that uuid once, so it is filled
        // in from the download's own.
        d.assignment = AssignmentFact{*uuid, *device, *assigned, *flagged == 1, *filedBy};
        ok = true;
      }
      break;
    }
    case FactFile::Kind::Device: {
      const auto uuid = in.Uuid("uuid");
      const auto created = uuid ? in.Int("created_utc") : std::nullopt;
      if (created) {
        f.device = DeviceFact{*uuid, *created};
        ok = true;
      }
      break;
    }
    case FactFile::Kind::Label: {
      const auto uuid = in.Uuid("uuid");
      const auto device = uuid ? in.Uuid("device") : std::nullopt;
      const auto name = device ? in.Text("name") : std::nullopt;
      const auto site = name ? in.Text("site") : std::nullopt;
      const auto made = site ? in.Int("made_utc") : std::nullopt;
      const auto seqText = made ? in.Raw("server_seq") : std::nullopt;
      // Stays empty for "-". A number must be above 0, so "0" and "-3" are refused with the field
      // named.
      std::optional<std::int64_t> seq;
      bool seqOk = false;
      if (seqText) {
        if (*seqText == "-") {
          seqOk = true;
        } else if ((seq = Reader::ParseInt(*seqText)) && *seq > 0) {
          seqOk = true;
        } else {
          in.Fail("server_seq");
        }
      }
      if (seqOk) {
        f.label = LabelFact{*uuid, *device, *name, *site, *made, seq};
        ok = true;
      }
      break;
    }
    case FactFile::Kind::SameDevice: {
      const auto uuid = in.Uuid("uuid");
      const auto a = uuid ? in.Uuid("a") : std::nullopt;
      const auto b = a ? in.Uuid("b") : std::nullopt;
      const auto recorded = b ? in.Int("recorded_utc") : std::nullopt;
      // The last value of the chain stands for all of them, as in the other kinds.
      if (recorded) {
        f.sameDevice = SameDeviceFact{*uuid, *a, *b, *recorded};
        ok = true;
      }
      break;
    }
    case FactFile::Kind::Continuation: {
      const auto uuid = in.Uuid("uuid");
      const auto device = uuid ? in.Uuid("device") : std::nullopt;
      const auto earlier = device ? in.Uuid("earlier") : std::nullopt;
      const auto recorded = earlier ? in.Int("recorded_utc") : std::nullopt;
      // Written only when someone is known: an empty one is not what the writer writes.
      std::optional<std::string> who = std::string();
      // As with filed_by: an absent line leaves `who` empty but present, and a bad or empty one
      // leaves it without a value.
      if (recorded && in.Next("who")) {
        who = in.Text("who");
        if (who && who->empty()) {
          in.Fail("who");
          who.reset();
        }
      }
      if (recorded && who) {
        f.continuation = ContinuationFact{*uuid, *device, *earlier, *recorded, *who};
        ok = true;
      }
      break;
    }
    case FactFile::Kind::Tombstone: {
      const auto download = in.Uuid("download");
      const auto sha = download ? in.Sha("sha256") : std::nullopt;
      const auto forgotten = sha ? in.Int("forgotten_utc") : std::nullopt;
      if (forgotten) {
        f.tombstone = TombstoneFact{*download, *sha, *forgotten};
        ok = true;
      }
      break;
    }
    case FactFile::Kind::Decision: {
      const auto uuid = in.Uuid("uuid");
      const auto a = uuid ? in.Uuid("a") : std::nullopt;
      const auto b = a ? in.Uuid("b") : std::nullopt;
      const auto same = b ? in.Raw("same") : std::nullopt;
      // Leaves the switch with `ok` still false and the error naming this field.
      if (same && *same != "yes" && *same != "no") {
        in.Fail("same");
        break;
      }
      const auto who = same ? in.Text("who") : std::nullopt;
      const auto decided = who ? in.Int("decided_utc") : std::nullopt;
      if (decided) {
        f.decision = DeviceDecisionFact{*uuid, *a, *b, *same == "yes", *who, *decided};
        ok = true;
      }
      break;
    }
    case FactFile::Kind::Confirmation: {
      const auto uuid = in.Uuid("uuid");
      const auto download = uuid ? in.Uuid("download") : std::nullopt;
      const auto device = download ? in.Uuid("device") : std::nullopt;
      const auto who = device ? in.Text("who") : std::nullopt;
      const auto decided = who ? in.Int("decided_utc") : std::nullopt;
      if (decided) {
        f.confirmation = ConfirmationFact{*uuid, *download, *device, *who, *decided};
        ok = true;
      }
      break;
    }
  }
  // The closing line is looked for only after a good fact, so that an earlier field's error is the
  // one reported.
  if (ok) {
    const auto end = in.Raw("end");
    // AtEnd refuses anything after the closing line, even one more empty line.
    ok = end && *end == "." && in.AtEnd();
    // A missing or misnamed line was recorded by Raw already. A value other than "." or text after
    // the line was not, so it is recorded here.
    if (!ok && in.error().empty()) in.Fail("end");
  }
  if (!ok) {
    error = in.error().empty() ? "the file is not a fact file" : in.error();
    return std::nullopt;
  }
  return f;
}

// The name is the kind, a hyphen, the identity and ".fact". A tombstone takes the uuid of the
// download it forgets, so two tombstones for one download share a name. Kinds such as same-device
// contain a hyphen themselves, so the first hyphen does not mark where the uuid begins.
std::string FactFileName(const FactFile& fact) {
  std::string id;
  switch (fact.kind) {
    case FactFile::Kind::Download:
      id = fact.download.uuid;
      break;
    case FactFile::Kind::Device:
      id = fact.device.uuid;
      break;
    case FactFile::Kind::Label:
      id = fact.label.uuid;
      break;
    case FactFile::Kind::SameDevice:
      id = fact.sameDevice.uuid;
      break;
    case FactFile::Kind::Continuation:
      id = fact.continuation.uuid;
      break;
    case FactFile::Kind::Tombstone:
      id = fact.tombstone.downloadUuid;
      break;
    case FactFile::Kind::Decision:
      id = fact.decision.uuid;
      break;
    case FactFile::Kind::Confirmation:
      id = fact.confirmation.uuid;
      break;
  }
  return std::string(KindText(fact.kind)) + "-" + id + ".fact";
}

// The same stem as the download's fact file, with ".zev" in place of ".fact", so the uuid alone
// leads from one to the other.
std::string DownloadImageName(const std::string& downloadUuid) { return "download-" + downloadUuid + ".zev"; }

}  // namespace zev::store
