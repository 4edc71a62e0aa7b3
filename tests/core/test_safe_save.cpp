// Saves that never destroy an archive: what a save does with every kind of target, the
// permissions it honours, what it keeps of the replaced file, signals mid-save, saving
// only under a free name, and recognising one file under two names.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "file_test_support.h"
#include "files/csv_export.h"
#include "files/log_file.h"
#include "i18n/dictionary.h"
#include "log/grid.h"
#include "log/sample_log.h"
#include "tests/child_process.h"

#ifndef _WIN32
#include "files/safe_save_detail.h"

#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#endif

namespace zev {
namespace {

namespace fs = std::filesystem;
using namespace test_support;

// Which names Windows takes for devices is a pure rule on the name, so it is checked on
// every build; saves and reads apply it on Windows only.
TEST(FilesDeviceNames, WindowsReservedNamesInAnyCaseAndWithAnyExtension) {
  // The rows fix the edges of the rule. Only the last part of a path counts, so com5\log.zev is an
  // ordinary file. The name ends at its first dot, so nul.tar.gz is a device, and a space before
  // that dot does not help. COM and LPT need exactly one digit after them, so COM and COM10 are
  // both free.
  const struct {
    const char* name;
    bool device;
  } cases[] = {
      {"CON", true},          {"con.txt", true},       {"PRN", true},           {"prn.csv", true},
      {"AUX", true},          {"Aux.h", true},         {"NUL", true},           {"nul.tar.gz", true},
      {"COM1", true},         {"COM5.zev", true},      {"com5.CSV", true},      {"CoM9", true},
      {"LPT1", true},         {"lpt9.zev", true},      {"NUL .csv", true},      {"COM5:", true},
      {"CONIN$", true},       {"conout$.log", true},   {"COM\xC2\xB9.txt", true}, {"LPT\xC2\xB3", true},
      {"C:\\logs\\COM5.zev", true}, {"C:COM5.zev", true}, {"logs/aux.csv", true}, {"..\\nul", true},
      {"COM10", false},       {"COM", false},          {"LPT", false},          {"CONSOLE.txt", false},
      {"NULL", false},        {"xnul", false},         {"nul_log.csv", false},  {"COMA", false},
      {"com5\\log.zev", false}, {"logs/COM5x.zev", false}, {"ZEV20161213_161642.zev", false},
      {"", false},            {".zev", false},         {"COM\xC2\xB4", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsWindowsDeviceName(c.name), c.device) << c.name;
}

// Each test gets its own scratch folder and starts with the Polish texts. The dictionary is shared
// by the tests, so one that loads English must not leave it behind; both SetUp and TearDown reset
// it.
class FilesSaveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test_support::Language().Reset();
    dir_ = ScratchFolder("zev-save");
#ifndef _WIN32
    // A known umask: a new file must get what a plain create gives it.
    oldUmask_ = umask(027);
#endif
  }
  void TearDown() override {
#ifndef _WIN32
    // The umask belongs to the whole process, so the former value is put back for the tests that
    // follow.
    umask(oldUmask_);
#endif
    test_support::Language().Reset();
    RemoveScratchFolder(dir_);
  }
  fs::path dir_;
#ifndef _WIN32
  mode_t oldUmask_ = 0;
#endif
};

// Ties the encoder to the writer: the bytes in memory, the bytes on disk and the image read back
// must agree. The last check changes only the third argument of MakeSampleLog, which shows that
// different logs do not encode alike.
TEST_F(FilesSaveTest, EncodeLogFileIsWhatWriteLogFileSaves) {
  const LogImage image = MakeSampleLog(4000, 1234, 9);
  const std::string bytes = EncodeLogFile(image);
  ASSERT_EQ(bytes.size(), kLogFileSize);
  ASSERT_EQ(Said(WriteLogFile(dir_ / "a.zev", image)), "");
  // Compared inside EXPECT_TRUE, so a failure does not print two whole binary files.
  EXPECT_TRUE(ReadBytes(dir_ / "a.zev") == bytes);
  LogImage back{};
  ASSERT_EQ(Said(ReadLogFile(dir_ / "a.zev", back)), "");
  EXPECT_TRUE(back == image);
  EXPECT_FALSE(EncodeLogFile(MakeSampleLog(4000, 1234, 10)) == bytes);
}

TEST_F(FilesSaveTest, EmptyNameIsRefusedInBothLanguages) {
  EXPECT_EQ(Said(CheckSaveTarget("")), "Nie można zapisać pliku: pusta nazwa pliku.");
  EXPECT_EQ(Said(WriteFileAtomically("", "x")), "Nie można zapisać pliku: pusta nazwa pliku.");
  // Starts as true so that the check below proves the call itself sets it to false.
  bool exists = true;
  EXPECT_EQ(Said(WriteNewFileAtomically("", "x", &exists)), "Nie można zapisać pliku: pusta nazwa pliku.");
  EXPECT_FALSE(exists);
  test_support::Language().LoadBuiltInEnglish();
  EXPECT_EQ(Said(CheckSaveTarget("")), "Cannot write the file: the file name is empty.");
  // A refused empty name must not leave a temporary file in the scratch folder either.
  EXPECT_TRUE(Listing(dir_).empty());
}

#ifndef _WIN32

// Takes the system's own text for an errno value, so the expected messages hold whatever wording
// the C library uses.
std::string Reason(int code) { return std::generic_category().message(code); }

// One entry of a folder as a save may leave it: kind, bytes or link text, mode, owner.
struct Entry {
  // f is a regular file, l a link, d a folder, p a FIFO, s a socket; anything else, such as a
  // device, keeps the question mark.
  char kind = '?';
  // Stays empty for folders, FIFOs and sockets.
  std::string content;
  // Permission bits together with setuid, setgid and sticky, without the file type, which `kind`
  // holds.
  unsigned mode = 0;
  unsigned uid = 0, gid = 0;
  // Lets EXPECT_EQ compare two whole snapshots, each a map of entries, in one step.
  bool operator==(const Entry&) const = default;
};

// Used by the test framework when snapshots differ. It gives the size in place of the bytes, since
// a log is binary and long, and returns the stream to decimal after the octal mode so that the
// owner reads correctly.
std::ostream& operator<<(std::ostream& out, const Entry& e) {
  return out << e.kind << " mode " << std::oct << e.mode << std::dec << " owner " << e.uid << ":" << e.gid << " "
             << e.content.size() << " bytes";
}

// Everything below `dir`, keyed by the path relative to it.
std::map<std::string, Entry> Snapshot(const fs::path& dir) {
  // Times and inode numbers are left out on purpose of the comparison: a save that swaps in a new
  // file counts as unchanged apart from what Entry holds, namely kind, content, mode and owner.
  std::map<std::string, Entry> entries;
  // The iterator does not enter folders through symbolic links, so looping links and links that
  // lead out of `dir` are listed but not followed.
  for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator(); ++it) {
    struct stat st {};
    // lstat describes a link itself; stat would describe its target, and would fail on the
    // dangling and looping links some cases prepare.
    if (lstat(it->path().c_str(), &st) != 0) continue;
    Entry e;
    e.mode = st.st_mode & 07777;
    e.uid = st.st_uid;
    e.gid = st.st_gid;
    if (S_ISREG(st.st_mode)) {
      e.kind = 'f';
      // Only regular files are opened. Reading a FIFO here would wait for a writer that does not
      // exist.
      e.content = ReadBytes(it->path());
    } else if (S_ISLNK(st.st_mode)) {
      e.kind = 'l';
      e.content = fs::read_symlink(it->path()).string();
    } else if (S_ISDIR(st.st_mode)) {
      e.kind = 'd';
    } else if (S_ISFIFO(st.st_mode)) {
      e.kind = 'p';
    } else if (S_ISSOCK(st.st_mode)) {
      e.kind = 's';
    }
    // Relative keys let a case look up its landing file by a short name such as data/made.zev.
    entries[it->path().lexically_relative(dir).string()] = e;
  }
  return entries;
}

