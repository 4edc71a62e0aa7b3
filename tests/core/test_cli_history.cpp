// zevlog history, run as the built program on an archive in a scratch folder (never a
// user's own: the data folder points into the scratch folder too).
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "file_test_support.h"
#include "files/log_file.h"
#include "log/event_table.h"
#include "i18n/printable.h"
#include "ring_fixture.h"
#include "session/history_table.h"
#include "store/archive.h"
#include "store/fact_files.h"
#include "store/short_uuid.h"
#include "tests/child_process.h"

// Runs the built program once per command as a child process, and compares its exit code, standard
// output and standard error with what a user should get. A test makes log images with FakeRing,
// Save turns them into dated files, Run imports them, and later Run calls or a directly opened
// archive show what was stored. The commands of a test share their state through the archive file
// on disk, so each command builds on the ones before it, and reordering them changes the expected
// texts and counts.
extern char** environ;

namespace zev {
namespace {

namespace fs = std::filesystem;
using store::test_support::FakeRing;
using test_support::ReadBytes;
using testing::HasSubstr;

// The code stays -1 unless the child exits by itself; a child ended by a signal therefore matches
// none of the exit codes expected here (0, 1, 2).
struct Result {
  int code = -1;
  std::string out, err;
};

// The end character closes a line rather than separating two: "a\nb\n" gives two lines and an
// empty text gives none. That is why the tests can count lines as the header plus the rows.
std::vector<std::string> Lines(const std::string& text, char end = '\n') {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t at = text.find(end, start);
    lines.push_back(text.substr(start, at == std::string::npos ? std::string::npos : at - start));
    if (at == std::string::npos) break;
    start = at + 1;
  }
  return lines;
}

// Unlike Lines, this keeps empty cells, the last one too: "1\t\t" gives three cells and an empty
// line gives one. Column counts and fixed cell indexes hold even when a cell such as the site is
// empty.
std::vector<std::string> Split(const std::string& line, char separator) {
  std::vector<std::string> cells;
  std::size_t start = 0;
  while (true) {
    const std::size_t at = line.find(separator, start);
    cells.push_back(line.substr(start, at == std::string::npos ? std::string::npos : at - start));
    if (at == std::string::npos) break;
    start = at + 1;
  }
  return cells;
}

class HistoryCliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = test_support::ScratchFolder("zev-cli-history");
    archive_ = dir_ / "archive.sqlite";
  }
  void TearDown() override { test_support::RemoveScratchFolder(dir_); }

  // Runs zevlog with `args` exactly as given (no shell), in Polish unless `lang` says
  // otherwise, with its data folder in the scratch folder.
  Result Run(std::vector<std::string> args, bool withArchive = true, const std::string& lang = "pl",
             bool unprivileged = false) const {
    if (withArchive) {
      args.push_back("--archive");
      args.push_back(archive_.string());
    }
    args.push_back("--lang");
    args.push_back(lang);
    const fs::path out = dir_ / "stdout", err = dir_ / "stderr";
    const pid_t pid = zev::test_support::ForkTiedToTest();
    if (pid == 0) {
      const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ::dup2(o, 1);
      ::dup2(e, 2);
      ::setenv("XDG_DATA_HOME", (dir_ / "data").c_str(), 1);
      ::setenv("LANG", "C", 1);
      ::unsetenv("LC_ALL");
      ::unsetenv("LC_NUMERIC");
      // Running as root, permissions bind only for another user.
      const pid_t test = ::getppid();
      if (unprivileged && ::geteuid() == 0 &&
          (::setgid(test_support::kUnprivilegedGroup) != 0 || ::setuid(test_support::kUnprivilegedUser) != 0)) {
        ::_exit(126);
      }
      test_support::DieWithParent(test);  // a change of user clears the tie
      std::vector<char*> argv;
      static char program[] = ZEVLOG_PATH;
      argv.push_back(program);
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execv(ZEVLOG_PATH, argv.data());
      ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    Result r;
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.out = ReadBytes(out);
    r.err = ReadBytes(err);
    return r;
  }

  // The first six hex digits of the uuid of the device holding the download of the file
  // `fileName`: how the device is shown and addressed among a few random uuids.
  std::string ShortUuidOfDeviceWith(const std::string& fileName) const {
    auto archive = store::OpenSqliteArchive(archive_);
    for (const store::DeviceSummary& d : archive->Devices()) {
      for (const store::DownloadSummary& download : archive->Downloads(d.id)) {
        if (download.facts.sourceFile == fileName) return d.uuid.substr(0, 6);
      }
    }
    ADD_FAILURE() << fileName << " is in no device's history";
    return "";
  }

  // `image` saved as `name`, dated `takenUtc` (an import takes the file's time).
  std::string Save(const std::string& name, const LogImage& image, std::int64_t takenUtc = 1789200900) const {
    const fs::path path = dir_ / name;
    EXPECT_EQ(WriteLogFile(path, image), "");
    // The file clock may count from another epoch than the Unix one, so the date is carried over
    // as a distance from now: a time one hour ago gives -3600 seconds, which is then added to the
    // file clock's own now. The default, 1789200900, is 2026-09-12T08:15:00Z, and tests look for
    // that text in the output.
    const auto since = std::chrono::seconds(takenUtc) - std::chrono::duration_cast<std::chrono::seconds>(
                                                            std::chrono::system_clock::now().time_since_epoch());
    fs::last_write_time(path, fs::file_time_type::clock::now() + since);
    return path.string();
  }

  fs::path dir_;
  fs::path archive_;
};

TEST_F(HistoryCliTest, ImportFilesEachUnderItsDeviceAndTheSameImageTwiceIsOneDownload) {
  FakeRing ring(30);
  ring.Write(40);
  const std::string first = Save("first.zev", ring.Snapshot(), 1788220800);
  ring.Write(5);
  const std::string second = Save("second.zev", ring.Snapshot(), 1789200900);
  FakeRing other(30, 7);
  other.Write(30);
  const std::string stranger = Save("other.zev", other.Snapshot());

  // An unnamed device is named by the start of its uuid: "{first}" and "{other}" stand
  // for those of the devices holding first.zev and other.zev once they are there.
  struct Step {
    std::vector<std::string> args;
    std::string said;
  };
  const std::vector<Step> steps = {
      {{"history", "import", first}, first + ": nowe urządzenie Urządzenie bez nazwy {first}\n"},
      {{"history", "import", first}, first + ": już jest w historii (urządzenie Urządzenie bez nazwy {first})\n"},
      {{"history", "import", second},
       second + ": urządzenie Urządzenie bez nazwy {first} — 25 rekordów wspólnych z historią\n"},
      {{"history", "import", stranger, first},
       stranger + ": nowe urządzenie Urządzenie bez nazwy {other}\n" + first +
           ": już jest w historii (urządzenie Urządzenie bez nazwy {first})\n"},
  };
  const auto filled = [&](std::string text) {
    for (const auto& [mark, file] : {std::pair<std::string, std::string>{"{first}", "first.zev"}, {"{other}", "other.zev"}}) {
      for (std::size_t at; (at = text.find(mark)) != std::string::npos;) text.replace(at, mark.size(), ShortUuidOfDeviceWith(file));
    }
    return text;
  };
  for (const Step& step : steps) {
    const Result r = Run(step.args);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, filled(step.said));
  }
  const Result list = Run({"history", "list", "--tsv"});
  ASSERT_EQ(list.code, 0) << list.err;
  const auto lines = Lines(list.out);
  ASSERT_EQ(lines.size(), 3u) << list.out;
  EXPECT_EQ(lines[0],
            "Identyfikator\tNazwa\tMiejsce\tWersja\tOdczyty\tRekordy\tPierwsze zdarzenie\tOstatnie zdarzenie\t"
            "Ostatni odczyt");
  // Two downloads of one device: 30 records, 5 of them new in the second; each device
  // by the start of its uuid, in the order of the uuids.
  const std::string one = ShortUuidOfDeviceWith("first.zev"), two = ShortUuidOfDeviceWith("other.zev");
  const std::string& lower = std::min(one, two);
  const std::string& higher = std::max(one, two);
  const auto row = [&](const std::string& shortUuid) {
    return shortUuid == one ? filled("{first}\tUrządzenie bez nazwy {first}\t\tZEV2 v1.07\t2\t35\t")
                            : filled("{other}\tUrządzenie bez nazwy {other}\t\tZEV2 v1.07\t1\t30\t");
  };
  EXPECT_THAT(lines[1], testing::StartsWith(row(lower)));
  EXPECT_THAT(lines[2], testing::StartsWith(row(higher)));
  EXPECT_THAT(lines[one == lower ? 1 : 2], testing::EndsWith("\t2026-09-12T08:15:00Z"));
}

TEST_F(HistoryCliTest, ImportWithDeviceMakesOrChoosesItAndFlagsAContradiction) {
  FakeRing ring(30);
  ring.Write(30);
  const std::string a = Save("a.zev", ring.Snapshot());
  // Three more writes replace the three oldest records, so b still has 27 positions in common with
  // a, and one of those now contradicts what a recorded.
  ring.Write(3);
  LogImage changed = ring.Snapshot();
  changed.memory[5].alarm ^= 1;  // a record the earlier download holds, read otherwise
  const std::string b = Save("b.zev", changed);
  EXPECT_EQ(Run({"history", "import", a, "--device", "Stacja Poznań 3"}).out,
            a + ": nowe urządzenie Stacja Poznań 3\n");
  // The named device exists by now, so the same option chooses it instead of making it. A
  // contradiction is reported in the text but is no failure: the file is stored and the exit code
  // stays 0.
  const Result flagged = Run({"history", "import", b, "--device", "Stacja Poznań 3"});
  EXPECT_EQ(flagged.code, 0) << flagged.err;
  EXPECT_EQ(flagged.out,
            b + ": zapisany pod urządzeniem Stacja Poznań 3, choć jego rekordy przeczą historii tego urządzenia\n");
  // The history keeps both versions of the record, marked.
  const Result show = Run({"history", "show", "Stacja Poznań 3", "--tsv"});
  ASSERT_EQ(show.code, 0) << show.err;
  EXPECT_THAT(show.out, HasSubstr("\tconflict\n"));
}

// A download that fits two devices goes under the one it shares most with, and the
// technician is told that others fit too.
TEST_F(HistoryCliTest, ImportThatFitsTwoDevicesNamesTheBestAndSaysSo) {
  // The ring does not wrap, as 55 writes fit into 60 places: first holds writes 1 to 40, second 1
  // to 50 and third 1 to 55.
  FakeRing ring(60);
  ring.Write(40);
  const std::string first = Save("first.zev", ring.Snapshot(), 1789200900);
  ring.Write(10);
  const std::string second = Save("second.zev", ring.Snapshot(), 1789300900);
  ring.Write(5);
  const std::string third = Save("third.zev", ring.Snapshot(), 1789400900);
  // Naming the devices is what divides one ring's downloads between two of them. Without --device
  // the second file would join the first one's device, with which it shares 40 records.
  ASSERT_EQ(Run({"history", "import", first, "--device", "A"}).code, 0);
  ASSERT_EQ(Run({"history", "import", second, "--device", "B"}).code, 0);
  const Result r = Run({"history", "import", third});
  ASSERT_EQ(r.code, 0) << r.err;
  // B holds 50 of the third's records, A 40: B is the better fit.
  EXPECT_EQ(r.out, third +
                       ": pasuje do 2 urządzeń; zapisany pod urządzeniem B, z którym ma najwięcej wspólnych rekordów "
                       "(50; --device NAZWA wskazuje urządzenie)\n");
}

