/*
 * Builds the download's progress messages as Text values, a Polish key with numbered placeholders
 * plus preformatted arguments, which the session turns into the current language through its
 * dictionary's Show.
 */
#include "session/progress_text.h"

namespace zev {

std::string MinutesSeconds(std::chrono::seconds time) {
  // A negative duration counts as zero, so no part below can come out negative.
  const long long total = std::max<long long>(0, time.count());
  // 3723 s gives 1 h, 3723 / 60 % 60 = 2 min and 3 s: "1:02:03".
  const long long hours = total / 3600, minutes = total / 60 % 60, seconds = total % 60;
  auto two = [](long long n) { return std::string(n < 10 ? "0" : "") + std::to_string(n); };
  if (hours > 0) return std::to_string(hours) + ":" + two(minutes) + ":" + two(seconds);
  return std::to_string(minutes) + ":" + two(seconds);
}

Text PhaseText(DownloadPhase phase) {
  switch (phase) {
    case DownloadPhase::Connecting: return Text("Połączenie z ZEV");
    case DownloadPhase::HandshakeRecovery: return Text("Połączenie z ZEV - czekaj");
    case DownloadPhase::Parameters: return Text("Odbieranie parametrów rejestracji");
    case DownloadPhase::Pages: return Text("Odbieranie danych");
  }
  // Reached only by a value that none of the cases names.
  return Text();
}

Text PageProgressText(const PageProgress& progress) {
  std::vector<std::string> args = {std::to_string(progress.pagesDone), std::to_string(progress.pagesTotal),
                                   std::to_string(progress.recordsSoFar)};
  // The arguments are moved out only on this returning path, so they are still intact when %4 is
  // appended below.
  if (!progress.remaining) return Text("Strona %1 z %2 · %3 rekordów", std::move(args));
  args.push_back(MinutesSeconds(*progress.remaining));
  return Text("Strona %1 z %2 · %3 rekordów · zostało ok. %4", std::move(args));
}

Text HandshakeLeftText(std::chrono::seconds left) {
  return Text("Łączenie potrwa najwyżej jeszcze %1", {MinutesSeconds(left)});
}

Text DownloadCountText(const PageProgress& progress) {
  return Text("Odbieranie: %1 z %2 rekordów",
              {std::to_string(progress.recordsSoFar), std::to_string(progress.recordsExpected)});
}

}  // namespace zev