// A temporary file of a save left in `folder`.
bool HasTemporary(const fs::path& folder) {
  // With the error code, a folder that cannot be opened counts as holding no temporary file and
  // does not throw.
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(folder, ec)) {
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    if (e.path().filename().string().rfind(".zev-", 0) == 0) return true;
  }
  return false;
}

// Plain text that cannot equal an encoded log, so a snapshot tells at once whether the old or the
// new bytes are there.
const std::string kOld = "the old archive, which must survive every refusal";

// What a case prepared: the name to save to, the file that gets the new bytes (or keeps
// its old ones), and the details its message names.
struct Prepared {
  // The name as the caller gives it, which may be a link. Messages must show this name, not what
  // the link resolves to.
  fs::path name;
  // Differs from `name` when links are involved. It is read only for saves that go through.
  fs::path lands;
  std::string folder;     // %2
  std::string reason;     // %3, or %2 where a message has no folder
  fs::path alsoWatch;     // a folder outside the case's own where a temporary file could land
};

// One row of the table that EveryKindOfTarget runs. The two flags are independent: the sticky
// folder case needs root to prepare another user's file and then saves without privileges.
struct PathCase {
  const char* what;
  bool unprivileged;  // checked and saved as user 65534 when the tests run as root
  bool needsRoot;     // the preparation or the expected outcome needs root
  // Expected refusal in Polish and English (%1 the name, then Prepared's details);
  // nullptr: the save goes through.
  const char* polish;
  // Set or null together with `polish`, because the test looks only at `polish` to tell a refusal
  // from a save.
  const char* english;
  // Runs before the first snapshot, in an empty folder of the case's own, so whatever it creates
  // belongs to the expected state.
  std::function<Prepared(const fs::path& dir)> prepare;
};