// The downloads of a device, with the ids and uuids that get and forget take.
TEST_F(HistoryCliTest, DownloadsListsADevicesDownloadsWithWhatGetAndForgetTake) {
  FakeRing ring(30);
  ring.Write(30);
  const std::string a = Save("a.zev", ring.Snapshot(), 1789200900);
  ring.Write(3);
  const std::string b = Save("b.zev", ring.SnapshotWithout(2, 4), 1789300900);
  ASSERT_EQ(Run({"history", "import", a, b, "--device", "Stacja"}).code, 0);
  const Result r = Run({"history", "downloads", "Stacja", "--tsv"}, true, "en");
  ASSERT_EQ(r.code, 0) << r.err;
  const auto lines = Lines(r.out);
  ASSERT_EQ(lines.size(), 3u) << r.out;  // the header and the two downloads
  EXPECT_EQ(lines[0], "Identifier\tFull identifier\tTaken (UTC)\tOffset\tPort or file\tEnding\tRecords\tFlagged\tCarried");
  const auto first = Split(lines[1], '\t');
  const auto second = Split(lines[2], '\t');
  ASSERT_EQ(first.size(), 9u);
  ASSERT_EQ(second.size(), 9u);
  // An import carries nothing from another download.
  EXPECT_EQ(first[8], "");
  EXPECT_EQ(second[8], "");
  EXPECT_EQ(first[2], "2026-09-12T08:15:00Z");
  EXPECT_EQ(first[4], "a.zev");
  EXPECT_EQ(first[5], "imported file");
  EXPECT_EQ(first[6], "30 of 30");
  EXPECT_EQ(second[4], "b.zev");
  EXPECT_EQ(second[6], "27 of 30");
  // Where the row id stood, the start of the uuid: no number of this archive's own.
  EXPECT_TRUE(second[1].starts_with(second[0])) << second[0];
  EXPECT_GE(second[0].size(), 6u);
  EXPECT_NE(first[0], second[0]);
  // The uuid the list shows is one get takes, whole or its start.
  for (const std::string& which : {second[1], second[0]}) {
    const fs::path out = dir_ / ("back-" + which + ".zev");
    ASSERT_EQ(Run({"history", "get", which, "-o", out.string()}).code, 0) << which;
    EXPECT_EQ(ReadBytes(out), ReadBytes(b)) << which;
  }
  EXPECT_EQ(Run({"history", "downloads", "no such device"}).code, 1);
}

// An archive as a sync can leave it: devices of the given uuids, each with one download
// of a ring of its own and, where `name` is not empty, that label, even when another
// device carries it too (two laptops named two devices alike).
struct PlantedDevice {
  std::string uuid;
  std::string name;
  std::string downloadUuid = store::NewRandomUuid();
};

void PlantDevices(const fs::path& archivePath, const fs::path& scratch, const std::vector<PlantedDevice>& devices) {
  auto archive = store::OpenSqliteArchive(archivePath);
  store::FactBatch facts;
  for (const PlantedDevice& d : devices) facts.devices.push_back({d.uuid, 1789200000});
  for (const PlantedDevice& d : devices) {
    if (!d.name.empty()) facts.labels.push_back({store::NewRandomUuid(), d.uuid, d.name, "", 1789200100, std::nullopt});
  }
  archive->AddFacts(facts);
  std::uint32_t seed = 11;
  for (const PlantedDevice& d : devices) {
    FakeRing ring(30, seed++);
    ring.Write(30);
    const fs::path file = scratch / ("planted-" + d.uuid + ".zev");
    ASSERT_EQ(WriteLogFile(file, ring.Snapshot()), "");
    store::DownloadFact download;
    download.uuid = d.downloadUuid;
    download.image = ReadBytes(file);
    download.sha256 = store::Sha256Hex(reinterpret_cast<const std::uint8_t*>(download.image.data()),
                                       download.image.size());
    download.takenUtc = 1789200200;
    download.ending = store::DownloadEnding::Imported;
    download.sourceFile = file.filename().string();
    download.tally = TallyRecords(ring.Snapshot());
    download.assignment = {download.uuid, d.uuid, 1789200200, false, {}};
    ASSERT_TRUE(archive->AddDownload(download));
  }
}

// Two devices of one name and two uuids sharing six digits: the list tells them all apart
// by the start of their uuids, and a name or a prefix that fits two is refused with both
// listed, never resolved to one of them.
TEST_F(HistoryCliTest, DevicesAreShownByTheStartOfTheirUuidAndAnAmbiguousNameOrPrefixIsRefused) {
  const std::string first = "3f2a9c10-0000-4000-8000-000000000001";
  const std::string second = "3f2a9c20-0000-4000-8000-000000000002";
  const std::string unnamed = "7b000000-0000-4000-8000-000000000003";
  PlantDevices(archive_, dir_, {{second, "Stacja"}, {unnamed, ""}, {first, "Stacja"}});

  // Seven digits: the two uuids share six. In the order of the uuids, with no row id.
  for (const std::string& lang : {std::string("pl"), std::string("en")}) {
    const Result list = Run({"history", "list", "--tsv"}, true, lang);
    ASSERT_EQ(list.code, 0) << list.err;
    const auto lines = Lines(list.out);
    ASSERT_EQ(lines.size(), 4u) << list.out;
    const std::string unnamedText = lang == "pl" ? "Urządzenie bez nazwy 7b00000" : "Unnamed device 7b00000";
    EXPECT_THAT(lines[1], testing::StartsWith("3f2a9c1\tStacja\t\t"));
    EXPECT_THAT(lines[2], testing::StartsWith("3f2a9c2\tStacja\t\t"));
    EXPECT_THAT(lines[3], testing::StartsWith("7b00000\t" + unnamedText + "\t\t"));
  }
  const Result human = Run({"history", "list"});
  ASSERT_EQ(human.code, 0) << human.err;
  EXPECT_THAT(human.out, testing::ContainsRegex("\n3f2a9c1 +Stacja "));
  EXPECT_THAT(human.out, testing::ContainsRegex("\n3f2a9c2 +Stacja "));

  struct Case {
    std::vector<std::string> args;
    int code;
    std::vector<std::string> said;  // on standard error
  };
  const std::vector<std::string> both = {"  3f2a9c1  Stacja\n", "  3f2a9c2  Stacja\n"};
  const std::vector<Case> cases = {
      {{"history", "show", "Stacja", "--tsv"}, 1, {"Stacja wskazuje kilka urządzeń"}},
      {{"history", "show", "3f2a9c", "--tsv"}, 1, {"3f2a9c wskazuje kilka urządzeń"}},
      {{"history", "downloads", "Stacja"}, 1, {"Stacja wskazuje kilka urządzeń"}},
      {{"history", "label", "Stacja", "--site", "Gniezno"}, 1, {"Stacja wskazuje kilka urządzeń"}},
      {{"history", "continues", "3f2a9c1", "Stacja"}, 1, {"Stacja wskazuje kilka urządzeń"}},
      {{"history", "export", "3f2a9c", "-o", "-"}, 1, {"3f2a9c wskazuje kilka urządzeń"}},
      {{"summary", "--device", "Stacja"}, 1, {"Stacja wskazuje kilka urządzeń"}},
      {{"fleet", "trend", "--device", "Stacja"}, 1, {"Stacja wskazuje kilka urządzeń"}},
      {{"history", "show", "3f2a9c1", "--tsv"}, 0, {}},
      {{"history", "show", "3F2A9C2", "--tsv"}, 0, {}},
      {{"history", "show", "3f2a9c20-0000", "--tsv"}, 0, {}},
      {{"history", "show", "7b0000", "--tsv"}, 0, {}},
      {{"history", "show", "7b000", "--tsv"}, 1, {"W archiwum nie ma urządzenia 7b000"}},
      {{"history", "show", "2", "--tsv"}, 0, {}},  // a row id, as older scripts give it
  };
  for (const Case& c : cases) {
    const Result r = Run(c.args);
    EXPECT_EQ(r.code, c.code) << c.args[1] << " " << c.args[2] << ": " << r.err;
    for (const std::string& line : c.said) EXPECT_THAT(r.err, HasSubstr(line)) << c.args[2];
    if (c.code == 1 && c.said[0].find("kilka") != std::string::npos) {
      for (const std::string& candidate : both) EXPECT_THAT(r.err, HasSubstr(candidate)) << c.args[2];
      EXPECT_THAT(r.err, testing::Not(HasSubstr("7b00000"))) << c.args[2];
    }
  }
  // A refused label changed nothing; one given by a unique prefix names that device.
  const Result labelled = Run({"history", "label", "3f2a9c2", "--name", "Stacja 2"});
  ASSERT_EQ(labelled.code, 0) << labelled.err;
  EXPECT_EQ(labelled.out, "Urządzenie 3f2a9c2: Stacja 2, miejsce: \n");
  EXPECT_EQ(Run({"history", "show", "Stacja", "--tsv"}).code, 0);

  // --device with the ambiguous name files nothing.
  PlantDevices(dir_ / "twins.sqlite", dir_, {{first, "Bliźniak"}, {second, "Bliźniak"}});
  FakeRing ring(30, 40);
  ring.Write(30);
  const std::string file = Save("new.zev", ring.Snapshot());
  const Result imported =
      Run({"history", "import", file, "--device", "Bliźniak", "--archive", (dir_ / "twins.sqlite").string()}, false);
  EXPECT_EQ(imported.code, 1);
  EXPECT_THAT(imported.err, HasSubstr("Bliźniak wskazuje kilka urządzeń"));
  auto twins = store::OpenSqliteArchive(dir_ / "twins.sqlite");
  EXPECT_EQ(twins->Devices().size(), 2u);
  EXPECT_EQ(twins->TakeInventory().downloads.size(), 2u);
}

