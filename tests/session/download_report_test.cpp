// The warnings at a download's end, in both languages: the first line technicians know,
// then what the program saw and what to check, naming the port.
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "i18n/dictionary.h"
#include "link/download.h"
#include "session/download_report.h"

namespace zev {
namespace {

// Checks the wording of the message shown at the end of a download by comparing it, character for
// character, with a Polish and an English text. Small builder functions fill in a DownloadResult
// by hand, so no port or device takes part. Each result sits in a table row next to its two
// expected texts, and one parameterised test runs once per row. The test asks for the warning a
// single time and renders that same Text twice through one dictionary, first in Polish and then
// after the English words are loaded, so the order of the two checks matters.
struct ReportCase {
  const char* name;
  DownloadResult result;
  // This pointer alone decides whether a warning is expected; the test returns before it reads
  // either text when this is null. A row that sets it must therefore set english too, because both
  // are then compared.
  const char* polish;   // nullptr: nothing to say
  const char* english;
  // Where what arrived stays for the warning to point at: a window's table, or nowhere
  // (the command line).
  ArrivalsShown shown = ArrivalsShown::InTheTable;
};

// GoogleTest finds this function through the namespace of its argument, so it has to stay in the
// same namespace as ReportCase. With it a failure names the row; without it the parameter would be
// printed as raw bytes.
void PrintTo(const ReportCase& c, std::ostream* os) { *os << c.name; }

// Sets only the three fields that say how and where the download stopped; everything else keeps
// the default of DownloadResult. That includes reachedPages, even when the phase is Pages, so a
// row that needs it has to go through a builder that sets it.
DownloadResult Ended(DownloadOutcome outcome, FailureCause cause, DownloadPhase phase) {
  DownloadResult r;
  r.outcome = outcome;
  r.cause = cause;
  r.endedIn = phase;
  return r;
}

// A page that stayed unreadable in the middle of the download. The page number and the record
// range are set separately and neither is computed from the other; the expected text repeats both
// as given.
DownloadResult PageFailed() {
  DownloadResult r = Ended(DownloadOutcome::CommunicationError, FailureCause::PageKeptFailing, DownloadPhase::Pages);
  r.reachedPages = true;
  r.failedPage = 5;
  // First and last record, both included: 19 and 27 appear as "19–27", which is nine records.
  r.failedRecords = std::pair{19u, 27u};
  return r;
}

// Differs from PageFailed only in the empty range, so its row shows that the bracketed records
// vanish from the sentence while the page number stays.
DownloadResult PageFailedWithoutRecords() {
  DownloadResult r = PageFailed();
  r.failedRecords.reset();
  return r;
}

// A download that ran to its end, with the tally written by hand. Nothing here checks the numbers
// against each other, so the caller keeps them consistent: 27 present plus the missing range 28 to
// 30 makes the expected 30. Of each conflict only the first number reaches the warning: {1, 3, 6}
// and {12, 4, 6} are listed as "1, 12".
DownloadResult Arrived(std::uint32_t present, std::uint32_t expected,
                       std::vector<std::pair<std::uint32_t, std::uint32_t>> missing,
                       std::vector<RecordConflict> conflicts = {}) {
  // Done does not mean silent: the warning is absent only in the row with neither gaps nor
  // conflicts.
  DownloadResult r = Ended(DownloadOutcome::Done, FailureCause::None, DownloadPhase::Pages);
  r.reachedPages = true;
  r.tally.present = present;
  r.tally.expected = expected;
  r.tally.missing = std::move(missing);
  r.conflicts = std::move(conflicts);
  return r;
}

// Enough separate gaps to overflow the list in the warning. The even numbers from 2 to 50 give 25
// gaps, leaving 25 of 50 records present. The text names the first twenty, 2 to 40, and counts the
// remaining five, 42 to 50, as "(+5)".
DownloadResult ManyGaps() {
  std::vector<std::pair<std::uint32_t, std::uint32_t>> gaps;
  // Equal ends make a gap of one record, which is printed as a single number and not as a range.
  for (std::uint32_t r = 2; r <= 50; r += 2) gaps.push_back({r, r});
  return Arrived(25, 50, gaps);
}

// Empty on purpose: it carries the parameter type and the suite name that TEST_P and the
// instantiation below must both use.
class DownloadEndWarningTest : public testing::TestWithParam<ReportCase> {};

TEST_P(DownloadEndWarningTest, InBothLanguages) {
  const ReportCase& c = GetParam();
  const std::optional<Text> warning = DownloadEndWarning(c.result, "COM3", c.shown);
  // Catches a missing warning as well as an unwanted one. It has to be an ASSERT, since going on
  // after a mismatch could dereference an empty optional or compare with a null text.
  ASSERT_EQ(warning.has_value(), c.polish != nullptr);
  if (!warning) return;
  // Created anew for each row, because loading English changes the dictionary and would spoil the
  // Polish check of the next row.
  Dictionary dictionary;
  EXPECT_EQ(dictionary.Show(*warning), c.polish);
  dictionary.LoadBuiltInEnglish();
  EXPECT_EQ(dictionary.Show(*warning), c.english);
}

// Neighbouring rows vary one thing at a time. A vanished port reads "Connection failed!" while
// connecting or in the handshake's recovery, but "Communication error!" during the pages. The rows
// on a terminal repeat earlier results with ArrivalsShown::Nowhere and lose only the words about
// the table. When records are missing and others conflict, the two messages are joined by a line
// break and the advice to try again is dropped. The lambda at the end turns each name into part of
// the test's name, so names must be unique and free of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(
    Endings, DownloadEndWarningTest,
    testing::Values(
        ReportCase{"Complete", Arrived(30, 30, {}), nullptr, nullptr},
        ReportCase{"PortNotOpen", DownloadResult{}, nullptr, nullptr},
        ReportCase{"Cancelled", Ended(DownloadOutcome::Cancelled, FailureCause::None, DownloadPhase::Pages),
                   "Odbieranie danych przerwane przez użytkownika!", "Data transfer interrupted by user!"},
        ReportCase{"SilentDevice",
                   Ended(DownloadOutcome::HandshakeFailed, FailureCause::NoAnswer, DownloadPhase::HandshakeRecovery),
                   "Próba połączenia nie powiodła się!\nUrządzenie na porcie COM3 nie odpowiedziało. Sprawdź, czy jest "
                   "włączone, czy kabel jest podłączony, czy wybrano właściwy port i czy urządzenie jest w trybie "
                   "komunikacji RS-232.",
                   "Connection failed!\nThe device on COM3 did not answer. Check that it is switched on, that the "
                   "cable is plugged in, that the right port is chosen and that the device is in its RS-232 mode."},
        ReportCase{"DamagedVersionReplies",
                   Ended(DownloadOutcome::HandshakeFailed, FailureCause::DamagedReplies,
                         DownloadPhase::HandshakeRecovery),
                   "Próba połączenia nie powiodła się!\nUrządzenie na porcie COM3 odpowiadało, ale odpowiedzi docierały "
                   "uszkodzone. Sprawdź długość kabla, prędkość transmisji i źródła zakłóceń, a potem spróbuj "
                   "ponownie.",
                   "Connection failed!\nThe device on COM3 answered, but its replies arrived damaged. Check the "
                   "cable's length, the baud rate and sources of interference, then try again."},
        ReportCase{"VanishedAtTheFirstRequest",
                   Ended(DownloadOutcome::PortVanished, FailureCause::PortVanished, DownloadPhase::Connecting),
                   "Próba połączenia nie powiodła się!\nPort COM3 zniknął: system zgłosił, że urządzenia już nie ma. "
                   "Sprawdź kabel USB i adapter, podłącz je ponownie, a potem otwórz port jeszcze raz.",
                   "Connection failed!\nThe port COM3 disappeared: the system reports the device gone. Check the USB "
                   "cable and adapter, plug them in again, then open the port again."},
        ReportCase{"VanishedDuringTheHandshakesWaits",
                   Ended(DownloadOutcome::PortVanished, FailureCause::PortVanished, DownloadPhase::HandshakeRecovery),
                   "Próba połączenia nie powiodła się!\nPort COM3 zniknął: system zgłosił, że urządzenia już nie ma. "
                   "Sprawdź kabel USB i adapter, podłącz je ponownie, a potem otwórz port jeszcze raz.",
                   "Connection failed!\nThe port COM3 disappeared: the system reports the device gone. Check the USB "
                   "cable and adapter, plug them in again, then open the port again."},
        ReportCase{"VanishedDuringThePages",
                   Ended(DownloadOutcome::PortVanished, FailureCause::PortVanished, DownloadPhase::Pages),
                   "Błąd komunikacji!\nPort COM3 zniknął w trakcie odczytu: system zgłosił, że urządzenia już nie ma. "
                   "Sprawdź kabel USB i adapter, podłącz je ponownie, a potem otwórz port jeszcze raz. To, co dotarło, "
                   "jest widoczne w tabeli.",
                   "Communication error!\nThe port COM3 disappeared during the download: the system reports the "
                   "device gone. Check the USB cable and adapter, plug them in again, then open the port again. What "
                   "arrived is shown in the table."},
        ReportCase{"ParametersUnanswered",
                   Ended(DownloadOutcome::CommunicationError, FailureCause::NoAnswer, DownloadPhase::Parameters),
                   "Błąd komunikacji!\nUrządzenie na porcie COM3 przestało odpowiadać. Sprawdź, czy jest włączone i "
                   "czy kabel jest podłączony, a potem spróbuj ponownie.",
                   "Communication error!\nThe device on COM3 stopped answering. Check that it is switched on and "
                   "that the cable is plugged in, then try again."},
        ReportCase{"ParametersDamaged",
                   Ended(DownloadOutcome::CommunicationError, FailureCause::DamagedReplies, DownloadPhase::Parameters),
                   "Błąd komunikacji!\nOdpowiedzi urządzenia na porcie COM3 docierały uszkodzone. Sprawdź długość "
                   "kabla, prędkość transmisji i źródła zakłóceń, a potem spróbuj ponownie.",
                   "Communication error!\nThe replies of the device on COM3 arrived damaged. Check the cable's "
                   "length, the baud rate and sources of interference, then try again."},
        ReportCase{"OnePageKeptFailing", PageFailed(),
                   "Błąd komunikacji!\nStrona 5 (rekordy 19–27) nie dała się odczytać z portu COM3 mimo powtórzeń. "
                   "Spróbuj ponownie; to, co dotarło, jest widoczne w tabeli.",
                   "Communication error!\nPage 5 (records 19–27) could not be read from COM3 despite repeats. Try "
                   "again; what arrived is shown in the table."},
        ReportCase{"RecordsMissing", Arrived(27, 30, {{28, 30}}), "Odebrano 27 z 30 rekordów. Brakuje rekordów: 28–30",
                   "Received 27 of 30 records. Missing records: 28–30"},
        ReportCase{"ManyGapsListedUpToTwenty", ManyGaps(),
                   "Odebrano 25 z 50 rekordów. Brakuje rekordów: 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, "
                   "30, 32, 34, 36, 38, 40, (+5)",
                   "Received 25 of 50 records. Missing records: 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, "
                   "30, 32, 34, 36, 38, 40, (+5)"},
        ReportCase{"TwoVersionsOfARecord", Arrived(30, 30, {}, {{1, 3, 6}, {12, 4, 6}}),
                   "Odebrano 30 z 30 rekordów, ale niektóre numery przyszły z portu COM3 w dwóch różnych wersjach: 1, "
                   "12. Zachowano po jednej wersji każdego z nich; log podaje strony obu. Spróbuj odczytać ponownie; "
                   "jeśli to się powtarza, urządzenie ma uszkodzony dziennik.",
                   "Received 30 of 30 records, but some numbers came from COM3 in two different versions: 1, 12. One "
                   "version of each was kept; the log names the pages of both. Try the download again; if this "
                   "recurs, the device's log is damaged."},
        ReportCase{"MissingAndTwoVersions", Arrived(29, 30, {{10, 10}}, {{1, 4, 3}}),
                   "Odebrano 29 z 30 rekordów. Brakuje rekordów: 10\nNiektóre numery przyszły z portu COM3 w dwóch "
                   "różnych wersjach: 1. Zachowano po jednej wersji każdego z nich; log podaje strony obu.",
                   "Received 29 of 30 records. Missing records: 10\nSome numbers came from COM3 in two different "
                   "versions: 1. One version of each was kept; the log names the pages of both."},
        // A terminal has no table: the warning does not send the user to one.
        ReportCase{"VanishedDuringThePagesOnATerminal",
                   Ended(DownloadOutcome::PortVanished, FailureCause::PortVanished, DownloadPhase::Pages),
                   "Błąd komunikacji!\nPort COM3 zniknął w trakcie odczytu: system zgłosił, że urządzenia już nie ma. "
                   "Sprawdź kabel USB i adapter, podłącz je ponownie, a potem otwórz port jeszcze raz.",
                   "Communication error!\nThe port COM3 disappeared during the download: the system reports the "
                   "device gone. Check the USB cable and adapter, plug them in again, then open the port again.",
                   ArrivalsShown::Nowhere},
        ReportCase{"OnePageKeptFailingOnATerminal", PageFailed(),
                   "Błąd komunikacji!\nStrona 5 (rekordy 19–27) nie dała się odczytać z portu COM3 mimo powtórzeń. "
                   "Spróbuj ponownie.",
                   "Communication error!\nPage 5 (records 19–27) could not be read from COM3 despite repeats. Try "
                   "again.",
                   ArrivalsShown::Nowhere},
        ReportCase{"UnknownPageKeptFailingOnATerminal", PageFailedWithoutRecords(),
                   "Błąd komunikacji!\nStrona 5 nie dała się odczytać z portu COM3 mimo powtórzeń. Spróbuj ponownie.",
                   "Communication error!\nPage 5 could not be read from COM3 despite repeats. Try again.",
                   ArrivalsShown::Nowhere}),
    [](const testing::TestParamInfo<ReportCase>& info) { return info.param.name; });

}  // namespace
}  // namespace zev