// These texts are compared word for word with the dictionary's output, so a change of wording
// there must be repeated here.
constexpr const char* kPlNotRegular = "Nie można zapisać pliku %1: to nie jest zwykły plik.";
constexpr const char* kEnNotRegular = "Cannot write %1: not a regular file.";
constexpr const char* kPlFolder = "Nie można zapisać pliku %1: to jest folder.";
constexpr const char* kEnFolder = "Cannot write %1: it is a folder.";
constexpr const char* kPlMissingFolder = "Nie można zapisać pliku %1: folder %2 nie istnieje.";
constexpr const char* kEnMissingFolder = "Cannot write %1: the folder %2 does not exist.";
// The reason is %3 here, though no folder is named, because the test passes name, folder and
// reason in that order to each message.
constexpr const char* kPlSystem = "Nie można zapisać pliku %1: %3.";
constexpr const char* kEnSystem = "Cannot write %1: %3.";

Prepared Saved(const fs::path& name, const fs::path& lands) { return {name, lands, "", "", {}}; }
Prepared Refused(const fs::path& name, std::string folder = "", std::string reason = "") {
  return {name, name, std::move(folder), std::move(reason), {}};
}

// Returns the path so that a case can create the file and name it in one expression.
fs::path WithOld(const fs::path& file) {
  WriteBytes(file, kOld);
  return file;
}