// A download is addressed by its row id, its uuid or the start of it, and shown by the
// start of its uuid; a start two downloads share is refused with both listed.
TEST_F(HistoryCliTest, DownloadsAreAddressedByTheStartOfTheirUuid) {
  const std::string one = "abcdef10-0000-4000-8000-00000000000a";
  const std::string two = "abcdef20-0000-4000-8000-00000000000b";
  PlantDevices(archive_, dir_,
               {{"3f2a9c10-0000-4000-8000-000000000001", "A", one}, {"7b000000-0000-4000-8000-000000000003", "B", two}});
  const fs::path out = dir_ / "back.zev";
  const Result shared = Run({"history", "get", "abcdef", "-o", out.string()});
  EXPECT_EQ(shared.code, 1);
  EXPECT_THAT(shared.err, HasSubstr("abcdef wskazuje kilka odczytów"));
  EXPECT_THAT(shared.err, HasSubstr("\n  " + one));
  EXPECT_THAT(shared.err, HasSubstr("\n  " + two));
  EXPECT_FALSE(fs::exists(out));
  const Result missing = Run({"history", "get", "abcdef3", "-o", out.string()});
  EXPECT_EQ(missing.code, 1);
  EXPECT_THAT(missing.err, HasSubstr("W archiwum nie ma odczytu abcdef3"));
  for (const std::string& which : {std::string("abcdef2"), std::string("ABCDEF20-0000"), two}) {
    EXPECT_EQ(Run({"history", "get", which, "-o", out.string()}).code, 0) << which;
  }
  // Gone, it is named by the start it was shown by: seven digits among these two.
  const Result forget = Run({"history", "forget", "abcdef1"});
  EXPECT_EQ(forget.code, 0) << forget.err;
  EXPECT_EQ(forget.out, "Odczyt abcdef1 usunięty z historii\n");
  // With one download left, its six digits name it alone.
  EXPECT_EQ(Run({"history", "get", "abcdef", "-o", out.string()}).code, 0);
}

// "Continues" is a dated fact between two devices; the devices' downloads stay as filed.
TEST_F(HistoryCliTest, ContinuesRecordsThatOneDeviceGoesOnFromAnother) {
  FakeRing before(30, 1, "ZEV2 v1.07");
  before.Write(30);
  FakeRing after(30, 2, "ZEV2 v1.08");
  after.Write(12);
  ASSERT_EQ(Run({"history", "import", Save("old.zev", before.Snapshot()), "--device", "Stacja"}).code, 0);
  ASSERT_EQ(Run({"history", "import", Save("new.zev", after.Snapshot()), "--device", "Stacja po aktualizacji"}).code,
            0);
  const Result r = Run({"history", "continues", "Stacja po aktualizacji", "Stacja"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "Urządzenie Stacja po aktualizacji jest dalszym ciągiem urządzenia Stacja\n");
  {
    auto archive = store::OpenSqliteArchive(archive_);
    const auto later = archive->FindDevice("Stacja po aktualizacji").device;
    const auto earlier = archive->FindDevice("Stacja").device;
    ASSERT_TRUE(later && earlier);
    EXPECT_EQ(archive->Device(*later).continues, earlier);
    EXPECT_EQ(archive->Device(*earlier).continues, std::nullopt);
    EXPECT_EQ(archive->Downloads(*later).size(), 1u);
    EXPECT_EQ(archive->Downloads(*earlier).size(), 1u);
  }
  for (const std::vector<std::string>& bad : {std::vector<std::string>{"history", "continues", "Stacja"},
                                              {"history", "continues", "Stacja", "Stacja"},
                                              {"history", "continues", "Stacja", "nikt"}}) {
    EXPECT_EQ(Run(bad).code, 1) << bad.back();
  }
}

// Join and separate are a person's dated decisions: each takes back the one before it,
// and neither deletes anything.
TEST_F(HistoryCliTest, JoinAndSeparateDecideWhichDevicesAreOne) {
  FakeRing one(60, 1), two(60, 2);
  one.Write(40);
  two.Write(40);
  ASSERT_EQ(Run({"history", "import", Save("one.zev", one.Snapshot()), "--device", "Stacja"}).code, 0);
  ASSERT_EQ(Run({"history", "import", Save("two.zev", two.Snapshot()), "--device", "Rezerwa"}).code, 0);
  const auto deviceCount = [&] { return store::OpenSqliteArchive(archive_)->Devices().size(); };
  ASSERT_EQ(deviceCount(), 2u);

  Result r = Run({"history", "join", "Stacja", "Rezerwa"});
  ASSERT_EQ(r.code, 0) << r.err;
  // Each named as it was before: once joined, both would carry the class's one name.
  EXPECT_EQ(r.out, "Urządzenia Stacja i Rezerwa to jedno urządzenie\n");
  std::vector<std::string> members;
  {
    auto archive = store::OpenSqliteArchive(archive_);
    const auto devices = archive->Devices();
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_EQ(devices[0].downloads, 2u);
    members = devices[0].members;
  }
  ASSERT_EQ(members.size(), 2u);
  // Joined, the devices have one name: a member is named by its uuid.
  r = Run({"history", "separate", members[1], members[0]}, true, "en");
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_THAT(r.out, ::testing::HasSubstr(" are different devices\n"));
  EXPECT_EQ(deviceCount(), 2u);
  EXPECT_EQ(store::OpenSqliteArchive(archive_)->TakeInventory().decisions.size(), 2u);

  for (const std::vector<std::string>& bad : {std::vector<std::string>{"history", "join", "Stacja"},
                                              {"history", "join", "Stacja", "Stacja"},
                                              {"history", "separate", "Stacja", "nikt"}}) {
    EXPECT_EQ(Run(bad).code, 1) << bad.back();
  }
}

// A download that arrived filed under a device it contradicts is listed as held aside
// until `confirm` lets it into the history; a download named by an unknown or a shared
// start of a uuid, or another device than its own, is refused.
TEST_F(HistoryCliTest, ConfirmLetsAHeldAsideDownloadIntoItsDevicesHistory) {
  FakeRing one(60, 1), two(60, 2);
  one.Write(40);
  two.Write(40);
  ASSERT_EQ(Run({"history", "import", Save("one.zev", one.Snapshot()), "--device", "Stacja"}).code, 0);
  ASSERT_EQ(Run({"history", "import", Save("two.zev", two.Snapshot()), "--device", "Rezerwa"}).code, 0);
  const std::vector<std::string> held = {"3a1f6c0e-2b4d-4e8f-9a7b-5c6d7e8f9a01", "3a1f6c0e-2b4d-4e8f-9a7b-6c6d7e8f9a02"};
  {
    auto archive = store::OpenSqliteArchive(archive_);
    const auto stacja = archive->FindDevice("Stacja");
    ASSERT_TRUE(stacja);
    const std::string deviceUuid = archive->Device(*stacja).uuid;
    std::uint8_t seed = 30;
    for (const std::string& uuid : held) {
      FakeRing stranger(60, ++seed, "ZEV2 v9.99");
      stranger.Write(50);
      store::DownloadFact fact;
      fact.uuid = uuid;
      fact.image = EncodeLogFile(stranger.Snapshot());
      fact.sha256 = store::Sha256Hex(reinterpret_cast<const std::uint8_t*>(fact.image.data()), fact.image.size());
      fact.takenUtc = 1789000000 + seed;
      fact.tally = TallyRecords(stranger.Snapshot());
      fact.assignment = store::AssignmentFact{fact.uuid, deviceUuid, fact.takenUtc, false, {}};
      fact.source = "/mnt/wymiana";
      ASSERT_TRUE(archive->AddDownload(fact));
    }
  }
  // The flagged column of each held download, by its whole uuid.
  const auto flaggedOf = [&](const std::string& lang) {
    const Result r = Run({"history", "downloads", "Stacja", "--tsv"}, true, lang);
    EXPECT_EQ(r.code, 0) << r.err;
    std::vector<std::string> out;
    for (const std::string& line : Lines(r.out)) {
      const auto cells = Split(line, '\t');
      if (cells.size() > 7 && std::find(held.begin(), held.end(), cells[1]) != held.end()) out.push_back(cells[7]);
    }
    return out;
  };
  const auto merged = [&] {
    auto archive = store::OpenSqliteArchive(archive_);
    return archive->Device(*archive->FindDevice("Stacja")).distinctRecords;
  };
  EXPECT_EQ(flaggedOf("pl"), (std::vector<std::string>{"odłożony", "odłożony"}));
  EXPECT_EQ(flaggedOf("en"), (std::vector<std::string>{"held aside", "held aside"}));
  const std::uint32_t before = merged();

  struct Refused {
    std::vector<std::string> args;
    const char* err;
  };
  for (const Refused& c : {Refused{{"history", "confirm", "3a1f6c"}, "kilka odczytów"},
                           Refused{{"history", "confirm", "ffffff"}, "nie ma odczytu"},
                           Refused{{"history", "confirm", held[0], "Rezerwa"}, "tylko dla urządzenia"},
                           Refused{{"history", "confirm"}, "DOWNLOAD"}}) {
    const Result r = Run(c.args);
    EXPECT_EQ(r.code, 1) << c.args.back();
    EXPECT_THAT(r.err, HasSubstr(c.err)) << c.args.back();
  }
  EXPECT_TRUE(store::OpenSqliteArchive(archive_)->TakeInventory().confirmations.empty());

  Result r = Run({"history", "confirm", held[0].substr(0, 25)});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("potwierdzony: należy do historii urządzenia Stacja"));
  r = Run({"history", "confirm", held[1], "Stacja"}, true, "en");
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("confirmed: it is part of the history of the device Stacja"));
  EXPECT_EQ(flaggedOf("pl"), (std::vector<std::string>{"potwierdzony", "potwierdzony"}));
  EXPECT_GT(merged(), before);
  const auto confirmations = store::OpenSqliteArchive(archive_)->TakeInventory().confirmations;
  ASSERT_EQ(confirmations.size(), 2u);
  EXPECT_EQ(confirmations[0].who, store::CurrentUserName());
}

TEST_F(HistoryCliTest, ShowIsTheMergedHistoryNewestFirstWithGapsAndTheKindFilter) {
  // The first image holds writes 1 to 30 and the second 41 to 70, so 31 to 40 are lost. The images
  // show the position moved on by 10, which fits 10, 40 or 70 writes; since no record is shared,
  // 10 is ruled out. At least 40 were written and 30 are held, hence "at least 10" in the gap's
  // note.
  FakeRing ring(30);
  ring.Write(30);
  const std::string before = Save("before.zev", ring.Snapshot(), 1788220800);
  ring.Write(40);  // more than the ring holds: 40 written, 10 positions on, every record new
  const std::string after = Save("after.zev", ring.Snapshot(), 1789200900);
  ASSERT_EQ(Run({"history", "import", before, "--device", "S"}).code, 0);
  ASSERT_EQ(Run({"history", "import", after, "--device", "S"}).code, 0);

  const Result tsv = Run({"history", "show", "S", "--tsv"});
  ASSERT_EQ(tsv.code, 0) << tsv.err;
  const auto lines = Lines(tsv.out);
  ASSERT_EQ(lines.size(), 1u + 30 + 1 + 30) << tsv.out;
  EXPECT_EQ(lines[0],
            "Nr\tStatus\tDzień\tGodz.\tUsz[V]\tR[Ohm]\tAlarm\t+5V[V]\t+12V[V]\tD12V[V]\tData odczytu\tRodzaj wiersza");
  // The newest record first, from the later download; the gap between the two
  // downloads' records; the earlier download's records below it.
  const auto newest = Split(lines[1], '\t');
  ASSERT_EQ(newest.size(), 12u);
  // The number is the place in the ring: write 70 in a ring of 30 lands on place 10.
  EXPECT_EQ(newest[0], "10");
  EXPECT_EQ(newest[10], "2026-09-12T08:15:00Z");
  EXPECT_EQ(newest[11], "record");
  const auto gap = Split(lines[31], '\t');
  ASSERT_EQ(gap.size(), 12u);
  EXPECT_EQ(gap[11], "gap");
  EXPECT_THAT(gap[1], testing::StartsWith("co najmniej 10 rekordów nadpisanych przed odczytem (między 2026-"));
  EXPECT_EQ(Split(lines[32], '\t')[10], "2026-09-01T00:00:00Z");

  // Only "DANE" (code 1): a third of the records, and the gap all the same.
  const Result only = Run({"history", "show", "S", "--tsv", "--only", "1"});
  ASSERT_EQ(only.code, 0) << only.err;
  std::size_t records = 0, gaps = 0;
  // The header is among these lines, but its last cell is a column title, so it counts neither as
  // a record nor as a gap.
  for (const auto& line : Lines(only.out)) {
    const auto cells = Split(line, '\t');
    if (cells.back() == "record") {
      ++records;
      EXPECT_EQ(cells[1], "DANE") << line;
    }
    gaps += cells.back() == "gap";
  }
  EXPECT_EQ(records, 20u);
  EXPECT_EQ(gaps, 1u);

  // The aligned table: the same rows, the gap's note on a line of its own, English.
  const Result table = Run({"history", "show", "S"}, true, "en");
  ASSERT_EQ(table.code, 0) << table.err;
  const auto shown = Lines(table.out);
  // Equal line counts let the same index, 31, find the gap in both forms.
  ASSERT_EQ(shown.size(), lines.size());
  EXPECT_THAT(shown[0], testing::StartsWith("No."));
  EXPECT_THAT(shown[31], HasSubstr("--- at least 10 records overwritten before they were read (between 2026-"));
}

