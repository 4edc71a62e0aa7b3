/*
 * Turns a download's result into the warning for the user, or into nothing when there is nothing
 * to say. DownloadEndWarning chooses by outcome: a finished run is judged by its tally and
 * conflicts, a failed one by its cause and the phase or page it failed in. Each Text pairs a
 * Polish template with its arguments, and the number after % is the argument's place in the list,
 * so the two must be changed together.
 */
#include "session/download_report.h"

#include <string>
#include <vector>

#include "log/record_tally.h"

namespace zev {
namespace {

// How many missing ranges and conflicting records a warning lists; the log lists all.
constexpr std::size_t kRangesInWarning = 20;
// Limits the numbers printed, not the conflicts counted: those past the limit appear as a total.
constexpr std::size_t kConflictsInWarning = 20;

// Also handed to FormatRanges as its `more`, so that missing ranges and conflicts are shortened
// alike: 3 left out reads "(+3)".
std::string More(std::size_t more) { return "(+" + std::to_string(more) + ")"; }

// In these phases the connection was still being made, so a vanished port is worded as a failed
// attempt to connect, not as a broken read.
bool DuringHandshake(DownloadPhase phase) {
  return phase == DownloadPhase::Connecting || phase == DownloadPhase::HandshakeRecovery;
}

// With 25 conflicts the list holds 20 numbers and then ", (+5)". With exactly 20 the loop ends
// before the limit test can match, so no "(+0)" is added.
std::string ConflictList(const std::vector<RecordConflict>& conflicts) {
  std::string list;
  for (std::size_t i = 0; i < conflicts.size(); ++i) {
    if (i == kConflictsInWarning) {
      // As FormatRanges ends a shortened list.
      list += ", " + More(conflicts.size() - i);
      break;
    }
    if (i > 0) list += ", ";
    list += std::to_string(conflicts[i].record);
  }
  return list;
}

// The records that did not arrive or arrived twice differently, for a download that
// asked every page.
std::optional<Text> IncompleteWarning(const DownloadResult& result, std::string_view port) {
  const RecordTally& tally = result.tally;
  const std::string present = std::to_string(tally.present);
  const std::string expected = std::to_string(tally.expected);
  // Built before the cases part, though only the texts for an incomplete tally use it; with
  // nothing missing it is empty.
  const std::string missing = FormatRanges(tally.missing, kRangesInWarning, More);
  if (result.conflicts.empty()) {
    // The one silent ending of a finished download: no conflicts, and present equal to expected.
    // An empty ring, 0 of 0, counts as complete too.
    if (tally.Complete()) return std::nullopt;
    return Text("Odebrano %1 z %2 rekordów. Brakuje rekordów: %3", {present, expected, missing});
  }
  const std::string conflicts = ConflictList(result.conflicts);
  // Every expected record is there, so this text leaves out the list of missing ones. That moves
  // the port to %3 and the conflicts to %4, where the text below has them at %4 and %5.
  if (tally.Complete()) {
    return Text("Odebrano %1 z %2 rekordów, ale niektóre numery przyszły z portu %3 w dwóch różnych wersjach: %4. "
                "Zachowano po jednej wersji każdego z nich; log podaje strony obu. Spróbuj odczytać ponownie; jeśli "
                "to się powtarza, urządzenie ma uszkodzony dziennik.",
                {present, expected, std::string(port), conflicts});
  }
  return Text("Odebrano %1 z %2 rekordów. Brakuje rekordów: %3\nNiektóre numery przyszły z portu %4 w dwóch różnych "
              "wersjach: %5. Zachowano po jednej wersji każdego z nich; log podaje strony obu.",
              {present, expected, missing, std::string(port), conflicts});
}

Text HandshakeWarning(const DownloadResult& result, const std::string& port) {
  // Damaged replies prove that something answered, so that text points at the cable, the speed and
  // interference instead of asking whether the device is switched on.
  switch (result.cause) {
    case FailureCause::PortVanished:
      return Text("Próba połączenia nie powiodła się!\nPort %1 zniknął: system zgłosił, że urządzenia już nie ma. "
                  "Sprawdź kabel USB i adapter, podłącz je ponownie, a potem otwórz port jeszcze raz.",
                  {port});
    case FailureCause::DamagedReplies:
      return Text("Próba połączenia nie powiodła się!\nUrządzenie na porcie %1 odpowiadało, ale odpowiedzi "
                  "docierały uszkodzone. Sprawdź długość kabla, prędkość transmisji i źródła zakłóceń, a potem "
                  "spróbuj ponownie.",
                  {port});
    // Any cause without a case of its own, NoAnswer included, reads as silence here.
    // CommunicationWarning does the reverse: it names NoAnswer and lets its default speak of
    // damaged replies. A cause added to the enum therefore needs a look at both.
    default:
      return Text("Próba połączenia nie powiodła się!\nUrządzenie na porcie %1 nie odpowiedziało. Sprawdź, czy "
                  "jest włączone, czy kabel jest podłączony, czy wybrano właściwy port i czy urządzenie jest w "
                  "trybie komunikacji RS-232.",
                  {port});
  }
}

Text CommunicationWarning(const DownloadResult& result, const std::string& port, ArrivalsShown shown) {
  // A window still shows what arrived; a terminal has nothing on screen to point at.
  const bool inTable = shown == ArrivalsShown::InTheTable;
  // Only a vanished port and a failing page have a second wording that points at the table; the
  // other two texts are the same for a window and a terminal.
  switch (result.cause) {
    case FailureCause::PortVanished:
      if (inTable) {
        return Text("Błąd komunikacji!\nPort %1 zniknął w trakcie odczytu: system zgłosił, że urządzenia już nie ma. "
                    "Sprawdź kabel USB i adapter, podłącz je ponownie, a potem otwórz port jeszcze raz. To, co "
                    "dotarło, jest widoczne w tabeli.",
                    {port});
      }
      return Text("Błąd komunikacji!\nPort %1 zniknął w trakcie odczytu: system zgłosił, że urządzenia już nie ma. "
                  "Sprawdź kabel USB i adapter, podłącz je ponownie, a potem otwórz port jeszcze raz.",
                  {port});
    case FailureCause::PageKeptFailing:
      // Records are named only when both the page and its range are known. The port comes first in
      // the arguments although the sentence starts with the page: page 12 with records 100 and 119
      // reads "Strona 12 (rekordy 100–119)".
      if (result.failedPage && result.failedRecords) {
        const auto [first, last] = *result.failedRecords;
        std::vector<std::string> args{port, std::to_string(*result.failedPage), std::to_string(first),
                                      std::to_string(last)};
        if (inTable) {
          return Text("Błąd komunikacji!\nStrona %2 (rekordy %3–%4) nie dała się odczytać z portu %1 mimo "
                      "powtórzeń. Spróbuj ponownie; to, co dotarło, jest widoczne w tabeli.",
                      std::move(args));
        }
        return Text("Błąd komunikacji!\nStrona %2 (rekordy %3–%4) nie dała się odczytać z portu %1 mimo "
                    "powtórzeń. Spróbuj ponownie.",
                    std::move(args));
      } else {
        // Also serves a known page whose record range is absent. An unknown page shows as "?", so
        // the sentence and its argument places stay the same.
        std::vector<std::string> args{port, result.failedPage ? std::to_string(*result.failedPage) : std::string("?")};
        if (inTable) {
          return Text("Błąd komunikacji!\nStrona %2 nie dała się odczytać z portu %1 mimo powtórzeń. Spróbuj "
                      "ponownie; to, co dotarło, jest widoczne w tabeli.",
                      std::move(args));
        }
        return Text("Błąd komunikacji!\nStrona %2 nie dała się odczytać z portu %1 mimo powtórzeń. Spróbuj "
                    "ponownie.",
                    std::move(args));
      }
    case FailureCause::NoAnswer:
      return Text("Błąd komunikacji!\nUrządzenie na porcie %1 przestało odpowiadać. Sprawdź, czy jest włączone i "
                  "czy kabel jest podłączony, a potem spróbuj ponownie.",
                  {port});
    default:
      return Text("Błąd komunikacji!\nOdpowiedzi urządzenia na porcie %1 docierały uszkodzone. Sprawdź długość "
                  "kabla, prędkość transmisji i źródła zakłóceń, a potem spróbuj ponownie.",
                  {port});
  }
}

}  // namespace

std::optional<Text> DownloadEndWarning(const DownloadResult& result, std::string_view portName, ArrivalsShown shown) {
  const std::string port(portName);
  switch (result.outcome) {
    case DownloadOutcome::NotOpen: return std::nullopt;
    case DownloadOutcome::Done: return IncompleteWarning(result, port);
    case DownloadOutcome::Cancelled: return Text("Odbieranie danych przerwane przez użytkownika!");
    case DownloadOutcome::HandshakeFailed: return HandshakeWarning(result, port);
    case DownloadOutcome::CommunicationError: return CommunicationWarning(result, port, shown);
    case DownloadOutcome::PortVanished:
      // The phase picks the function, but each function then picks its text by result.cause, so
      // the vanished-port wording appears only when the cause says PortVanished as well.
      return DuringHandshake(result.endedIn) ? HandshakeWarning(result, port) : CommunicationWarning(result, port, shown);
  }
  // The switch has no default, so a compiler can warn about an outcome added without a case; this
  // line covers a value that matches none.
  return std::nullopt;
}

}  // namespace zev
