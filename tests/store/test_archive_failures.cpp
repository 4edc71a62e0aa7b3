// The archive when something gets in the way: a read-only file, another program holding
// the write lock, a damaged file, a program killed in the middle of recording, and texts
// typed to break whatever builds SQL.
#include <gtest/gtest.h>
#include <sqlite3.h>

#ifndef _WIN32
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#endif

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "file_test_support.h"
#include "files/log_file.h"
#include "i18n/dictionary.h"
#include "i18n/printable.h"
#include "log/record_tally.h"
#include "ring_fixture.h"
#include "store/archive.h"
#include "store/archive_sqlite_detail.h"
#include "tests/child_process.h"

namespace zev::store {
namespace {

namespace fs = std::filesystem;
using test_support::FakeRing;
#ifndef _WIN32
using zev::test_support::OnReadOnlyMedia;
#endif

// Puts the archive into trouble in a scratch folder that is created and removed around each
// fixture test. The usual path is to record snapshots of a FakeRing through OpenSqliteArchive,
// close the archive, disturb its file from outside (permissions, raw sqlite3, overwritten bytes, a
// killed child), and use it again. KindOf turns the exception into a kind and a reason text that
// can be compared. An archive has to be closed before its file's bytes are read or replaced. The
// table of SQLite result codes stands apart and needs no file.
class ArchiveFailureTest : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = zev::test_support::ScratchFolder("zev-store-failures"); }
  void TearDown() override { zev::test_support::RemoveScratchFolder(dir_); }
  fs::path ArchivePath() const { return dir_ / "archive.sqlite"; }

  // The time is the varying part; a test that cares about the port, source file or version
  // overwrites those fields afterwards.
  static DownloadFacts Facts(std::int64_t takenUtc) {
    DownloadFacts f;
    f.takenUtc = takenUtc;
    f.port = "COM3";
    f.programVersion = "2.0.0";
    return f;
  }
  // An archive with one device and one download in it, closed again.
  std::int64_t Prepare() {
    auto archive = OpenSqliteArchive(ArchivePath());
    // 400 writes into 300 slots wrap the ring, so each slot is filled.
    FakeRing ring(300);
    ring.Write(400);
    return archive->Record(ring.Snapshot(), Facts(1000), {}).download;
  }

  fs::path dir_;
};

// What a call threw: its kind, or Other with a note when it threw nothing.
ArchiveError::Kind KindOf(const std::function<void()>& call, std::string* reason = nullptr) {
  // An exception of another type passes through and fails the test, so a plain std::exception is
  // not mistaken for an archive error.
  try {
    call();
  } catch (const ArchiveError& e) {
    if (reason != nullptr) *reason = e.what();
    return e.kind();
  }
  // Other is also a real kind, so a caller expecting Other would need this text to tell a thrown
  // error from silence.
  if (reason != nullptr) *reason = "<nothing thrown>";
  return ArchiveError::Kind::Other;
}

// Opens the archive at `path`, which this user may only read, shows a device and an
// image of it and tries two changes: what each did, as text (a child process sends it
// back).
std::string UseAsReadOnly(const fs::path& path, std::int64_t download) {
  std::string out;
  try {
    auto archive = OpenSqliteArchive(path);
    out += "devices=" + std::to_string(archive->Devices().size()) + ";";
    out += "image=" + std::to_string(archive->Image(download).header.recordCount) + ";";
    out += "records=" + std::to_string(archive->DeviceHistory(1).merged.distinctRecords) + ";";
    FakeRing ring(300, 9);
    ring.Write(50);
    std::string reason;
    DownloadFacts facts;
    facts.takenUtc = 2000;
    const auto kind = KindOf([&] { archive->Record(ring.Snapshot(), facts, {}); }, &reason);
    out += "record=" + std::string(kind == ArchiveError::Kind::ReadOnly ? "ReadOnly" : "other") + ";";
    out += "reason=" + reason + ";";
    const auto labelKind = KindOf([&] { archive->Label(1, "x", "y"); });
    out += "label=" + std::string(labelKind == ArchiveError::Kind::ReadOnly ? "ReadOnly" : "other");
  } catch (const ArchiveError& e) {
    out += std::string("open threw: ") + e.what();
  }
  return out;
}