// A history longer than the rows `show` formats at a time: every row once, newest first,
// the gap between the first two downloads in its place, in the table as in --tsv.
TEST_F(HistoryCliTest, ShowOfALongHistoryIsEveryRowOnceInItsOrder) {
  FakeRing ring(4000);
  std::int64_t device = 0;
  {
    auto archive = store::OpenSqliteArchive(archive_);
    ring.Write(4000);
    device = archive->Record(ring.Snapshot(), store::test_support::DownloadFactsFor(1788220800, ring.Snapshot()), {}).device;
    archive->Label(device, "S", "");
    ring.Write(5000);  // round the ring and more: a gap, every record new
    store::DeviceChoice same;
    same.kind = store::DeviceChoice::Kind::Existing;
    same.device = device;
    archive->Record(ring.Snapshot(), store::test_support::DownloadFactsFor(1788307200, ring.Snapshot()), same);
    ring.Write(2000);
    archive->Record(ring.Snapshot(), store::test_support::DownloadFactsFor(1788393600, ring.Snapshot()), {});
  }
  std::vector<std::string> expected;  // each row's number and kind, newest first
  std::size_t gapLine = 0;
  {
    auto archive = store::OpenSqliteArchive(archive_);
    const auto rows = archive->DeviceHistory(device).merged.rows;
    ASSERT_GT(rows.size(), 10000u);
    for (std::size_t i = rows.size(); i-- > 0;) {
      const bool gap = rows[i].kind == store::HistoryRowKind::Gap;
      if (gap) gapLine = expected.size() + 1;
      expected.push_back(gap ? "gap" : std::to_string(rows[i].number));
    }
  }
  const Result tsv = Run({"history", "show", "S", "--tsv"});
  ASSERT_EQ(tsv.code, 0) << tsv.err;
  const auto lines = Lines(tsv.out);
  ASSERT_EQ(lines.size(), expected.size() + 1);
  std::vector<std::string> shown;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const auto cells = Split(lines[i], '\t');
    shown.push_back(cells.back() == "gap" ? "gap" : cells[0]);
  }
  EXPECT_EQ(shown, expected);
  ASSERT_NE(gapLine, 0u);
  const Result table = Run({"history", "show", "S"}, true, "en");
  ASSERT_EQ(table.code, 0) << table.err;
  const auto aligned = Lines(table.out);
  ASSERT_EQ(aligned.size(), lines.size());
  EXPECT_THAT(aligned[gapLine], HasSubstr("--- "));
  // Every record line as wide as the widest: the columns were measured over every row.
  EXPECT_EQ(aligned[1].size(), aligned.back().size());
  const auto numberEnds = [](const std::string& line) { return line.find("  ", line.find_first_not_of(' ')); };
  EXPECT_EQ(numberEnds(aligned[1]), numberEnds(aligned.back()));
}

// --from, --to and --grep choose a history's records as the history window's filter
// bar does: a gap row always stays, a conflict row stays with the record it contradicts;
// the summary of a device answers for the same records.
TEST_F(HistoryCliTest, RangeAndGrepChooseRecordsAndAConflictStaysWithItsRecord) {
  FakeRing ring(30);
  ring.Write(30);
  const std::string a = Save("a.zev", ring.Snapshot());
  ring.Write(3);
  LogImage changed = ring.Snapshot();
  changed.memory[5].alarm ^= 1;  // the record in slot 5 read otherwise the second time
  changed.memory[5].status = 68;
  const std::string b = Save("b.zev", changed);
  ASSERT_EQ(Run({"history", "import", a, "--device", "S"}).code, 0);
  ASSERT_EQ(Run({"history", "import", b, "--device", "S"}).code, 0);

  const Result all = Run({"history", "show", "S", "--tsv"});
  ASSERT_EQ(all.code, 0) << all.err;
  std::size_t allRecords = 0;
  for (const auto& line : Lines(all.out)) allRecords += Split(line, '\t').back() == "record";
  ASSERT_EQ(allRecords, 33u);

  // Slot 5 held the ring's 5th record; its own time is the range.
  const EventRecord fifth = ring.RecordFor(4);
  const std::string at = FormatDate(fifth) + "T" + FormatTime(fifth);
  const Result one = Run({"history", "show", "S", "--tsv", "--from", at, "--to", at});
  ASSERT_EQ(one.code, 0) << one.err;
  std::vector<std::string> kinds;
  for (const auto& line : Lines(one.out)) {
    const auto cells = Split(line, '\t');
    if (cells[0] == "Nr") continue;
    EXPECT_EQ(cells[0], "5") << line;
    kinds.push_back(cells.back());
  }
  EXPECT_EQ(kinds, (std::vector<std::string>{"conflict", "record"}));

  // The conflicting version is an AWARIA; it follows its record, which is not.
  const Result failures = Run({"history", "show", "S", "--tsv", "--grep", "awaria"});
  ASSERT_EQ(failures.code, 0) << failures.err;
  EXPECT_EQ(Lines(failures.out).size(), 1u) << failures.out;
  const Result started = Run({"history", "export", "S", "-o", "-", "--grep", "START"});
  ASSERT_EQ(started.code, 0) << started.err;
  std::size_t conflicts = 0, records = 0;
  for (const auto& line : Lines(started.out, '\n')) {
    conflicts += line.find(";conflict") != std::string::npos;
    records += line.find(";record") != std::string::npos;
  }
  EXPECT_EQ(conflicts, 1u);
  EXPECT_EQ(records, 22u);  // the START ZEV records: two in three of the 33

  const Result summary = Run({"summary", "--device", "S", "--tsv"});
  ASSERT_EQ(summary.code, 0) << summary.err;
  EXPECT_THAT(summary.out, HasSubstr("overview\tRekordy\t33\n"));
  const Result ranged = Run({"summary", "--device", "S", "--tsv", "--from", at, "--to", at});
  ASSERT_EQ(ranged.code, 0) << ranged.err;
  EXPECT_THAT(ranged.out, HasSubstr("overview\tRekordy\t1 z 33\n"));

  EXPECT_EQ(Run({"history", "show", "S", "--from", "2026-9-1"}).code, 1);
  EXPECT_EQ(Run({"summary", "--device", "nobody"}).code, 1);
  EXPECT_EQ(Run({"summary", "--device", "S", a}).code, 1);
}

TEST_F(HistoryCliTest, ExportIsTheShownCellsAsSpreadsheetBytes) {
  FakeRing ring(30);
  ring.Write(30);
  LogImage image = ring.Snapshot();
  // Spreadsheets may take a cell that starts with "-" or "+" for a formula; the export puts an
  // apostrophe in front, as checked below for this value and for two column titles.
  image.memory[4].usz = -7;  // a cell starting with "-"
  ASSERT_EQ(Run({"history", "import", Save("a.zev", image), "--device", "S"}).code, 0);
  const fs::path csv = dir_ / "out.csv";
  const Result r = Run({"history", "export", "S", "-o", csv.string()});
  ASSERT_EQ(r.code, 0) << r.err;
  const std::string bytes = ReadBytes(csv);
  ASSERT_TRUE(bytes.starts_with("\xEF\xBB\xBF")) << bytes.substr(0, 10);
  // The three bytes of the UTF-8 mark are skipped so that the first title compares equal. Cutting
  // at the line feed leaves the carriage return on each line, where the loop checks it.
  const auto csvLines = Lines(bytes.substr(3), '\n');
  const auto tsvLines = Lines(Run({"history", "show", "S", "--tsv"}).out);
  ASSERT_EQ(csvLines.size(), tsvLines.size());
  for (std::size_t i = 0; i < csvLines.size(); ++i) {
    ASSERT_TRUE(csvLines[i].ends_with('\r')) << i;
    std::string expected;
    const auto cells = Split(tsvLines[i], '\t');
    // The expected line is rebuilt from the cells that show prints, so the export is held to the
    // same rows, order and text, with the quoting of CsvField as the one difference.
    for (std::size_t c = 0; c < cells.size(); ++c) expected += (c ? ";" : "") + session::CsvField(cells[c]);
    EXPECT_EQ(csvLines[i], expected + "\r") << i;
  }
  EXPECT_THAT(csvLines[0], HasSubstr(";'+5V[V];'+12V[V];"));
  EXPECT_THAT(bytes, HasSubstr(";'-7;"));
  // The same bytes on standard output.
  EXPECT_EQ(Run({"history", "export", "S", "-o", "-"}).out, bytes);
  // Never written over the archive it reads.
  const std::string archiveBefore = ReadBytes(archive_);
  const Result over = Run({"history", "export", "S", "-o", archive_.string()});
  EXPECT_EQ(over.code, 1);
  EXPECT_EQ(ReadBytes(archive_), archiveBefore);
}

// An output file is compared with the archive only when the archive is a file: a file
// in the working folder named like the server's address is not the server's history.
TEST_F(HistoryCliTest, AServerArchiveIsNoFileAnOutputCouldOverwrite) {
  const fs::path before = fs::current_path();
  fs::current_path(dir_);
  struct Back {
    fs::path to;
    ~Back() { fs::current_path(to); }
  } back{before};
  const std::string name = "service=zev-no-such-service";
  test_support::WriteBytes(dir_ / name, "not an archive");
  const std::vector<std::vector<std::string>> commands = {
      {"history", "export", "S", "-o", name, "--archive", name},
      {"history", "get", "1", "-o", name, "--archive", name},
      {"history", "sync", "--to", "./" + name, "--archive", name},
  };
  for (const auto& args : commands) {
    SCOPED_TRACE(testing::PrintToString(args));
    const Result r = Run(args, false);
    // The server named by the address is looked for, and is not there.
    EXPECT_EQ(r.code, 3) << r.err;
    EXPECT_THAT(r.err, HasSubstr("Nie można połączyć się z serwerem archiwum service=zev-no-such-service"));
    EXPECT_EQ(ReadBytes(dir_ / name), "not an archive");
  }
}

