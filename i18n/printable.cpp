#include "i18n/printable.h"

namespace zev {
namespace {

void AppendEscaped(std::string& out, unsigned char byte) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += "\\x";
  out += kHex[byte >> 4];
  out += kHex[byte & 0xF];
}

// Length of the UTF-8 sequence starting at text[i], 0 when it is not well formed
// (overlong forms, surrogates and values past U+10FFFF included).
std::size_t SequenceLength(std::string_view text, std::size_t i) {
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = b(i);
  std::size_t n = 0;
  unsigned char lo = 0x80, hi = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) n = 2;
  else if (lead >= 0xE0 && lead <= 0xEF) {
    n = 3;
    if (lead == 0xE0) lo = 0xA0;
    if (lead == 0xED) hi = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    n = 4;
    if (lead == 0xF0) lo = 0x90;
    if (lead == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  if (i + n > text.size()) return 0;
  if (b(i + 1) < lo || b(i + 1) > hi) return 0;
  for (std::size_t k = 2; k < n; ++k) {
    if (b(i + k) < 0x80 || b(i + k) > 0xBF) return 0;
  }
  return n;
}

// Characters that show nothing yet change what is shown around them: the bidirectional
// controls (U+200E, U+200F, U+202A..U+202E, U+2066..U+2069) can turn "gpj.exe" into
// what reads "exe.jpg", and the zero-width ones (U+200B..U+200D, U+2060, U+FEFF) make two
// different names look alike. They are escaped as the controls are.
bool IsInvisibleFormat(char32_t cp) {
  return (cp >= 0x200B && cp <= 0x200F) || (cp >= 0x202A && cp <= 0x202E) || cp == 0x2060 ||
         (cp >= 0x2066 && cp <= 0x2069) || cp == 0xFEFF;
}

char32_t CodePointOf3(std::string_view seq) {
  return (static_cast<char32_t>(static_cast<unsigned char>(seq[0]) & 0x0F) << 12) |
         (static_cast<char32_t>(static_cast<unsigned char>(seq[1]) & 0x3F) << 6) |
         static_cast<char32_t>(static_cast<unsigned char>(seq[2]) & 0x3F);
}

}  // namespace

std::string Printable(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      if (c < 0x20 || c == 0x7F) AppendEscaped(out, c);
      else out.push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    const std::size_t n = SequenceLength(text, i);
    if (n == 0) {
      AppendEscaped(out, c);
      ++i;
      continue;
    }
    // U+0080..U+009F, the C1 controls (CSI among them), arrive as C2 80..C2 9F.
    const bool c1Control = n == 2 && c == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0;
    if (c1Control || (n == 3 && IsInvisibleFormat(CodePointOf3(text.substr(i, 3))))) {
      for (std::size_t k = 0; k < n; ++k) AppendEscaped(out, static_cast<unsigned char>(text[i + k]));
    } else {
      out.append(text.substr(i, n));
    }
    i += n;
  }
  return out;
}

}  // namespace zev
