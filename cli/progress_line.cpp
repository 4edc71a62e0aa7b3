#include "cli/progress_line.h"

#include <algorithm>
#include <cstdio>

namespace zev::cli {
namespace {

struct Layout {
  bool device;
  int barWidth;  // 0: no bar, only the page count
  bool rate;
  bool left;
};

std::string Build(const ProgressView& v, const Layout& layout) {
  std::string line;
  if (layout.device && !v.device.empty()) {
    line += '[';
    line += v.device;
    line += "] ";
  }
  line += v.caption;
  if (v.total == 0) return line;
  const std::uint32_t done = std::min(v.done, v.total);
  line += "  ";
  if (layout.barWidth > 0) {
    const int filled = static_cast<int>(static_cast<std::uint64_t>(done) * layout.barWidth / v.total);
    line += '[';
    line.append(static_cast<std::size_t>(filled), '#');
    line.append(static_cast<std::size_t>(layout.barWidth - filled), '.');
    line += "] ";
  }
  line += std::to_string(done);
  line += '/';
  line += std::to_string(v.total);
  line += " pages";
  char buf[64];
  if (layout.rate && v.pagesPerSecond > 0) {
    std::snprintf(buf, sizeof buf, "  %.1f pages/s", v.pagesPerSecond);
    line += buf;
  }
  if (layout.left && v.secondsLeft >= 0) {
    std::snprintf(buf, sizeof buf, "  %d:%02d left", v.secondsLeft / 60, v.secondsLeft % 60);
    line += buf;
  }
  return line;
}

// The first `columns` code points of `text`.
std::string Cut(const std::string& text, std::size_t columns) {
  std::size_t seen = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    if (seen == columns) return text.substr(0, i);
    ++seen;
  }
  return text;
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
  static constexpr Layout kLayouts[] = {
      {true, 30, true, true},  {true, 30, false, true}, {true, 30, false, false}, {false, 30, false, false},
      {false, 20, false, false}, {false, 10, false, false}, {false, 0, false, false},
  };
  std::string line;
  for (const Layout& layout : kLayouts) {
    line = Build(view, layout);
    if (TextColumns(line) <= room) return line;
  }
  return Cut(line, room);
}

}  // namespace zev::cli