TEST_F(HistoryCliTest, GetWritesTheRecordedImageByteForByteByIdOrUuid) {
  FakeRing ring(4999);
  // 101 writes more than the ring holds, so the image that must come back is one that has wrapped.
  ring.Write(5100);
  LogImage image = ring.Snapshot();
  image.header.pageEcho = 0xABCD;  // bytes no view shows come back too
  image.memory[0].filler2 = 0x5A;
  const std::string source = Save("a.zev", image);
  ASSERT_EQ(Run({"history", "import", source}).code, 0);
  std::string uuid;
  {
    auto archive = store::OpenSqliteArchive(archive_);
    const auto download = archive->FindDownload("1");
    ASSERT_TRUE(download);
    uuid = download->uuid;
  }
  // Each form of the name writes to its own file, so the second comparison cannot pass on what the
  // first one wrote.
  for (const std::string& which : {std::string("1"), uuid}) {
    const fs::path out = dir_ / ("back-" + which + ".zev");
    const Result r = Run({"history", "get", which, "-o", out.string()});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(ReadBytes(out), ReadBytes(source)) << which;
  }
}

TEST_F(HistoryCliTest, LabelsAreStoredExactlyAndShownEscaped) {
  FakeRing ring(30);
  ring.Write(30);
  ASSERT_EQ(Run({"history", "import", Save("a.zev", ring.Snapshot())}).code, 0);
  struct Case {
    std::string name, site;
  };
  // Quotes and the export's separator, backslashes that look like escapes already, texts a
  // spreadsheet could run, control characters that would break a line or column, and long texts,
  // one ending in a two-byte letter.
  const std::vector<Case> cases = {
      {"Stacja \"Poznań\" 3", "ul. Długa; 5"},
      {"back\\slash \\x1b", "C:\\dane\\"},
      {"=cmd|' /C calc'!A0", "@SUM(A1)"},
      {"esc\x1b[2Jclear", "line\nbreak\ttab\rcr\x7f"},
      {std::string(10000, 'x') + "ż", std::string(10000, ';')},
  };
  // Each case relabels the same device, number 1, so its former name is gone by the next round.
  for (const Case& c : cases) {
    const Result r = Run({"history", "label", "1", "--name", c.name, "--site", c.site});
    ASSERT_EQ(r.code, 0) << r.err;
    {
      auto archive = store::OpenSqliteArchive(archive_);
      const store::DeviceSummary device = archive->Device(1);
      EXPECT_EQ(device.name, c.name);
      EXPECT_EQ(device.site, c.site);
    }
    const Result list = Run({"history", "list", "--tsv"});
    ASSERT_EQ(list.code, 0) << list.err;
    const auto lines = Lines(list.out);
    ASSERT_EQ(lines.size(), 2u) << "a label must not add lines";
    const auto cells = Split(lines[1], '\t');
    ASSERT_EQ(cells.size(), 9u) << "a label must not add columns";
    // The archive holds the raw text, while the list shows it through Printable; a tab or line
    // feed in a label therefore cannot shift the cells counted above.
    EXPECT_EQ(cells[1], Printable(c.name));
    EXPECT_EQ(cells[2], Printable(c.site));
    EXPECT_EQ(list.out.find('\x1b'), std::string::npos);
    EXPECT_EQ(list.out.find('\r'), std::string::npos);
    // The device is found by its exact name.
    EXPECT_EQ(Run({"history", "show", c.name, "--tsv"}).code, 0);
  }
}

TEST_F(HistoryCliTest, ForgetRemovesOneDownloadAndCheckSaysOk) {
  FakeRing ring(30);
  ring.Write(30);
  const std::string a = Save("a.zev", ring.Snapshot());
  ASSERT_EQ(Run({"history", "import", a}).code, 0);
  const Result check = Run({"history", "check"});
  EXPECT_EQ(check.code, 0);
  EXPECT_EQ(check.out, "ok\n");
  std::string uuid;
  {
    auto archive = store::OpenSqliteArchive(archive_);
    uuid = archive->FindDownload("1")->uuid;
  }
  // Named by the start of its uuid, as every download is shown; the row id still works.
  const Result forget = Run({"history", "forget", "1"});
  EXPECT_EQ(forget.code, 0) << forget.err;
  EXPECT_EQ(forget.out, "Odczyt " + uuid.substr(0, 6) + " usunięty z historii\n");
  EXPECT_EQ(Run({"history", "get", "1", "-o", (dir_ / "x.zev").string()}).code, 1);
  EXPECT_FALSE(fs::exists(dir_ / "x.zev"));
}

TEST_F(HistoryCliTest, ExitCodes) {
  FakeRing ring(30);
  ring.Write(30);
  const std::string a = Save("a.zev", ring.Snapshot());
  ASSERT_EQ(Run({"history", "import", a, "--device", "A"}).code, 0);
  FakeRing other(30, 9);
  other.Write(30);
  ASSERT_EQ(Run({"history", "import", Save("b.zev", other.Snapshot()), "--device", "B"}).code, 0);
  test_support::WriteBytes(dir_ / "damaged.sqlite", "SQLite format 3" + std::string(5000, '\x55'));
  test_support::WriteBytes(dir_ / "plain", "a file, not a folder");
  test_support::WriteBytes(dir_ / "short.zev", std::string(1000, 'z'));

  struct Case {
    std::vector<std::string> args;
    bool withArchive;
    int code;
    std::string said;  // on standard error
  };
  const std::string damaged = (dir_ / "damaged.sqlite").string();
  const std::string underFile = (dir_ / "plain" / "archive.sqlite").string();
  const std::vector<Case> cases = {
      {{"history"}, true, 1, "no history command given"},
      {{"history", "frobnicate"}, true, 1, "unknown history command 'frobnicate'"},
      {{"history", "show"}, true, 1, "no device given"},
      {{"history", "show", "Z"}, true, 1, "W archiwum nie ma urządzenia Z"},
      {{"history", "show", "99"}, true, 1, "W archiwum nie ma urządzenia 99"},
      {{"history", "export", "A"}, true, 1, "no output file given"},
      {{"history", "get", "77", "-o", (dir_ / "g.zev").string()}, true, 1, "W archiwum nie ma odczytu 77"},
      {{"history", "forget", "not-a-uuid"}, true, 1, "W archiwum nie ma odczytu not-a-uuid"},
      {{"history", "label", "B", "--name", "A", "--site", ""}, true, 1, "Nazwa A należy już do innego urządzenia"},
      {{"history", "label", "B"}, true, 1, "--name NAME and --site SITE are required"},
      {{"history", "label", "B", "--name", "Stacja \xff"}, true, 1, "muszą być tekstem UTF-8: Stacja \\xff"},
      {{"history", "label", "B", "--site", "\xc0\xaf"}, true, 1, "muszą być tekstem UTF-8: \\xc0\\xaf"},
      {{"history", "show", "A", "--only", "2"}, true, 1, "--only: '2' is not an event kind code"},
      {{"history", "import", (dir_ / "missing.zev").string()}, true, 2, "missing.zev"},
      {{"history", "import", (dir_ / "short.zev").string()}, true, 2, "short.zev"},
      {{"history", "list", "--archive", damaged}, false, 2, "damaged.sqlite"},
      {{"history", "check", "--archive", damaged}, false, 2, ""},
      {{"history", "check", "--archive", underFile}, false, 2, "plain"},
      {{"history", "import", a, "--archive", underFile}, false, 2, "plain"},
      {{"history", "get", "1", "-o", (dir_ / "no" / "such" / "x.zev").string()}, true, 2, "x.zev"},
      {{"history", "show", "A", "--archive", (dir_ / "typo" / "archive.sqlite").string()}, false, 2, "Nie ma historii"},
      {{"history", "check", "--archive", (dir_ / "typo" / "archive.sqlite").string()}, false, 2, "Nie ma historii"},
  };
  for (const Case& c : cases) {
    const Result r = Run(c.args, c.withArchive);
    EXPECT_EQ(r.code, c.code) << testing::PrintToString(c.args) << "\n" << r.err;
    EXPECT_THAT(r.err, HasSubstr(c.said)) << testing::PrintToString(c.args);
  }
  // Nothing of that changed the archive: both devices and their downloads are there.
  const Result list = Run({"history", "list", "--tsv"});
  EXPECT_EQ(Lines(list.out).size(), 3u) << list.out;
  // A mistyped archive path leaves nothing behind; listing it lists no devices.
  const Result none =
      Run({"history", "list", "--tsv", "--archive", (dir_ / "typo" / "archive.sqlite").string()}, false);
  EXPECT_EQ(none.code, 0) << none.err;
  EXPECT_EQ(Lines(none.out).size(), 1u) << none.out;
  EXPECT_FALSE(fs::exists(dir_ / "typo"));
}

TEST_F(HistoryCliTest, WithoutArchiveOptionTheDataFolderDecides) {
  FakeRing ring(30);
  ring.Write(30);
  // Without --archive the program follows XDG_DATA_HOME, which Run points at the data folder
  // inside the scratch folder.
  const Result r = Run({"history", "import", Save("a.zev", ring.Snapshot())}, false);
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(fs::exists(dir_ / "data" / "zev2log" / "archive.sqlite"));
  EXPECT_FALSE(fs::exists(archive_));
}

// Eight imports at once into an archive that does not exist yet: each one creates,
// switches to WAL and migrates the same new file, and every one succeeds (switching to
// WAL answers "busy" at once instead of waiting, and must be tried again).
TEST_F(HistoryCliTest, EightImportsAtOnceIntoANewArchiveAllSucceed) {
  constexpr int kImports = 8;
  constexpr int kRounds = 12;
  std::vector<std::string> files;
  for (int i = 0; i < kImports; ++i) {
    FakeRing ring(30, 20 + static_cast<std::uint32_t>(i));
    ring.Write(35);
    files.push_back(Save("ring" + std::to_string(i) + ".zev", ring.Snapshot()));
  }
  int failed = 0;
  std::string said;
  for (int round = 0; round < kRounds; ++round) {
    const fs::path archive = dir_ / ("round" + std::to_string(round)) / "archive.sqlite";
    std::vector<pid_t> children;
    for (int i = 0; i < kImports; ++i) {
      const fs::path err = dir_ / ("err" + std::to_string(i));
      const pid_t pid = ::fork();
      if (pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);  // never outlives the test
        const int o = ::open("/dev/null", O_WRONLY);
        const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(o, 1);
        ::dup2(e, 2);
        ::setenv("XDG_DATA_HOME", (dir_ / "data").c_str(), 1);
        std::vector<std::string> args = {ZEVLOG_PATH, "history", "import", files[static_cast<std::size_t>(i)],
                                         "--archive", archive.string(), "--lang", "en"};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        ::execv(ZEVLOG_PATH, argv.data());
        ::_exit(127);
      }
      children.push_back(pid);
    }
    for (std::size_t i = 0; i < children.size(); ++i) {
      int status = 0;
      ::waitpid(children[i], &status, 0);
      if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        ++failed;
        said += ReadBytes(dir_ / ("err" + std::to_string(i)));
      }
    }
    if (round == 0) {
      const Result list = Run({"history", "list", "--tsv", "--archive", archive.string()}, false);
      EXPECT_EQ(Lines(list.out).size(), static_cast<std::size_t>(kImports + 1)) << list.out << list.err;
    }
  }
  EXPECT_EQ(failed, 0) << "of " << kRounds * kImports << ":\n" << said;
}

