#include "cli/progress_line.h"

#include <algorithm>
#include <vector>

namespace zev::cli {
namespace {

constexpr std::string_view kFigureSeparator = " \u00b7 ";

struct Layout {
  bool device = true;
  int barWidth = 30;  // 0: no bar
  bool records = true;
  bool left = true;
  bool fullPages = true;  // "Strona 123 z 556", else "123/556"
  std::size_t phaseWords = static_cast<std::size_t>(-1);  // how many of the phase's words
};

std::vector<std::string_view> Words(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && text[i] == ' ') ++i;
    const std::size_t start = i;
    while (i < text.size() && text[i] != ' ') ++i;
    if (i > start) words.push_back(text.substr(start, i - start));
  }
  return words;
}

std::string Build(const ProgressView& v, const Layout& layout) {
  std::string line;
  auto add = [&line](std::string_view gap, std::string_view part) {
    if (part.empty()) return;
    if (!line.empty()) line += gap;
    line += part;
  };
  if (layout.device && !v.device.empty()) {
    line += '[';
    line += v.device;
    line += ']';
  }
  const auto words = Words(v.phase);
  std::string phase;
  for (std::size_t i = 0; i < std::min(layout.phaseWords, words.size()); ++i) {
    if (i > 0) phase += ' ';
    phase += words[i];
  }
  add(" ", phase);
  if (v.total > 0 && layout.barWidth > 0) {
    const std::uint32_t done = std::min(v.done, v.total);
    const int filled = static_cast<int>(static_cast<std::uint64_t>(done) * layout.barWidth / v.total);
    std::string bar = "[";
    bar.append(static_cast<std::size_t>(filled), '#');
    bar.append(static_cast<std::size_t>(layout.barWidth - filled), '.');
    bar += ']';
    add("  ", bar);
  }
  std::string figures;
  auto figure = [&figures](std::string_view text) {
    if (text.empty()) return;
    if (!figures.empty()) figures += kFigureSeparator;
    figures += text;
  };
  if (v.total > 0) {
    figure(layout.fullPages && !v.pages.empty()
               ? v.pages
               : std::to_string(std::min(v.done, v.total)) + "/" + std::to_string(v.total));
  }
  if (layout.records) figure(v.records);
  if (layout.left) figure(v.left);
  add("  ", figures);
  return line;
}

// The first `columns` code points of `text`.
std::string Cut(std::string_view text, std::size_t columns) {
  std::size_t seen = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    if (seen == columns) return std::string(text.substr(0, i));
    ++seen;
  }
  return std::string(text);
}

}  // namespace

std::size_t TextColumns(std::string_view utf8) {
  std::size_t n = 0;
  for (const char c : utf8) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

std::string FitProgressLine(const ProgressView& view, int columns) {
  if (columns <= 0) columns = 80;
  // One column spare: a line that fills the last column makes some terminals wrap.
  const std::size_t room = static_cast<std::size_t>(std::max(columns - 1, 1));
  std::vector<Layout> layouts;
  Layout layout;
  layouts.push_back(layout);
  layout.device = false;
  layouts.push_back(layout);
  for (const int bar : {20, 10, 0}) {
    layout.barWidth = bar;
    layouts.push_back(layout);
  }
  layout.records = false;
  layouts.push_back(layout);
  layout.fullPages = false;
  layouts.push_back(layout);
  // Then the phase's words go, the last first, before the time left (figures outrank
  // words); then the time left goes, and the words come back as far as they fit.
  const std::size_t phaseWords = Words(view.phase).size();
  for (std::size_t words = phaseWords; words-- > 0;) {
    layout.phaseWords = words;
    layouts.push_back(layout);
  }
  layout.left = false;
  for (std::size_t words = phaseWords + 1; words-- > 0;) {
    layout.phaseWords = words;
    layouts.push_back(layout);
  }
  for (const Layout& l : layouts) {
    const std::string line = Build(view, l);
    if (!line.empty() && TextColumns(line) <= room) return line;
  }
  // Not even the page count fits. It goes whole; the phase's first word is what is left,
  // cut to the room.
  const auto words = Words(view.phase);
  return words.empty() ? std::string() : Cut(words.front(), room);
}

namespace {

// "m:ss"; minutes go on past 59 (a 7000-page ring at 4800 bit/s takes over an hour).
std::string MinutesSeconds(std::chrono::seconds time) {
  const long long total = std::max<long long>(time.count(), 0);
  std::string seconds = std::to_string(total % 60);
  if (seconds.size() < 2) seconds.insert(0, "0");
  return std::to_string(total / 60) + ":" + seconds;
}

}  // namespace

std::string PagesFigure(const Dictionary& dictionary, std::uint32_t done, std::uint32_t total) {
  return dictionary.Show(Text("Strona %1 z %2", {std::to_string(std::min(done, total)), std::to_string(total)}));
}

std::string RecordsFigure(const Dictionary& dictionary, std::uint32_t records) {
  // Polish: 1 rekord, 2-4 rekordy (not 12-14), every other count rekordów; each form
  // has its own key, so every language says it its own way.
  const std::uint32_t ones = records % 10;
  const std::uint32_t tens = records % 100;
  const char* key = records == 1                                            ? "%1 rekord"
                    : ones >= 2 && ones <= 4 && !(tens >= 12 && tens <= 14) ? "%1 rekordy"
                                                                            : "%1 rekordów";
  return dictionary.Show(Text(key, {std::to_string(records)}));
}

std::string TimeLeftFigure(const Dictionary& dictionary, std::chrono::seconds left) {
  return dictionary.Show(Text("zostało ok. %1", {MinutesSeconds(left)}));
}

std::string HandshakeLeftFigure(const Dictionary& dictionary, std::chrono::seconds left) {
  return dictionary.Show(Text("najwyżej jeszcze %1", {MinutesSeconds(left)}));
}

}  // namespace zev::cli