std::vector<PathCase> PathCases() {
  return {
      {"a regular file is replaced", false, false, nullptr, nullptr,
       [](const fs::path& d) { return Saved(WithOld(d / "log.zev"), d / "log.zev"); }},
      {"an absolute symbolic link: the file it points to is replaced, the link stays", false, false, nullptr, nullptr,
       [](const fs::path& d) {
         fs::create_directories(d / "data");
         WithOld(d / "data" / "target.zev");
         fs::create_symlink(d / "data" / "target.zev", d / "link.zev");
         return Saved(d / "link.zev", d / "data" / "target.zev");
       }},
      {"a chain of relative links, one in another folder", false, false, nullptr, nullptr,
       [](const fs::path& d) {
         // Each relative link is resolved from the folder it lies in. first.zev leads to
         // links/second.zev, whose ../data/file.zev starts from links and gives data/file.zev;
         // starting from the case folder would lead out of it.
         fs::create_directories(d / "data");
         fs::create_directories(d / "links");
         WithOld(d / "data" / "file.zev");
         fs::create_symlink("../data/file.zev", d / "links" / "second.zev");
         fs::create_symlink("links/second.zev", d / "first.zev");
         return Saved(d / "first.zev", d / "data" / "file.zev");
       }},
      {"a dangling link: the file it names is created, as the shell's > would", false, false, nullptr, nullptr,
       [](const fs::path& d) {
         // The target's folder exists and only the file is absent, so the save creates
         // data/made.zev while new.zev remains a link.
         fs::create_directories(d / "data");
         fs::create_symlink("data/made.zev", d / "new.zev");
         return Saved(d / "new.zev", d / "data" / "made.zev");
       }},
      {"a dangling link into a missing folder", false, false, kPlMissingFolder, kEnMissingFolder,
       [](const fs::path& d) {
         // The message must name the folder the link leads to, `gone`, and not the one the link
         // lies in, which exists.
         fs::create_symlink("gone/made.zev", d / "new.zev");
         return Refused(d / "new.zev", (d / "gone").string());
       }},
      {"a loop of symbolic links", false, false, kPlSystem, kEnSystem,
       [](const fs::path& d) {
         // Each link points to the other, so following them has no end and the system's answer is
         // ELOOP.
         fs::create_symlink("b.zev", d / "a.zev");
         fs::create_symlink("a.zev", d / "b.zev");
         return Refused(d / "a.zev", "", Reason(ELOOP));
       }},
      {"a folder", false, false, kPlFolder, kEnFolder,
       [](const fs::path& d) {
         fs::create_directories(d / "folder.zev");
         // A file inside lets the snapshot show that the folder's contents survived the refusal as
         // well.
         WithOld(d / "folder.zev" / "inside.zev");
         return Refused(d / "folder.zev");
       }},
      {"a link to a folder", false, false, kPlFolder, kEnFolder,
       [](const fs::path& d) {
         fs::create_directories(d / "sub");
         fs::create_directory_symlink("sub", d / "sub.zev");
         return Refused(d / "sub.zev");
       }},
      {"/dev/null", false, false, kPlNotRegular, kEnNotRegular,
       [](const fs::path&) {
         // Replacing by rename would turn the device into an ordinary file for the whole system. A
         // temporary file would land next to it, outside the case's folder, hence the extra watch
         // on /dev.
         Prepared p = Refused("/dev/null");
         p.alsoWatch = "/dev";
         return p;
       }},
      {"/dev/full", false, false, kPlNotRegular, kEnNotRegular,
       [](const fs::path&) {
         Prepared p = Refused("/dev/full");
         p.alsoWatch = "/dev";
         return p;
       }},
      {"a link to /dev/null", false, false, kPlNotRegular, kEnNotRegular,
       [](const fs::path& d) {
         // The link lies in the case folder but leads to /dev, so the kind of target has to be
         // judged after following it, and /dev is watched here too.
         fs::create_symlink("/dev/null", d / "null.zev");
         Prepared p = Refused(d / "null.zev");
         p.alsoWatch = "/dev";
         return p;
       }},
      {"a FIFO (never opened: that would wait for a reader)", false, false, kPlNotRegular, kEnNotRegular,
       [](const fs::path& d) {
         // EXPECT is used because ASSERT returns without a value, which a function returning
         // Prepared cannot do.
         EXPECT_EQ(mkfifo((d / "fifo.zev").c_str(), 0644), 0) << std::strerror(errno);
         return Refused(d / "fifo.zev");
       }},
      {"a unix socket", false, false, kPlNotRegular, kEnNotRegular,
       [](const fs::path& d) {
         const fs::path name = d / "s.zev";
         sockaddr_un address{};
         address.sun_family = AF_UNIX;
         // A socket's path must fit the small fixed array in sockaddr_un. The copy below stops one
         // byte short of its end, and the zeroed struct supplies the terminator.
         EXPECT_LT(name.string().size(), sizeof address.sun_path);
         std::strncpy(address.sun_path, name.c_str(), sizeof address.sun_path - 1);
         const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
         EXPECT_EQ(bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0) << std::strerror(errno);
         // Closing the descriptor leaves the socket's name in the folder, which is what the case
         // needs.
         close(fd);
         return Refused(name);
       }},
      {"a mode-444 file, for a user", true, false, "Nie można zapisać pliku %1: brak prawa zapisu do tego pliku.",
       "Cannot write %1: no permission to write to it.",
       [](const fs::path& d) {
         // The folder is handed over too, so a temporary file and a rename would succeed in it.
         // Only the file's own mode stands against the save, and the save has to honour it
         // although rename does not look at it.
         GiveAway(d);
         WithOld(d / "ro.zev");
         GiveAway(d / "ro.zev");
         fs::permissions(d / "ro.zev", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
         return Refused(d / "ro.zev");
       }},
      {"a mode-444 file, for root, who may write it as the shell lets him; it stays 444", false, true, nullptr,
       nullptr,
       [](const fs::path& d) {
         // Root passes the write check despite mode 444. The snapshot was taken after the chmod,
         // so the replaced file must show 444 again.
         WithOld(d / "ro.zev");
         fs::permissions(d / "ro.zev", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
         return Saved(d / "ro.zev", d / "ro.zev");
       }},
      {"a writable file in a read-only folder is not written in place", true, false,
       "Nie można zapisać pliku %1: w folderze %2 nie można utworzyć pliku tymczasowego, a bez niego zapis nie "
       "byłby bezpieczny (%3).",
       "Cannot write %1: no temporary file can be created in the folder %2, and a safe save needs one (%3).",
       [](const fs::path& d) {
         // The old file is written while the folder still allows it; the folder loses its write
         // right last. Then keep.zev itself is writable but nothing can be created beside it,
         // which gives EACCES.
         fs::create_directories(d / "ro");
         WithOld(d / "ro" / "keep.zev");
         GiveAway(d / "ro");
         GiveAway(d / "ro" / "keep.zev");
         fs::permissions(d / "ro" / "keep.zev", fs::perms::owner_read | fs::perms::owner_write);
         fs::permissions(d / "ro", fs::perms::owner_read | fs::perms::owner_exec);
         return Refused(d / "ro" / "keep.zev", (d / "ro").string(), Reason(EACCES));
       }},
      {"another user's writable file in a sticky folder, which only its owner may replace", true, true,
       "Nie można zastąpić pliku %1: należy do innego użytkownika, a w folderze %2 tylko właściciel może zastąpić "
       "swój plik.",
       "Cannot replace %1: it belongs to another user, and in the folder %2 only a file's owner may replace it.",
       [](const fs::path& d) {
         // The file is open to everyone with mode 0666 and the folder with 1777, so writing and
         // creating are both allowed. The sticky bit still forbids a rename over a file owned by
         // someone else, and the refusal must come with its own message.
         fs::create_directories(d / "shared");
         WithOld(d / "shared" / "theirs.zev");
         fs::permissions(d / "shared" / "theirs.zev", fs::perms::owner_read | fs::perms::owner_write |
                                                          fs::perms::group_read | fs::perms::group_write |
                                                          fs::perms::others_read | fs::perms::others_write);
         fs::permissions(d / "shared", fs::perms::all | fs::perms::sticky_bit);
         return Refused(d / "shared" / "theirs.zev", (d / "shared").string());
       }},
      {"a file in a missing folder", false, false, kPlMissingFolder, kEnMissingFolder,
       [](const fs::path& d) { return Refused(d / "missing" / "a.zev", (d / "missing").string()); }},
      {"a name below a regular file", false, false, kPlSystem, kEnSystem,
       [](const fs::path& d) {
         // A regular file stands where the path needs a folder, so the system reports ENOTDIR and
         // not a missing folder.
         WithOld(d / "plain");
         return Refused(d / "plain" / "a.zev", "", Reason(ENOTDIR));
       }},
      {"a 255-byte name, the longest the file system takes", false, false, nullptr, nullptr,
       [](const fs::path& d) {
         // 251 letters and the 4 of .zev make 255. A temporary name built by adding to this one
         // would be too long, so the save must not depend on that.
         const fs::path name = d / (std::string(251, 'n') + ".zev");
         return Saved(WithOld(name), name);
       }},
      {"a 256-byte name", false, false, kPlSystem, kEnSystem,
       [](const fs::path& d) { return Refused(d / (std::string(252, 'n') + ".zev"), "", Reason(ENAMETOOLONG)); }},
      {"a file of another owner and group, mode 0640: root keeps all three", false, false, nullptr, nullptr,
       [](const fs::path& d) {
         // The new file is created by the saving process, so owner, group and mode have to be
         // carried over from the old one; the snapshot comparison fails if one of them is lost.
         WithOld(d / "theirs.zev");
         GiveAway(d / "theirs.zev", 1234, 5678);
         fs::permissions(d / "theirs.zev", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
         return Saved(d / "theirs.zev", d / "theirs.zev");
       }},
      {"a file with a second hard link: the name saved to gets the new bytes, the other keeps the old", false, false,
       nullptr, nullptr,
       [](const fs::path& d) {
         // Both names start as one file. Writing in place would change both, while replacing the
         // name leaves other-name.zev with the old bytes, as the snapshot expects.
         WithOld(d / "log.zev");
         fs::create_hard_link(d / "log.zev", d / "other-name.zev");
         return Saved(d / "log.zev", d / "log.zev");
       }},
  };
}

// Runs each row the same way: prepare, snapshot, check in both languages, save, snapshot again.
// The result is then compared as a whole folder, so a stray temporary file, a changed link or a
// lost mode shows up without a check of its own.
TEST_F(FilesSaveTest, EveryKindOfTarget) {
  const std::string bytes = EncodeLogFile(MakeSampleLog(300, 120, 4));
  const auto cases = PathCases();
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const PathCase& c = cases[i];
    SCOPED_TRACE(c.what);
    // Skips one row and goes on; GTEST_SKIP would leave the whole test and the rows after it.
    if (c.needsRoot && !RunningAsRoot()) {
      std::cout << "[ NOT RUN  ] needs root: " << c.what << "\n";
      continue;
    }
    const fs::path caseDir = dir_ / std::to_string(i);
    fs::create_directories(caseDir);
    // Set explicitly because the umask of 027 takes all rights from others. Mode 0705 lets the
    // unprivileged user enter and read the case folder but not create files in it, unless the case
    // hands the folder over.
    fs::permissions(caseDir, fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
    const Prepared p = c.prepare(caseDir);
    const auto before = Snapshot(caseDir);

    // Both languages of the check, then the save; the check and the save must agree.
    auto checkAndSave = [&] {
      // The three answers are joined into one string, a line each, since that is what
      // RunUnprivileged hands back. English is still loaded when the save runs, so its message is
      // later compared with the English check.
      test_support::Language().Reset();
      std::string out = Said(CheckSaveTarget(p.name)) + "\n";
      test_support::Language().LoadBuiltInEnglish();
      out += Said(CheckSaveTarget(p.name)) + "\n";
      out += Said(WriteFileAtomically(p.name, bytes));
      return out;
    };
    const std::string results = c.unprivileged ? RunUnprivileged(checkAndSave) : checkAndSave();
    // checkAndSave may have loaded English in this process, and the next row must start in Polish.
    test_support::Language().Reset();
    const auto firstEnd = results.find('\n');
    const auto secondEnd = results.find('\n', firstEnd + 1);
    // One check covers both line ends: if the first is not found, adding 1 to npos wraps to 0 and
    // the second search fails too.
    ASSERT_NE(secondEnd, std::string::npos) << results;
    const std::string polishCheck = results.substr(0, firstEnd);
    const std::string englishCheck = results.substr(firstEnd + 1, secondEnd - firstEnd - 1);
    const std::string saved = results.substr(secondEnd + 1);

    const auto after = Snapshot(caseDir);
    if (!p.alsoWatch.empty()) {
      EXPECT_FALSE(HasTemporary(p.alsoWatch));
    }
    if (c.polish == nullptr) {
      EXPECT_EQ(polishCheck, "");
      EXPECT_EQ(englishCheck, "");
      EXPECT_EQ(saved, "");
      // Only the landing file changed: its bytes are new, its mode and owner as before.
      auto expected = before;
      const std::string lands = p.lands.lexically_relative(caseDir).string();
      // Only the content is changed in the expected entry, so a different mode, owner or kind of
      // the replaced file makes the comparison below fail.
      if (const auto old = before.find(lands); old != before.end()) {
        expected[lands].content = bytes;
      } else {
        // A new file gets what a plain create gives: 0666 through the umask of 027.
        ASSERT_TRUE(after.count(lands)) << lands;
        // The new entry is taken over as found, so the map comparison covers the rest of the
        // folder; kind, bytes and mode of the new file are checked by themselves.
        expected[lands] = after.at(lands);
        EXPECT_EQ(after.at(lands).kind, 'f');
        EXPECT_TRUE(after.at(lands).content == bytes);
        EXPECT_EQ(after.at(lands).mode, 0640u);
      }
      // For a link this also proves that the link and its text are still there, because only the
      // landing file's entry differs.
      EXPECT_EQ(after, expected);
    } else {
      const std::string name = p.name.string();
      EXPECT_EQ(polishCheck, FormatText(c.polish, {name, p.folder, p.reason}));
      EXPECT_EQ(englishCheck, FormatText(c.english, {name, p.folder, p.reason}));
      // The save must refuse in the same words as the check, so a caller that asks first is not
      // told something else later.
      EXPECT_EQ(saved, englishCheck);
      EXPECT_EQ(after, before);  // byte for byte, no temporary file
    }
  }
}

// A user who saves over a file of another owner cannot keep that owner, but keeps the
// group when a member of it, and the mode.
TEST_F(FilesSaveTest, UnprivilegedSaveKeepsTheGroupItBelongsToAndTheMode) {
  if (!RunningAsRoot()) GTEST_SKIP() << "a file of another owner needs root to prepare";
  constexpr gid_t kTeam = 4321;
  const fs::path folder = dir_ / "team";
  fs::create_directories(folder);
  // The user needs to create and rename files in the folder; its rights on the old file come from
  // the group alone.
  GiveAway(folder);
  const fs::path file = folder / "log.zev";
  WriteBytes(file, kOld);
  // Root owns the file and group 4321 may write it. The save runs with that group passed along,
  // which is what allows both the write and the handing on of the group.
  GiveAway(file, 0, kTeam);
  fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                            fs::perms::group_write | fs::perms::others_read);
  const std::string bytes = EncodeLogFile(MakeSampleLog(50, 20));
  EXPECT_EQ(RunUnprivileged([&] { return Said(WriteFileAtomically(file, bytes)); }, {kTeam}), "");
  struct stat st {};
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, kUnprivilegedUser);  // the system refused root as owner
  EXPECT_EQ(st.st_gid, kTeam);
  // The umask of 027 alone would reduce 0664 to 0640, so this shows the mode is set again after
  // the temporary file is created.
  EXPECT_EQ(st.st_mode & 07777, 0664u);
  EXPECT_TRUE(ReadBytes(file) == bytes);
  EXPECT_EQ(Listing(folder), std::vector<std::string>{"log.zev"});
}

// An export goes through the same refusal as a log save. Opening the FIFO for writing would wait
// for a reader, so the message has to come before any open.
TEST_F(FilesSaveTest, ExportRefusesWhatASaveRefuses) {
  const fs::path fifo = dir_ / "out.csv";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  TextGrid grid;
  EXPECT_EQ(Said(ExportCsv(fifo, grid, LogHeader{})),
            "Nie można zapisać pliku " + fifo.string() + ": to nie jest zwykły plik.");
  EXPECT_EQ(Listing(dir_), std::vector<std::string>{"out.csv"});
}

// Covers the save that only creates. `exists` separates a taken name from other failures, so it is
// set to the opposite value before each call that reports it.
TEST_F(FilesSaveTest, NewFileIsCreatedButNeverReplacesAName) {
  const std::string bytes = EncodeLogFile(MakeSampleLog(80, 30));
  bool exists = true;
  const fs::path fresh = dir_ / "partial.zev";
  ASSERT_EQ(Said(WriteNewFileAtomically(fresh, bytes, &exists)), "");
  EXPECT_FALSE(exists);
  EXPECT_TRUE(ReadBytes(fresh) == bytes);
  EXPECT_EQ(fs::status(fresh).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write |
                                                                  fs::perms::group_read);  // 0666 through umask 027

  const fs::path taken = dir_ / "archive.zev";
  WriteBytes(taken, kOld);
  fs::create_symlink("nowhere.zev", dir_ / "dangling.zev");  // a name too, though it points nowhere
  const auto before = Snapshot(dir_);
  // The names are an old archive, a link to nothing and the file created above. A test for
  // existence that follows links would call the second one free.
  for (const fs::path& name : {taken, dir_ / "dangling.zev", fresh}) {
    SCOPED_TRACE(name.string());
    exists = false;
    EXPECT_EQ(Said(WriteNewFileAtomically(name, "new", &exists)),
              "Nie można utworzyć pliku " + name.string() + ": plik już istnieje.");
    EXPECT_TRUE(exists);
  }
  test_support::Language().LoadBuiltInEnglish();
  // The flag is optional: with nullptr the caller gets only the message.
  EXPECT_EQ(Said(WriteNewFileAtomically(taken, "new", nullptr)),
            "Cannot create " + taken.string() + ": the file already exists.");
  // Four refused attempts must leave no trace, neither new bytes nor a temporary file.
  EXPECT_EQ(Snapshot(dir_), before);

  // A refusal for another reason is not "already exists".
  exists = true;
  const fs::path lost = dir_ / "missing" / "partial.zev";
  EXPECT_EQ(Said(WriteNewFileAtomically(lost, bytes, &exists)),
            "Cannot write " + lost.string() + ": the folder " + (dir_ / "missing").string() + " does not exist.");
  EXPECT_FALSE(exists);
  EXPECT_EQ(Snapshot(dir_), before);
}

TEST_F(FilesSaveTest, NewFileInAReadOnlyFolderIsRefused) {
  const fs::path ro = dir_ / "ro";
  fs::create_directories(ro);
  GiveAway(ro);
  fs::permissions(ro, fs::perms::owner_read | fs::perms::owner_exec);
  bool exists = true;
  // The flag travels inside the returned text. If it stayed true, the marker would stand in front
  // of the message and the comparison below would fail.
  const std::string error = RunUnprivileged([&] {
    const std::string message = test_support::Said(WriteNewFileAtomically(ro / "new.zev", "bytes", &exists));
    return exists ? "<already exists> " + message : message;
  });
  EXPECT_EQ(error, "Nie można zapisać pliku " + (ro / "new.zev").string() + ": w folderze " + ro.string() +
                       " nie można utworzyć pliku tymczasowego, a bez niego zapis nie byłby bezpieczny (" +
                       Reason(EACCES) + ").");
  EXPECT_TRUE(Listing(ro).empty());
}

// Sameness is about the file itself, not its name or bytes: links and hard links to f.zev match,
// g.zev with equal bytes does not. A missing file does not match even under the same name twice.
TEST_F(FilesSaveTest, SameFileUnderAnyName) {
  const fs::path file = dir_ / "dir" / "f.zev";
  fs::create_directories(dir_ / "dir");
  WriteBytes(file, kOld);
  WriteBytes(dir_ / "dir" / "g.zev", kOld);  // equal bytes, another file
  fs::create_symlink("dir/f.zev", dir_ / "link.zev");
  fs::create_hard_link(file, dir_ / "hard.zev");
  const struct {
    fs::path a, b;
    bool same;
  } cases[] = {
      {file, file, true},
      {file, dir_ / "dir" / ".." / "dir" / "f.zev", true},
      {file, dir_ / "link.zev", true},
      {dir_ / "link.zev", file, true},
      {file, dir_ / "hard.zev", true},
      {file, dir_ / "dir" / "g.zev", false},
      {file, dir_ / "missing.zev", false},
      {dir_ / "missing.zev", dir_ / "missing.zev", false},
      {file, "", false},
  };
  for (const auto& c : cases) EXPECT_EQ(SameFile(c.a, c.b), c.same) << c.a << " " << c.b;
  // Relative to the working folder, too.
  const fs::path here = fs::current_path();
  // The working folder is shared by the whole process, so it is put back once the relative names
  // are checked.
  fs::current_path(dir_);
  EXPECT_TRUE(SameFile("dir/f.zev", file));
  // Neither name is the one the file was created under: one is followed as a symbolic link, the
  // other is a hard link to the same file.
  EXPECT_TRUE(SameFile("./link.zev", "hard.zev"));
  fs::current_path(here);
}

// A flush or a rename that the system refuses is a save that did not happen: the save
// says so, and until the rename the old file is untouched and no temporary file stays.
// The folder's flush comes after the rename: then the new bytes are under the name but
// may not survive a power cut, so the save is not reported as done either; a file
// system that cannot flush folders at all (EINVAL) is not held against the save.
TEST_F(FilesSaveTest, FailedFlushOrRenameIsNotReportedAsSaved) {
  using safe_save_detail::FileOperations;
  enum class Failing { kFileSync, kRename, kFolderSync, kFolderSyncUnsupported };
  const struct {
    const char* what;
    Failing failing;
    int error;
    const char* english;  // nullptr: saved
    bool oldBytesStay;
  } cases[] = {
      {"the file's fsync fails", Failing::kFileSync, EIO, "Cannot write %1: %2.", true},
      {"the file's fsync finds the disk full", Failing::kFileSync, ENOSPC, "Cannot write %1: %2.", true},
      {"the rename fails", Failing::kRename, EIO, "Cannot replace %1: %2.", true},
      {"the rename is refused", Failing::kRename, EACCES, "Cannot replace %1: %2.", true},
      {"the folder's fsync fails after the rename", Failing::kFolderSync, EIO, "Cannot write %1: %2.", false},
      {"the folder cannot be flushed on this file system", Failing::kFolderSyncUnsupported, EINVAL, nullptr, false},
  };
  const std::string bytes = EncodeLogFile(MakeSampleLog(120, 60, 3));
  test_support::Language().LoadBuiltInEnglish();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path target = dir_ / "archive.zev";
    WriteBytes(target, kOld);
    int syncs = 0;
    const FileOperations system = safe_save_detail::SystemFileOperations();
    FileOperations operations = system;
    operations.sync = [&](int fd) {
      ++syncs;
      const bool fileSync = syncs == 1;  // the file first, its folder after the rename
      const bool fails = fileSync ? c.failing == Failing::kFileSync
                                  : c.failing == Failing::kFolderSync || c.failing == Failing::kFolderSyncUnsupported;
      if (!fails) return system.sync(fd);
      errno = c.error;
      return -1;
    };
    operations.rename = [&](const char* from, const char* to) {
      if (c.failing != Failing::kRename) return system.rename(from, to);
      errno = c.error;
      return -1;
    };
    const std::string said = Said(safe_save_detail::WriteFileAtomicallyWith(target, bytes, operations));
    if (c.english == nullptr) {
      EXPECT_EQ(said, "");
    } else {
      EXPECT_EQ(said, FormatText(c.english, {target.string(), Reason(c.error)}));
    }
    EXPECT_TRUE(ReadBytes(target) == (c.oldBytesStay ? kOld : bytes));
    EXPECT_EQ(Listing(dir_), std::vector<std::string>{"archive.zev"});
  }
}