// An archive this user may only read: its history shows, and every change is refused
// with exit code 2 and the reason, leaving it as it was.
TEST_F(HistoryCliTest, AReadOnlyArchiveShowsItsHistoryAndRefusesChanges) {
  FakeRing ring(30);
  ring.Write(30);
  ASSERT_EQ(Run({"history", "import", Save("a.zev", ring.Snapshot()), "--device", "A"}).code, 0);
  // Four new records make this import a real change; the first file again would have nothing to
  // add.
  ring.Write(4);
  const std::string later = Save("b.zev", ring.Snapshot());
  // Both references are taken while the archive can still be written, to be compared with what the
  // restricted runs show and leave behind.
  const std::string listed = Run({"history", "list", "--tsv"}).out;
  const std::string bytes = ReadBytes(archive_);
  // The folder loses its write permission as well, because SQLite creates its journal files beside
  // the database.
  fs::permissions(archive_, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  fs::permissions(dir_, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);

  // The last argument makes Run give up root, for whom these permissions would not bind. Run can
  // still open its output files in the locked folder because earlier runs have created them.
  const Result list = Run({"history", "list", "--tsv"}, true, "pl", true);
  EXPECT_EQ(list.code, 0) << list.err;
  EXPECT_EQ(list.out, listed);
  struct Case {
    std::vector<std::string> args;
  };
  const std::vector<Case> cases = {
      {{"history", "import", later}},
      {{"history", "label", "A", "--name", "B", "--site", "S"}},
      {{"history", "forget", "1"}},
  };
  // The checks in this loop do not stop the test, so a failed one still reaches the line that
  // unlocks the folder.
  for (const Case& c : cases) {
    const Result r = Run(c.args, true, "pl", true);
    EXPECT_EQ(r.code, 2) << testing::PrintToString(c.args) << r.out << r.err;
    EXPECT_THAT(r.err, HasSubstr("tylko do odczytu")) << testing::PrintToString(c.args);
  }
  // The owner needs write permission again, or TearDown could not remove the folder's files when
  // the tests run as an ordinary user.
  fs::permissions(dir_, fs::perms::owner_write, fs::perm_options::add);
  EXPECT_EQ(ReadBytes(archive_), bytes);
}

// history sync between two histories through a third file standing in for the server.
TEST_F(HistoryCliTest, SyncSaysWhatMovesAndADryRunWritesNothing) {
  FakeRing ring(60), other(60, 9);
  ring.Write(50);
  other.Write(40);
  const fs::path server = dir_ / "server.sqlite", laptop = dir_ / "laptop.sqlite";
  ASSERT_EQ(Run({"history", "import", Save("a.zev", ring.Snapshot()), "--device", "Stacja 1"}).code, 0);
  ASSERT_EQ(Run({"history", "import", Save("b.zev", other.Snapshot()), "--archive", laptop.string()}, false).code, 0);
  ASSERT_EQ(Run({"history", "sync", "--to", server.string(), "--archive", laptop.string()}, false).code, 0);
  const std::string before = ReadBytes(archive_);

  const Result dry = Run({"history", "sync", "--to", server.string(), "--dry-run", "--all"});
  ASSERT_EQ(dry.code, 0) << dry.err;
  EXPECT_EQ(Lines(dry.out).at(0),
            "Do wysłania: odczyty: 1 (obrazy: 1), urządzenia: 1, etykiety: 1, decyzje: 0, kontynuacje: 0, "
            "zapomniane odczyty: 0");
  EXPECT_EQ(Lines(dry.out).at(1),
            "Do pobrania: odczyty: 1 (obrazy: 1), urządzenia: 1, etykiety: 0, decyzje: 0, kontynuacje: 0, "
            "zapomniane odczyty: 0");
  EXPECT_THAT(dry.out, HasSubstr("  Stacja 1  "));
  EXPECT_THAT(dry.out, HasSubstr("  (bez nazwy)  "));
  EXPECT_EQ(ReadBytes(archive_), before);

  const Result sync = Run({"history", "sync", "--to", server.string(), "--all"}, true, "en");
  ASSERT_EQ(sync.code, 0) << sync.err;
  EXPECT_THAT(sync.out, HasSubstr("Sent: downloads: 1 (images: 1), devices: 1, labels: 1,"));
  EXPECT_THAT(sync.out, HasSubstr("Fetched: downloads: 1 (images: 1), devices: 1, labels: 0,"));
  const Result again = Run({"history", "sync", "--to", server.string(), "--all", "--dry-run"});
  EXPECT_THAT(again.out, HasSubstr("Do wysłania: odczyty: 0 (obrazy: 0), urządzenia: 0, etykiety: 0"));
  EXPECT_THAT(again.out, HasSubstr("Do pobrania: odczyty: 0 (obrazy: 0), urządzenia: 0, etykiety: 0"));
  EXPECT_EQ(Lines(Run({"history", "list", "--tsv"}).out).size(), 3u);

  // A dry run against a history that does not exist yet: everything would be sent, and
  // still nothing is written there.
  const Result fresh = Run({"history", "sync", "--to", (dir_ / "none.sqlite").string(), "--dry-run"});
  EXPECT_EQ(fresh.code, 0) << fresh.err;
  EXPECT_THAT(fresh.out, HasSubstr("Do wysłania: odczyty: 2 (obrazy: 2), urządzenia: 2, etykiety: 1"));
  EXPECT_THAT(fresh.out, HasSubstr("Do pobrania: odczyty: 0 (obrazy: 0), urządzenia: 0, etykiety: 0"));
  EXPECT_FALSE(fs::exists(dir_ / "none.sqlite"));
  // Usage: no target, the history itself as the target.
  EXPECT_EQ(Run({"history", "sync"}).code, 1);
  EXPECT_EQ(Run({"history", "sync", "--to", archive_.string()}).code, 1);
}

TEST_F(HistoryCliTest, FleetAnswersAsTablesAndTabSeparated) {
  FakeRing ring(60), other(60, 9);
  ring.Write(50);
  // Two AWARIA records with known +12 V readings, one day of records.
  ring.Slot(10).status = 68;
  ring.Slot(10).supply12V = 117;
  ring.Slot(20).status = 68;
  ring.Slot(20).supply12V = 124;
  other.Write(40);
  ASSERT_EQ(Run({"history", "import", Save("a.zev", ring.Snapshot(), 1789200900), "--device", "Stacja 1"}).code, 0);
  ASSERT_EQ(Run({"history", "label", "Stacja 1", "--name", "Stacja 1", "--site", std::string("Koło\x1b[2J")}).code, 0);
  ASSERT_EQ(Run({"history", "import", Save("b.zev", other.Snapshot(), 1600000000)}).code, 0);

  // Devices are shown by the start of their uuids: 6 hex digits unless the two share them.
  std::string named, unnamed;
  {
    auto archive = store::OpenSqliteArchive(archive_);
    for (const store::FleetDeviceRow& d : archive->FleetDevices({})) (d.name.empty() ? unnamed : named) = d.uuid;
  }
  ASSERT_FALSE(named.empty() || unnamed.empty());
  const std::size_t differ =
      static_cast<std::size_t>(std::mismatch(named.begin(), named.end(), unnamed.begin()).first - named.begin());
  const std::string namedId = named.substr(0, std::max<std::size_t>(6, differ + 1));
  const std::string unnamedId = unnamed.substr(0, std::max<std::size_t>(6, differ + 1));

  const Result devices = Run({"fleet", "devices", "--tsv"});
  ASSERT_EQ(devices.code, 0) << devices.err;
  const auto rows = Lines(devices.out);
  ASSERT_EQ(rows.size(), 3u) << devices.out;
  EXPECT_EQ(rows[0], "Urządzenie\tNazwa\tMiejsce\tOstatni odczyt\tOdczyty\tRekordy\tAWARIA");
  // By name: the unnamed device first.
  EXPECT_EQ(rows[1], unnamedId + "\tUrządzenie bez nazwy " + unnamedId + "\t\t2020-09-13T12:26:40Z\t1\t40\t0");
  EXPECT_EQ(rows[2],
            namedId + "\tStacja 1\t" + Printable(std::string("Koło\x1b[2J")) + "\t2026-09-12T08:15:00Z\t1\t50\t2");

  const Result events = Run({"fleet", "events", "--kind", "68", "--tsv"});
  ASSERT_EQ(events.code, 0) << events.err;
  const auto eventRows = Lines(events.out);
  ASSERT_EQ(eventRows.size(), 3u) << events.out;
  EXPECT_THAT(eventRows[0], testing::StartsWith("Urządzenie\tNazwa\tMiejsce\tNr\t"));
  EXPECT_THAT(eventRows[1], testing::StartsWith(namedId + "\tStacja 1\t"));  // newest first: record 20
  EXPECT_EQ(Split(eventRows[1], '\t').at(3), "20");
  EXPECT_EQ(Split(eventRows[2], '\t').at(3), "10");
  EXPECT_EQ(Lines(Run({"fleet", "events", "--kind", "68", "--site", "Kalisz", "--tsv"}).out).size(), 1u);

  const Result stale = Run({"fleet", "stale", "--days", "365", "--tsv"});
  ASSERT_EQ(stale.code, 0) << stale.err;
  EXPECT_THAT(stale.out,
              HasSubstr("\n" + unnamedId + "\tUrządzenie bez nazwy " + unnamedId + "\t\t2020-09-13T12:26:40Z\n"));
  EXPECT_THAT(stale.out, testing::Not(HasSubstr("Stacja 1")));

  // The records of "Stacja 1" all fall on one day: 50 readings of +12 V, 48 of them 120.
  const Result trend = Run({"fleet", "trend", "--device", "Stacja 1", "--tsv"});
  ASSERT_EQ(trend.code, 0) << trend.err;
  const auto trendRows = Lines(trend.out);
  ASSERT_EQ(trendRows.size(), 2u) << trend.out;
  const auto cells = Split(trendRows[1], '\t');
  ASSERT_EQ(cells.size(), 6u);
  EXPECT_EQ(cells[1], "50");
  EXPECT_EQ(cells[2], "11.7");
  EXPECT_EQ(cells[4], "12.4");
  EXPECT_EQ(cells[5], std::to_string(48 * 120 + 117 + 124));
  EXPECT_EQ(cells[3], "12.002");  // 6001 tenths / 50, to the millivolt

  EXPECT_EQ(Run({"fleet", "trend", "--device", "nobody"}).code, 1);
  EXPECT_EQ(Run({"fleet", "events", "--kind", "68", "--from", "2026-13-01"}).code, 1);
  EXPECT_EQ(Run({"fleet", "devices", "--archive", (dir_ / "missing.sqlite").string()}, false).code, 2);
  EXPECT_FALSE(fs::exists(dir_ / "missing.sqlite"));
}

// Two devices whose uuids share their first 7 hex digits are told apart by 8, a third
// by the 6 it shares with no one; no command of the fleet prints an archive's own number.
TEST_F(HistoryCliTest, FleetShowsDevicesByTheUuidLengthTheArchiveNeeds) {
  FakeRing ring(60);
  ring.Write(50);
  ASSERT_EQ(Run({"history", "import", Save("a.zev", ring.Snapshot()), "--device", "Stacja 1"}).code, 0);
  {
    auto archive = store::OpenSqliteArchive(archive_);
    store::FactBatch met;
    for (const char* uuid : {"3f2a9c1b-0000-4000-8000-000000000002", "3f2a9c1a-0000-4000-8000-000000000001",
                             "3f2a9d00-0000-4000-8000-000000000003"}) {
      met.devices.push_back({uuid, 1000});
    }
    archive->AddFacts(met);
  }
  const Result devices = Run({"fleet", "devices", "--tsv"}, true, "en");
  ASSERT_EQ(devices.code, 0) << devices.err;
  const auto rows = Lines(devices.out);
  ASSERT_EQ(rows.size(), 5u) << devices.out;
  EXPECT_EQ(rows[1], "3f2a9c1a\tUnnamed device 3f2a9c1a\t\t\t0\t0\t0");
  EXPECT_EQ(rows[2], "3f2a9c1b\tUnnamed device 3f2a9c1b\t\t\t0\t0\t0");
  EXPECT_EQ(rows[3], "3f2a9d00\tUnnamed device 3f2a9d00\t\t\t0\t0\t0");
  EXPECT_THAT(rows[4], testing::StartsWith(Split(rows[4], '\t').at(0) + "\tStacja 1\t"));
  EXPECT_GE(Split(rows[4], '\t').at(0).size(), 6u);
  // Stale lists the same short uuids, as long as every device of the archive needs, not only its own rows.
  const Result stale = Run({"fleet", "stale", "--days", "0", "--tsv"});
  ASSERT_EQ(stale.code, 0) << stale.err;
  const auto staleRows = Lines(stale.out);
  ASSERT_EQ(staleRows.size(), 5u) << stale.out;
  EXPECT_EQ(Split(staleRows[1], '\t').at(0), "3f2a9c1a");
  EXPECT_EQ(Split(staleRows[2], '\t').at(0), "3f2a9c1b");
  EXPECT_EQ(Split(staleRows[3], '\t').at(0), "3f2a9d00");
  // Every first cell is the start of a device's uuid, never a local id (a start of
  // digits only is a uuid's too: it is told apart by being one).
  std::vector<std::string> uuids;
  for (const store::DeviceSummary& d : store::OpenSqliteArchive(archive_)->Devices()) {
    uuids.push_back(store::UuidDigits(d.uuid));
  }
  for (const auto& row : {rows, staleRows}) {
    for (std::size_t i = 1; i < row.size(); ++i) {
      const std::string first = Split(row[i], '\t').at(0);
      EXPECT_GE(first.size(), 6u) << row[i];
      EXPECT_TRUE(std::any_of(uuids.begin(), uuids.end(), [&](const std::string& u) { return u.starts_with(first); }))
          << "not the start of a device's uuid: " << row[i];
    }
  }
}

TEST_F(HistoryCliTest, ExportArchiveAndImportArchiveAreIdempotent) {
  FakeRing ring(60);
  ring.Write(50);
  ASSERT_EQ(Run({"history", "import", Save("a.zev", ring.Snapshot()), "--device", "Stacja 1"}).code, 0);
  const fs::path shared = dir_ / "shared", laptop = dir_ / "laptop.sqlite";
  fs::create_directory(shared);
  const Result out = Run({"history", "export-archive", shared.string()});
  ASSERT_EQ(out.code, 0) << out.err;
  EXPECT_EQ(out.out,
            "Zapisano w folderze: odczyty: 1 (obrazy: 1), urządzenia: 1, etykiety: 1, decyzje: 0, "
            "kontynuacje: 0, zapomniane odczyty: 0\n");
  EXPECT_THAT(Run({"history", "export-archive", shared.string()}).out, HasSubstr(": odczyty: 0 (obrazy: 0)"));
  const Result in = Run({"history", "import-archive", shared.string(), "--archive", laptop.string()}, false);
  ASSERT_EQ(in.code, 0) << in.err;
  EXPECT_THAT(in.out, HasSubstr("Wczytano z folderu: odczyty: 1 (obrazy: 1), urządzenia: 1, etykiety: 1"));
  EXPECT_THAT(Run({"history", "import-archive", shared.string(), "--archive", laptop.string()}, false).out,
              HasSubstr(": odczyty: 0 (obrazy: 0), urządzenia: 0, etykiety: 0"));
  EXPECT_THAT(Run({"history", "list", "--tsv", "--archive", laptop.string()}, false).out, HasSubstr("\tStacja 1\t"));
  fs::create_directory_symlink(shared, dir_ / "link");
  const Result linked = Run({"history", "import-archive", (dir_ / "link").string()});
  EXPECT_EQ(linked.code, 2);
  EXPECT_THAT(linked.err, HasSubstr("dowiązaniem symbolicznym"));
  EXPECT_EQ(Run({"history", "export-archive"}).code, 1);
}

// A damaged page of the archive is said to be damage. Each page in turn (the header page
// aside) gets its cell pointers overwritten, and an import of a file the history already
// holds must either still find it or say that the archive is damaged: never that a device
// or a download is missing, never a new device.
TEST_F(HistoryCliTest, ADamagedPageOfTheArchiveIsReportedAsDamage) {
  FakeRing ring(300);
  ring.Write(200);
  ASSERT_EQ(Run({"history", "import", Save("first.zev", ring.Snapshot()), "--device", "Stacja 1"}).code, 0);
  ring.Write(50);
  const std::string second = Save("second.zev", ring.Snapshot(), 1789300900);
  ASSERT_EQ(Run({"history", "import", second}).code, 0);
  const fs::path wal = archive_.string() + "-wal";
  ASSERT_TRUE(!fs::exists(wal) || fs::file_size(wal) == 0) << "the last close folds the log into the file";
  const std::string pristine = ReadBytes(archive_);
  ASSERT_GT(pristine.size(), 100u);
  const std::size_t header = (static_cast<unsigned char>(pristine[16]) << 8) | static_cast<unsigned char>(pristine[17]);
  const std::size_t pageSize = header == 1 ? 65536 : header;
  ASSERT_EQ(pristine.size() % pageSize, 0u);
  const std::string stillThere = second + ": already in the history (device Stacja 1)\n";
  int damaged = 0;
  for (std::size_t page = 2; page <= pristine.size() / pageSize; ++page) {
    SCOPED_TRACE("page " + std::to_string(page));
    std::string bytes = pristine;
    for (std::size_t i = 8; i < 72; ++i) bytes[(page - 1) * pageSize + i] = 0x5A;
    fs::remove(wal);
    fs::remove(archive_.string() + "-shm");
    test_support::WriteBytes(archive_, bytes);
    const Result r = Run({"history", "import", second}, true, "en");
    if (r.code == 2 && r.err == "zevlog: The archive is damaged: " + archive_.string() + "\n") {
      ++damaged;
    } else {
      EXPECT_EQ(r.code, 0) << r.err;
      EXPECT_EQ(r.out, stillThere) << r.err;
    }
  }
  // The pages the import reads were among those damaged.
  EXPECT_GT(damaged, 0);
}

// Polish that must not reach a person who chose English: any Polish letter, and the
// words without one that the messages use most.
std::string PolishIn(const std::string& text) {
  for (const char* polish : {"ą", "ć", "ę", "ł", "ń", "ó", "ś", "ź", "ż", "Ą", "Ć", "Ę", "Ł", "Ń", "Ó", "Ś", "Ź", "Ż",
                             "Nie ", " nie ", "pliku", "odczyt", "zgadza", "brak ", "folderze", "archiwum"}) {
    if (text.find(polish) != std::string::npos) return polish;
  }
  return "";
}

// What an exchange folder's import and export refuse is said in the language chosen,
// as everything else is: a damaged image, a fact that is a link, a folder that takes
// no file. Ordinary commands run alongside, in English too.
TEST_F(HistoryCliTest, EnglishRunsSayNothingInPolishAlsoWhenAFolderHasBadFiles) {
  FakeRing ring(60);
  ring.Write(50);
  ASSERT_EQ(Run({"history", "import", Save("a.zev", ring.Snapshot()), "--device", "Stacja 1"}).code, 0);
  const fs::path shared = dir_ / "shared";
  fs::create_directory(shared);
  ASSERT_EQ(Run({"history", "export-archive", shared.string()}).code, 0);
  std::vector<fs::path> images, facts;
  for (const auto& e : fs::directory_iterator(shared)) {
    (e.path().extension() == ".zev" ? images : facts).push_back(e.path());
  }
  ASSERT_EQ(images.size(), 1u);
  ASSERT_FALSE(facts.empty());
  // The image's bytes no longer match its SHA-256; one fact file is replaced by a link.
  std::string bytes = ReadBytes(images[0]);
  bytes[bytes.size() / 2] = static_cast<char>(bytes[bytes.size() / 2] ^ 0x5A);
  test_support::WriteBytes(images[0], bytes);
  const fs::path linkedFact = shared / "planted.fact";
  fs::create_symlink(facts[0], linkedFact);

  const fs::path laptop = dir_ / "laptop.sqlite";
  const Result imported = Run({"history", "import-archive", shared.string(), "--archive", laptop.string()}, false, "en");
  EXPECT_EQ(imported.code, 2);
  EXPECT_THAT(imported.err, HasSubstr(Printable(images[0].string()) + ": skipped: "));
  EXPECT_THAT(imported.err, HasSubstr("SHA-256"));
  EXPECT_THAT(imported.err, HasSubstr(Printable(linkedFact.string()) + ": skipped: "));
  EXPECT_EQ(PolishIn(imported.out + imported.err), "") << imported.out << imported.err;
  const Result polish = Run({"history", "import-archive", shared.string(), "--archive", laptop.string()}, false, "pl");
  EXPECT_THAT(polish.err, HasSubstr(Printable(images[0].string()) + ": pominięty: "));

  std::vector<Result> runs = {
      Run({"history", "list"}, true, "en"),
      Run({"history", "show", "Stacja 1"}, true, "en"),
      Run({"history", "downloads", "Stacja 1"}, true, "en"),
      Run({"history", "check"}, true, "en"),
      Run({"history", "show", "no such device"}, true, "en"),
      Run({"history", "import", (dir_ / "missing.zev").string()}, true, "en"),
  };
  if (test_support::RunningAsRoot()) {
    // A folder the user may not write to: the export names it and writes nothing. The
    // user runs on a copy of the archive in a folder of their own.
    const fs::path own = dir_ / "own";
    fs::create_directory(own);
    fs::copy_file(archive_, own / "archive.sqlite");
    test_support::GiveAway(own);
    test_support::GiveAway(own / "archive.sqlite");
    const fs::path closed = dir_ / "closed";
    fs::create_directory(closed);
    const Result refused = Run({"history", "export-archive", closed.string(), "--archive", (own / "archive.sqlite").string()},
                               false, "en", true);
    EXPECT_EQ(refused.code, 2) << refused.err;
    EXPECT_THAT(refused.err, HasSubstr("Cannot write " + Printable(closed.string())));
    EXPECT_TRUE(fs::is_empty(closed));
    runs.push_back(refused);
  }
  for (const Result& r : runs) EXPECT_EQ(PolishIn(r.out + r.err), "") << r.out << r.err;
}

// A bad fact from a server or a folder is skipped and named, in the language asked
// for, the rest moves, and the command ends with 2.
TEST_F(HistoryCliTest, ABadFactIsSkippedNamedAndEndsTheCommandWithTwo) {
  FakeRing ring(60), other(60, 9);
  ring.Write(50);
  other.Write(40);
  const fs::path server = dir_ / "server.sqlite", laptop = dir_ / "laptop.sqlite", shared = dir_ / "shared";
  ASSERT_EQ(Run({"history", "import", Save("a.zev", ring.Snapshot()), "--device", "Stacja 1"}).code, 0);
  ASSERT_EQ(Run({"history", "import", Save("b.zev", other.Snapshot()), "--device", "Stacja 2"}).code, 0);
  ASSERT_EQ(Run({"history", "sync", "--to", server.string()}).code, 0);
  const auto labels = store::OpenSqliteArchive(server)->TakeInventory().labels;
  ASSERT_EQ(labels.size(), 2u);
  {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(server.string().c_str(), &db), SQLITE_OK);
    const std::string sql =
        "UPDATE labels SET name = CAST(x'537461006a61' AS TEXT) WHERE uuid = '" + labels[0].uuid + "'";
    ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
  }
  const Result sync = Run({"history", "sync", "--to", server.string(), "--all", "--archive", laptop.string()}, false,
                          "en");
  EXPECT_EQ(sync.code, 2) << sync.err;
  EXPECT_THAT(sync.err, HasSubstr("Skipped label " + labels[0].uuid +
                                  ": A device's name and site cannot contain a NUL character: Sta\\x00ja"));
  EXPECT_THAT(sync.err, HasSubstr("Facts skipped: 1"));
  EXPECT_THAT(sync.out, HasSubstr("Fetched: downloads: 2 (images: 2), devices: 2, labels: 1,"));
  for (const char* polish : {"Pominięto", "pominięty", "Pominięte", "Nazwa i miejsce"}) {
    EXPECT_THAT(sync.err, Not(HasSubstr(polish)));
  }

  fs::create_directory(shared);
  ASSERT_EQ(Run({"history", "export-archive", shared.string()}).code, 0);
  store::FactFile bad;
  bad.kind = store::FactFile::Kind::Label;
  bad.label = store::LabelFact{store::NewRandomUuid(), labels[1].deviceUuid, "Stacja 3", "Kal\xff", 5, std::nullopt};
  { std::ofstream(shared / store::FactFileName(bad), std::ios::binary) << store::WriteFactFile(bad); }
  const fs::path fresh = dir_ / "fresh.sqlite";
  const Result in = Run({"history", "import-archive", shared.string(), "--archive", fresh.string()}, false, "en");
  EXPECT_EQ(in.code, 2) << in.err;
  EXPECT_THAT(in.err, HasSubstr(store::FactFileName(bad) + ": skipped: A device's name and site must be UTF-8 text"));
  EXPECT_THAT(in.err, Not(HasSubstr("pominięty")));
  EXPECT_THAT(in.out, HasSubstr("downloads: 2 (images: 2), devices: 2, labels: 2"));
}

}  // namespace
}  // namespace zev

