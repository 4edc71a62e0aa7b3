/*
 * Gives the buttons of one window distinct access keys, first come, first served. Captions are
 * handled in order and each key taken is marked in a shared bitset, so a later button has to find
 * another letter.
 */
#include "session/access_keys.h"

#include <bitset>

namespace zev {
namespace {

char KeyOf(char c) {
  if (c >= 'a' && c <= 'z') return static_cast<char>(c - 'a' + 'A');
  if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return c;
  // 0 stands for a character that cannot be a key. Bytes of non-ASCII UTF-8 letters end here too,
  // which keeps the bitset index below 128.
  return 0;
}

// Index of the first free letter of `text`, word starts first; npos when none.
std::size_t FreeLetter(const std::string& text, const std::bitset<128>& used) {
  for (int pass = 0; pass < 2; ++pass) {
    for (std::size_t i = 0; i < text.size(); ++i) {
      const char key = KeyOf(text[i]);
      if (key == 0 || used[static_cast<unsigned char>(key)]) continue;
      const bool wordStart = i == 0 || text[i - 1] == ' ' || text[i - 1] == '/';
      if (pass == 1 || wordStart) return i;
    }
  }
  return std::string::npos;
}

std::string Escaped(const std::string& text) {
  std::string out;
  for (const char c : text) {
    if (c == '&') out += '&';
    out += c;
  }
  return out;
}

}  // namespace

std::vector<AccessKeyed> AssignAccessKeys(const std::vector<ButtonCaption>& captions) {
  std::bitset<128> used;
  std::vector<AccessKeyed> out;
  out.reserve(captions.size());
  for (const ButtonCaption& c : captions) {
    AccessKeyed keyed;
    const std::size_t own = FreeLetter(c.text, used);
    if (own != std::string::npos) {
      keyed.key = KeyOf(c.text[own]);
      keyed.inCaption = true;
      // The marker goes in after both halves are escaped, or it would be doubled as well: "A&B"
      // with A already taken becomes "A&&&B".
      keyed.caption = Escaped(c.text.substr(0, own)) + "&" + Escaped(c.text.substr(own));
    } else {
      keyed.caption = Escaped(c.text);
      const std::size_t hinted = FreeLetter(c.hint, used);
      if (hinted != std::string::npos) keyed.key = KeyOf(c.hint[hinted]);
    }
    if (keyed.key != 0) used.set(static_cast<unsigned char>(keyed.key));
    out.push_back(std::move(keyed));
  }
  return out;
}

}  // namespace zev