// A folder with the sticky bit keeps users from replacing each other's files, but its
// owner may replace any file in it: a technician's own shared drop folder (mode 1777,
// like /tmp) takes a save over a file someone else left there. The tests run as root,
// who is exempt from the sticky rule anyway, so the save runs as user 65534 in a child,
// in a folder that user owns, over a file of root's.
TEST_F(FilesSaveTest, OwnStickyFolderTakesASaveOverAnotherUsersFile) {
  if (!RunningAsRoot()) GTEST_SKIP() << "a file of another user needs root to prepare";
  const fs::path folder = dir_ / "drop";
  fs::create_directories(folder);
  GiveAway(folder);
  fs::permissions(folder, fs::perms::all | fs::perms::sticky_bit);
  const fs::path file = folder / "theirs.zev";
  WriteBytes(file, kOld);  // root's
  const fs::perms everyoneMayWrite = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                     fs::perms::group_write | fs::perms::others_read | fs::perms::others_write;
  fs::permissions(file, everyoneMayWrite);
  const std::string bytes = EncodeLogFile(MakeSampleLog(50, 20));
  EXPECT_EQ(RunUnprivileged([&] { return Said(CheckSaveTarget(file)) + "|" + Said(WriteFileAtomically(file, bytes)); }),
            "|");
  struct stat st {};
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_TRUE(ReadBytes(file) == bytes);
  EXPECT_EQ(st.st_uid, kUnprivilegedUser);  // a user cannot give the file to root
  EXPECT_EQ(st.st_mode & 07777, 0666u);
  EXPECT_EQ(Listing(folder), std::vector<std::string>{"theirs.zev"});
}