namespace zev {
namespace {

// The full export's CSV lines as fields (the fixtures here hold no quoted field), the
// byte-order mark and the line ends taken off.
std::vector<std::vector<std::string>> FullCsvRows(const std::string& bytes) {
  std::vector<std::vector<std::string>> rows;
  if (!bytes.starts_with("\xEF\xBB\xBF")) return rows;
  for (std::string line : Lines(bytes.substr(3), '\n')) {
    if (line.empty()) continue;
    if (line.ends_with('\r')) line.pop_back();
    rows.push_back(Split(line, ';'));
  }
  return rows;
}

class FullExportCliTest : public HistoryCliTest {
 protected:
  void SetUp() override {
    HistoryCliTest::SetUp();
    // zevlog writes download dates in local time: UTC here, inherited by the program.
    const char* tz = std::getenv("TZ");
    oldTz_ = tz ? std::optional<std::string>(tz) : std::nullopt;
    ::setenv("TZ", "UTC", 1);
    FakeRing ring(30);
    ring.Write(30);
    LogImage image = ring.Snapshot();
    image.memory[15].month = 13;  // no calendar date (row 16): never in a range
    image.memory[7].status = 68;
    log_ = Save("log.zev", image);
  }
  void TearDown() override {
    if (oldTz_) ::setenv("TZ", oldTz_->c_str(), 1);
    else ::unsetenv("TZ");
    HistoryCliTest::TearDown();
  }
  Result Export(std::vector<std::string> extra, const std::string& lang = "pl") const {
    std::vector<std::string> args = {"export", log_};
    args.insert(args.end(), extra.begin(), extra.end());
    return Run(args, false, lang);
  }
  std::optional<std::string> oldTz_;
  std::string log_;
};

TEST_F(FullExportCliTest, TheFiltersChooseTheRecordsOfALog) {
  const Result all = Export({"--full", "-o", "-"});
  ASSERT_EQ(all.code, 0) << all.err;
  const auto rows = FullCsvRows(all.out);
  ASSERT_EQ(rows.size(), 31u);
  EXPECT_EQ(rows[0][0], "Nr");
  EXPECT_EQ(rows[0].size(), 15u);
  for (std::size_t i = 1; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i].size(), 15u) << i;
    EXPECT_EQ(rows[i][11], "ZEV2 v1.07") << i;
    EXPECT_EQ(rows[i][14], "") << i;  // a file does not say when it was downloaded
  }
  // ISO dates sort as times do: the range's rows are read off the unfiltered ones.
  const std::string from = rows[20][4], to = rows[10][4];
  std::vector<std::vector<std::string>> inRange, failures;
  for (std::size_t i = 1; i < rows.size(); ++i) {
    if (rows[i][4].find("-13-") == std::string::npos && rows[i][4] >= from && rows[i][4] <= to) inRange.push_back(rows[i]);
  }
  ASSERT_EQ(inRange.size(), 10u);  // rows 10 to 20 but the undated one
  for (std::size_t i = 1; i < rows.size(); ++i) {
    if (rows[i][2] == "AWARIA") failures.push_back(rows[i]);
  }
  ASSERT_EQ(failures.size(), 1u);