std::string ReadOnlyUseExpected(const fs::path& path) {
  return "devices=1;image=300;records=300;record=ReadOnly;reason=Archiwum jest tylko do odczytu: " + path.string() +
         ";label=ReadOnly";
}

TEST_F(ArchiveFailureTest, AReadOnlyArchiveShowsItsHistoryAndRefusesChanges) {
  const std::int64_t download = Prepare();
  const std::string before = zev::test_support::ReadBytes(ArchivePath());
  // On Windows this sets the file's read-only attribute, which binds every user.
  fs::permissions(ArchivePath(), fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  const auto useReadOnlyArchive = [&] { return UseAsReadOnly(ArchivePath(), download); };
  const std::string expected = ReadOnlyUseExpected(ArchivePath());
#ifdef _WIN32
  EXPECT_EQ(useReadOnlyArchive(), expected);
  EXPECT_EQ(zev::test_support::ReadBytes(ArchivePath()), before);
#else
  // Both a folder the user may write (the WAL's files can be made) and one he may not
  // (read-only media). As root the permission bits would not bind: the archive is
  // opened by another user.
  for (const bool folderWritable : {true, false}) {
    SCOPED_TRACE(folderWritable ? "folder writable" : "folder read-only");
    fs::permissions(dir_, folderWritable ? fs::perms::all
                                         : fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                               fs::perms::others_read | fs::perms::others_exec);
    EXPECT_EQ(zev::test_support::RunUnprivileged(useReadOnlyArchive), expected);
    EXPECT_EQ(zev::test_support::ReadBytes(ArchivePath()), before);
  }
#endif
}

#ifndef _WIN32
// The user may write the file but not its folder (another user's folder, a share that
// takes no new files): the WAL's files cannot be made, so it is read-only for him, and
// opens as such instead of refusing to open.
TEST_F(ArchiveFailureTest, AWritableArchiveInAFolderThatIsNotOpensReadOnly) {
  const std::int64_t download = Prepare();
  ASSERT_FALSE(fs::exists(ArchivePath().string() + "-wal"));
  ASSERT_FALSE(fs::exists(ArchivePath().string() + "-shm"));
  const std::string before = zev::test_support::ReadBytes(ArchivePath());
  zev::test_support::GiveAway(ArchivePath());
  fs::permissions(ArchivePath(), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                     fs::perms::others_read);
  fs::permissions(dir_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec);
  EXPECT_EQ(zev::test_support::RunUnprivileged([&] {
              // The precondition itself: the file writable, the folder not.
              if (access(ArchivePath().c_str(), W_OK) != 0) return std::string("<the file is not writable>");
              if (access(dir_.c_str(), W_OK) == 0) return std::string("<the folder is writable>");
              return UseAsReadOnly(ArchivePath(), download);
            }),
            ReadOnlyUseExpected(ArchivePath()));
  EXPECT_EQ(zev::test_support::ReadBytes(ArchivePath()), before);
  fs::permissions(dir_, fs::perms::owner_all);
}

// An archive on read-only media, closed cleanly before (no -wal, no -shm beside it):
// it opens read-only, shows its history, refuses changes; also for root, whom no
// permission bit stops, but a read-only medium does.
TEST_F(ArchiveFailureTest, AnArchiveOnReadOnlyMediaWithoutItsSharedMemoryOpensReadOnly) {
  const std::int64_t download = Prepare();
  ASSERT_FALSE(fs::exists(ArchivePath().string() + "-wal"));
  ASSERT_FALSE(fs::exists(ArchivePath().string() + "-shm"));
  const std::string before = zev::test_support::ReadBytes(ArchivePath());
  const fs::path media = dir_ / "media";
  fs::create_directory(media);
  const fs::path onMedia = media / ArchivePath().filename();
  const std::string got = OnReadOnlyMedia(dir_, media, [&] { return UseAsReadOnly(onMedia, download); });
  if (got.starts_with("<skip")) GTEST_SKIP() << got;
  EXPECT_EQ(got, ReadOnlyUseExpected(onMedia));
  EXPECT_EQ(zev::test_support::ReadBytes(ArchivePath()), before);
  EXPECT_FALSE(fs::exists(ArchivePath().string() + "-shm"));
}

// A damaged kept history on read-only media: the history shown is the one the downloads
// give, and `history check` reports the damage without writing anything.
TEST_F(ArchiveFailureTest, ADamagedHistoryOnReadOnlyMediaIsShownRightAndOnlyReported) {
  Prepare();
  std::string expected;
  std::string uuid;  // how the check names the device
  {
    auto archive = OpenSqliteArchive(ArchivePath());
    uuid = archive->Device(1).uuid;
    expected = std::to_string(archive->DeviceHistory(1).merged.rows.size()) + ";" +
               std::to_string(RecordTime(archive->DeviceHistory(1).merged.rows.at(0).record).value_or(-1));
  }
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(ArchivePath().c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db,
                         "UPDATE merged_histories SET rows = substr(rows, 1, 39) || x'5B5F435B5F435B5F' || "
                         "substr(rows, 48)",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(db);
  const std::string before = zev::test_support::ReadBytes(ArchivePath());
  const fs::path media = dir_ / "media";
  fs::create_directory(media);
  const std::string got = OnReadOnlyMedia(dir_, media, [&] {
    auto archive = OpenSqliteArchive(media / ArchivePath().filename());
    const auto rows = archive->DeviceHistory(1).merged.rows;
    std::string out = std::to_string(rows.size()) + ";" + std::to_string(RecordTime(rows.at(0).record).value_or(-1));
    for (const std::string& line : archive->Check()) out += "\n" + line;
    return out;
  });
  if (got.starts_with("<skip")) GTEST_SKIP() << got;
  EXPECT_EQ(got, expected + "\nmerged history of device " + uuid +
                     ": the stored copy does not match its downloads; not rebuilt: the archive is read-only");
  EXPECT_EQ(zev::test_support::ReadBytes(ArchivePath()), before);
}
#endif

TEST_F(ArchiveFailureTest, AnotherWriterHoldingTheLockMakesItBusyAfterFiveSeconds) {
  Prepare();
  // Opened before the lock is taken, so the wait measured below belongs to Record and not to
  // opening.
  auto archive = OpenSqliteArchive(ArchivePath());
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(ArchivePath().string().c_str(), &other), SQLITE_OK);
  // BEGIN IMMEDIATE takes the write lock at once, though nothing is changed; a plain BEGIN would
  // take no lock until its first statement needed one.
  ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);

  // Reading goes on while another program writes (WAL).
  EXPECT_EQ(archive->Devices().size(), 1u);
  FakeRing ring(300, 5);
  ring.Write(60);
  const auto start = std::chrono::steady_clock::now();
  std::string reason;
  EXPECT_EQ(KindOf([&] { archive->Record(ring.Snapshot(), Facts(3000), {}); }, &reason), ArchiveError::Kind::Busy);
  const auto waited = std::chrono::steady_clock::now() - start;
  // The lower bound sits half a second under the 5 s named in the message, to allow for coarse
  // sleeping. The upper bound catches a wait that is repeated many times over or never ends, while
  // leaving room for a slow machine.
  EXPECT_GE(waited, std::chrono::milliseconds(4500));
  EXPECT_LT(waited, std::chrono::seconds(30));
  EXPECT_EQ(reason, "Archiwum jest zajęte przez inny program (ponad 5 s)");

  // Once the other program lets go, the same call goes through.
  ASSERT_EQ(sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(other);
  // The snapshot still counts as new, which shows that the attempt that ended in Busy left nothing
  // behind.
  EXPECT_FALSE(archive->Record(ring.Snapshot(), Facts(3000), {}).alreadyKept);
  EXPECT_EQ(archive->Devices().size(), 2u);
}

TEST_F(ArchiveFailureTest, AFileThatIsNoArchiveIsDamaged) {
  struct Case {
    const char* name;
    std::string bytes;
  };
  // A SQLite file starts with 16 bytes: these 15 characters and a NUL. The NUL is pushed
  // separately because building a string from a literal stops at the terminator.
  std::string header = "SQLite format 3";
  header.push_back('\0');
  // The last case gets past a check of the leading bytes alone, so the damage has to be noticed
  // from what follows them.
  const Case cases[] = {
      {"garbage", std::string(8192, '\x5a')},
      {"a log file", std::string(kLogFileSize, '\x1a')},
      {"a database header over garbage", header + std::string(4096, '\xff')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    zev::test_support::WriteBytes(ArchivePath(), c.bytes);
    std::string reason;
    // The error must come from opening itself; no query is made that could bring it out later.
    EXPECT_EQ(KindOf([&] { OpenSqliteArchive(ArchivePath()); }, &reason), ArchiveError::Kind::Damaged);
    EXPECT_EQ(reason, "Archiwum jest uszkodzone: " + ArchivePath().string());
    // Nothing was written over the damaged file.
    EXPECT_EQ(zev::test_support::ReadBytes(ArchivePath()), c.bytes);
  }
}

TEST_F(ArchiveFailureTest, AChangedImageIsDamageNotAFileToWriteOut) {
  const std::int64_t download = Prepare();
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(ArchivePath().string().c_str(), &db), SQLITE_OK);
  // This is an ordinary, valid update, so the database structure stays intact and SQLite has
  // nothing to complain about. Just the archive's own comparison of the image with what it
  // recorded can notice the change.
  ASSERT_EQ(sqlite3_exec(db, "UPDATE images SET bytes = zeroblob(160296)", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
  auto archive = OpenSqliteArchive(ArchivePath());
  EXPECT_EQ(KindOf([&] { archive->Image(download); }), ArchiveError::Kind::Damaged);
  // Image throws on the damage, while Check returns it as a list, so one bad image does not stop
  // the check from reporting.
  const std::vector<std::string> problems = archive->Check();
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_NE(problems[0].find("do not match"), std::string::npos) << problems[0];
}

TEST_F(ArchiveFailureTest, ADamagedPageShowsInTheCheck) {
  {
    // The inner block closes the archive before the file is read as bytes. Closing the last
    // connection moves the WAL's content into the main file; without that, the bytes read below
    // could lack recent pages.
    auto archive = OpenSqliteArchive(ArchivePath());
    for (std::uint32_t seed = 1; seed <= 6; ++seed) {
      FakeRing ring(300, seed);
      ring.Write(350);
      archive->Record(ring.Snapshot(), Facts(seed), {});
    }
    EXPECT_EQ(archive->Check(), std::vector<std::string>{"ok"});
  }
  // Scribble over the middle of the file: the images' pages.
  std::string bytes = zev::test_support::ReadBytes(ArchivePath());
  // Makes sure that bytes 300000 to 308191 exist and lie well inside the file, away from the
  // header at its start.
  ASSERT_GT(bytes.size(), 600000u);
  for (std::size_t i = 300000; i < 300000 + 8192; ++i) bytes[i] = static_cast<char>(i * 31);
  zev::test_support::WriteBytes(ArchivePath(), bytes);
  std::string reason;
  const auto kind = KindOf(
      [&] {
        // Damage may show when the archive is opened or not until Check runs. The lambda turns a
        // bad check result into the same Damaged error, so either way passes.
        auto archive = OpenSqliteArchive(ArchivePath());
        const auto problems = archive->Check();
        if (problems != std::vector<std::string>{"ok"}) {
          throw ArchiveError(ArchiveError::Kind::Damaged, Text::Verbatim(problems.front()));
        }
      },
      &reason);
  EXPECT_EQ(kind, ArchiveError::Kind::Damaged) << reason;
}

#ifndef _WIN32

// A program killed with SIGKILL while it records leaves an archive that opens and passes
// its check, with every download it finished whole.
TEST_F(ArchiveFailureTest, KilledWhileRecordingLeavesASoundArchive) {
  { OpenSqliteArchive(ArchivePath()); }
  for (int round = 0; round < 3; ++round) {
    std::fflush(nullptr);
    const pid_t child = zev::test_support::ForkTiedToTest();
    ASSERT_GE(child, 0);
    if (child == 0) {
      try {
        auto archive = OpenSqliteArchive(ArchivePath());
        for (std::uint32_t seed = 1;; ++seed) {
          FakeRing ring(4999, seed + 1000 * static_cast<std::uint32_t>(round));
          ring.Write(5000 + seed);
          archive->Record(ring.Snapshot(), Facts(seed), {});
        }
      } catch (const std::exception& e) {
        std::fprintf(stderr, "the recording child stopped: %s\n", e.what());
        _exit(3);
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(400 + 150 * round));
    ASSERT_EQ(kill(child, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the child ended by itself: " << status;

    auto archive = OpenSqliteArchive(ArchivePath());
    EXPECT_EQ(archive->Check(), std::vector<std::string>{"ok"});
    std::size_t downloads = 0;
    for (const DeviceSummary& device : archive->Devices()) {
      for (const DownloadSummary& d : archive->Downloads(device.id)) {
        const std::string bytes = EncodeLogFile(archive->Image(d.id));
        EXPECT_EQ(Sha256Hex(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), d.sha256);
        ++downloads;
      }
    }
    EXPECT_GT(downloads, 0u) << "round " << round << ": the child recorded nothing before it was killed";
  }
}

#endif

// SQLite's answers, extended codes included, as the kinds the callers tell the user.
TEST(ArchiveErrorKinds, FromSqliteResults) {
  struct Case {
    int code;
    ArchiveError::Kind kind;
    const char* text;
  };
  // An extended code carries its primary code in the low byte: SQLITE_BUSY_SNAPSHOT is 517, and
  // 517 & 0xff is 5, SQLITE_BUSY. "A" takes the place of the path and "why" that of SQLite's
  // message, which appears just in the CannotOpen and Other texts.
  const Case cases[] = {
      {SQLITE_READONLY, ArchiveError::Kind::ReadOnly, "Archiwum jest tylko do odczytu: A"},
      {SQLITE_READONLY_DIRECTORY, ArchiveError::Kind::ReadOnly, "Archiwum jest tylko do odczytu: A"},
      {SQLITE_PERM, ArchiveError::Kind::ReadOnly, "Archiwum jest tylko do odczytu: A"},
      {SQLITE_CANTOPEN, ArchiveError::Kind::CannotOpen, "Nie można otworzyć archiwum A: why"},
      {SQLITE_CANTOPEN_ISDIR, ArchiveError::Kind::CannotOpen, "Nie można otworzyć archiwum A: why"},
      {SQLITE_FULL, ArchiveError::Kind::Full, "Brak miejsca na dysku dla archiwum"},
      {SQLITE_BUSY, ArchiveError::Kind::Busy, "Archiwum jest zajęte przez inny program (ponad 5 s)"},
      {SQLITE_BUSY_SNAPSHOT, ArchiveError::Kind::Busy, "Archiwum jest zajęte przez inny program (ponad 5 s)"},
      {SQLITE_LOCKED, ArchiveError::Kind::Busy, "Archiwum jest zajęte przez inny program (ponad 5 s)"},
      {SQLITE_CORRUPT, ArchiveError::Kind::Damaged, "Archiwum jest uszkodzone: A"},
      {SQLITE_CORRUPT_INDEX, ArchiveError::Kind::Damaged, "Archiwum jest uszkodzone: A"},
      {SQLITE_NOTADB, ArchiveError::Kind::Damaged, "Archiwum jest uszkodzone: A"},
      {SQLITE_IOERR_WRITE, ArchiveError::Kind::Other, "Błąd archiwum A: why"},
      {SQLITE_CONSTRAINT_UNIQUE, ArchiveError::Kind::Other, "Błąd archiwum A: why"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(sqlite_detail::KindFor(c.code), c.kind);
    // A Dictionary with nothing loaded shows the Polish text.
    EXPECT_EQ(Dictionary().Show(sqlite_detail::ReasonFor(c.code, "A", "why")), c.text);
  }
  // Every reason reads in English too.
  Dictionary english;
  english.LoadBuiltInEnglish();
  for (const Case& c : cases) {
    const Text reason = sqlite_detail::ReasonFor(c.code, "A", "why");
    EXPECT_NE(english.Translate(reason.key), reason.key) << reason.key;
  }
}

// Texts a technician types (and a port or file name) are stored exactly and never
// become SQL.
TEST_F(ArchiveFailureTest, HostileTextsAreStoredExactly) {
  std::string withNul = "Stacja";
  withNul.push_back('\0');
  withNul += "ukryta";
  const std::vector<std::string> texts = {
      "O'Brien \"cytat\"",
      "x'); DROP TABLE devices; --",
      "a;b;c",
      "C:\\dane\\ZEV\\",
      std::string(10240, 'W'),
      "\x1b[2J\x1b]0;tytuł\x07\r\n\t",
      "Zażółć gęślą jaźń",
      "%1 %2 %%",
  };
  auto archive = OpenSqliteArchive(ArchivePath());
  std::uint32_t seed = 1;
  for (const std::string& text : texts) {
    SCOPED_TRACE(Printable(text.substr(0, 40)));
    FakeRing ring(100, seed++);
    ring.Write(40);
    DeviceChoice choice;
    choice.kind = DeviceChoice::Kind::New;
    choice.name = text;
    choice.site = text + " (site)";
    DownloadFacts facts = Facts(seed);
    facts.port = text + withNul;
    facts.sourceFile = text + withNul;
    facts.programVersion = text + withNul;
    const RecordedDownload rec = archive->Record(ring.Snapshot(), facts, choice);
    const DeviceSummary device = archive->Device(rec.device);
    EXPECT_EQ(device.name, text);
    EXPECT_EQ(device.site, text + " (site)");
    EXPECT_EQ(archive->FindDevice(text).device, std::optional<std::int64_t>(rec.device));
    const auto download = archive->FindDownload(std::to_string(rec.download));
    ASSERT_TRUE(download.has_value());
    EXPECT_EQ(download->facts.port, text + withNul);
    EXPECT_EQ(download->facts.sourceFile, text + withNul);
    EXPECT_EQ(download->facts.programVersion, text + withNul);
    // Shown, the name carries no control character.
    const std::string shown = Dictionary().Show(DeviceDisplayName(device));
    for (const char ch : shown) EXPECT_FALSE(static_cast<unsigned char>(ch) < 0x20 || ch == 0x7f);
  }
  EXPECT_EQ(archive->Devices().size(), texts.size());
  EXPECT_EQ(archive->Check(), std::vector<std::string>{"ok"});
  // A version text with odd bytes too is a shape like any other.
  FakeRing odd(100, 77, std::string("v'\x01;\x9c\"", 6));
  odd.Write(30);
  const RecordedDownload rec = archive->Record(odd.Snapshot(), Facts(99), {});
  EXPECT_EQ(archive->Device(rec.device).versionBytes, std::string("v'\x01;\x9c\"", 6));
  EXPECT_EQ(archive->Candidates(ShapeOf(odd.Snapshot().header)).size(), 1u);
}

}  // namespace
}  // namespace zev::store