// A save killed by SIGTERM at any moment leaves the target with the old or the new
// bytes, complete, and no temporary file: the signal waits until the save is done.
TEST_F(FilesSaveTest, SignalMidSaveLeavesOldOrNewFile) {
  const fs::path target = dir_ / "archive.zev";
  const std::string first = EncodeLogFile(MakeSampleLog(4999, 4000, 1));
  const std::string second = EncodeLogFile(MakeSampleLog(4999, 4000, 2));
  ASSERT_FALSE(first == second);
  WriteBytes(target, first);

  // How long one save takes here, so that the signals fall before, inside and between saves.
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 4; ++i) ASSERT_EQ(Said(WriteFileAtomically(target, i % 2 ? first : second)), "");
  const auto perSave = (std::chrono::steady_clock::now() - start) / 4;

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  int rounds = 0;
  // At least 20 rounds even on a slow disk; up to 200 within the few seconds allowed.
  for (; rounds < 200 && (rounds < 20 || std::chrono::steady_clock::now() < deadline); ++rounds) {
    std::fflush(nullptr);
    const pid_t pid = zev::test_support::ForkTiedToTest();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // Saves one content after the other until the signal ends it.
      std::signal(SIGTERM, SIG_DFL);
      sigset_t none;
      sigemptyset(&none);
      sigprocmask(SIG_SETMASK, &none, nullptr);
      for (unsigned i = 0;; ++i) {
        if (!Said(WriteFileAtomically(target, i % 2 ? first : second)).empty()) _exit(1);
      }
    }
    // From at once up to about three saves in, in steps of a fraction of a save.
    std::this_thread::sleep_for(perSave * (rounds % 25) / 8);
    kill(pid, SIGTERM);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << "round " << rounds << ", status " << status;
    ASSERT_EQ(Listing(dir_), std::vector<std::string>{"archive.zev"}) << "round " << rounds;
    const std::string now = ReadBytes(target);
    ASSERT_TRUE(now == first || now == second) << "round " << rounds << ": " << now.size() << " bytes";
  }
}

#endif

}  // namespace
}  // namespace zev