  struct Case {
    std::vector<std::string> args;
    std::vector<std::vector<std::string>> rows;
  };
  const Case cases[] = {
      {{"--only", "68"}, failures},
      {{"--grep", "awaria"}, failures},
      {{"--from", from, "--to", to}, inRange},
      {{"--from", from.substr(0, 10) + "T" + from.substr(11, 5), "--to", to, "--only", "68"}, {}},
      {{"--to", "1999-12-31"}, {}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"--full", "-o", "-"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const Result r = Export(args);
    ASSERT_EQ(r.code, 0) << r.err;
    auto got = FullCsvRows(r.out);
    ASSERT_FALSE(got.empty());
    got.erase(got.begin());
    EXPECT_EQ(got, c.rows) << testing::PrintToString(c.args);
  }
}

TEST_F(FullExportCliTest, FilesAndRefusals) {
  const fs::path xlsx = dir_ / "out.XLSX";
  ASSERT_EQ(Export({"--full", "-o", xlsx.string()}).code, 0);
  EXPECT_TRUE(ReadBytes(xlsx).starts_with("PK\x03\x04"));
  const Result csv = Export({"--full", "-o", (dir_ / "out.csv").string()}, "en");
  ASSERT_EQ(csv.code, 0) << csv.err;
  EXPECT_TRUE(ReadBytes(dir_ / "out.csv").starts_with("\xEF\xBB\xBFNo.,No. in memory,State,"));

  fs::create_directories(dir_ / "folder.csv");
  struct Refusal {
    std::vector<std::string> args;
    int code;
    std::string message;
  };
  const Refusal refusals[] = {
      {{"--full", "-o", (dir_ / "out.xls").string()}, 1, "OUT.xlsx or OUT.csv"},
      {{"--full"}, 1, "no output file given"},
      {{"--full", "-o", "-", "--from", "2026-02-30"}, 1, "--from: '2026-02-30' is not a date"},
      {{"--full", "-o", "-", "--to", "jutro"}, 1, "--to: 'jutro' is not a date"},
      {{"--full", "-o", log_}, 1, "ten sam plik"},
      {{"--full", "-o", (dir_ / "folder.csv").string()}, 2, (dir_ / "folder.csv").string()},
  };
  for (const Refusal& r : refusals) {
    const Result got = Export(r.args);
    EXPECT_EQ(got.code, r.code) << testing::PrintToString(r.args) << got.err;
    EXPECT_THAT(got.err, HasSubstr(r.message)) << testing::PrintToString(r.args);
  }
  EXPECT_TRUE(fs::is_directory(dir_ / "folder.csv"));
}

TEST_F(FullExportCliTest, AHistoryCarriesTheDeviceAndEachDownloadDate) {
  ASSERT_EQ(Run({"history", "import", log_, "--device", "Stacja 3"}).code, 0);
  ASSERT_EQ(Run({"history", "label", "Stacja 3", "--name", "Stacja 3", "--site", "+Hala"}).code, 0);
  const Result r = Run({"history", "export", "Stacja 3", "--full", "-o", "-"});
  ASSERT_EQ(r.code, 0) << r.err;
  const auto rows = FullCsvRows(r.out);
  ASSERT_EQ(rows.size(), 31u);
  for (std::size_t i = 1; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i][0], rows[i][1]) << i;  // the history's "Nr" is the ring's number
    EXPECT_EQ(rows[i][11], "ZEV2 v1.07") << i;
    EXPECT_EQ(rows[i][12], "Stacja 3") << i;
    EXPECT_EQ(rows[i][13], "'+Hala") << i;
    EXPECT_EQ(rows[i][14], "2026-09-12 08:15:00") << i;  // the import took the file's time
  }
  const Result only = Run({"history", "export", "Stacja 3", "--full", "-o", "-", "--only", "68"});
  EXPECT_EQ(FullCsvRows(only.out).size(), 2u);
  const fs::path xlsx = dir_ / "h.xlsx";
  ASSERT_EQ(Run({"history", "export", "Stacja 3", "--full", "-o", xlsx.string()}).code, 0);
  EXPECT_TRUE(ReadBytes(xlsx).starts_with("PK\x03\x04"));
  EXPECT_EQ(Run({"history", "export", "Nikt", "--full", "-o", "-"}).code, 1);
}

}  // namespace
}  // namespace zev
