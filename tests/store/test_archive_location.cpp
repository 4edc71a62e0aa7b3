// What a typed archive location is: a file or a server, refused (and why) before anything
// is sent, shown without a password, and opened as what it was read as.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "file_test_support.h"
#include "store/archive.h"
#include "store/archive_location.h"

namespace zev::store {
namespace {

using Kind = ArchiveLocation::Kind;

std::string Shown(const std::optional<Text>& text) { return text ? Dictionary().Show(*text) : std::string(); }

TEST(ArchiveLocation, ATypedTextIsAFileOrAServerOrRefused) {
  struct Case {
    const char* text;
    Kind kind;
    const char* refusedFor;  // a part of the refusal's reason; "" when it is accepted
  };
#ifdef ZEV_HAVE_LIBPQ
  constexpr const char* kServerOk = "";
  constexpr const char* kPassword = "PGPASSFILE";
  constexpr const char* kUnreadable = "Niepoprawny adres serwera archiwum";
#else
  // A build without a PostgreSQL client refuses every server, whatever is written.
  constexpr const char* kServerOk = "nie łączy się z serwerem PostgreSQL";
  constexpr const char* kPassword = kServerOk;
  constexpr const char* kUnreadable = kServerOk;
#endif
  const Case cases[] = {
      {"postgresql://db.example.org/zev", Kind::Server, kServerOk},
      {"postgres://tech@db.example.org:6543/zev", Kind::Server, kServerOk},
      {"postgres:///zev?host=/run/postgresql", Kind::Server, kServerOk},
      {"service=team", Kind::Server, kServerOk},
      {"  service=team", Kind::Server, kServerOk},
      {"host=db.example.org dbname=zev", Kind::Server, kServerOk},
      {"host = /tmp dbname=zev", Kind::Server, kServerOk},
      // A file whose name looks like an address is written as a path.
      {"./postgresql://x", Kind::File, ""},
      {"./service=team", Kind::File, ""},
      {"postgresql:/x", Kind::File, ""},
      {"C:\\x\\archive.sqlite", Kind::File, ""},
      {"C:/Users/Jan Kowalski/historia.sqlite", Kind::File, ""},
      {"\\\\serwer\\zespół\\archive.sqlite", Kind::File, ""},
      {"archive.sqlite", Kind::File, ""},
      {"/home/tech/.local/share/zev2log/archive.sqlite", Kind::File, ""},
      {" archive.sqlite", Kind::File, ""},
      // A password is refused wherever it is written; so is what libpq cannot read.
      {"postgresql://tech:s3cret@db.example.org/zev", Kind::Server, kPassword},
      {"postgres://db.example.org/zev?password=s3cret", Kind::Server, kPassword},
      {"host=db dbname=zev password=s3cret", Kind::Server, kPassword},
      {"password='s3cret' host=/tmp", Kind::Server, kPassword},
      {"host=db 'unterminated", Kind::Server, kUnreadable},
      {"service=team nonsense=1", Kind::Server, kUnreadable},
      {"", Kind::Nowhere, "Nie wskazano miejsca archiwum historii"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const ArchiveLocation location = ArchiveLocation::Parse(std::string(c.text));
    EXPECT_EQ(location.kind(), c.kind);
    const std::string reason = Shown(location.refusal());
    if (*c.refusedFor == '\0') {
      EXPECT_TRUE(location.Acceptable()) << reason;
    } else {
      EXPECT_FALSE(location.Acceptable());
      EXPECT_NE(reason.find(c.refusedFor), std::string::npos) << reason;
    }
    EXPECT_EQ(reason.find("s3cret"), std::string::npos) << reason;
    EXPECT_EQ(location.Shown().find("s3cret"), std::string::npos) << location.Shown();
    EXPECT_EQ(location.text(), c.text);
    const std::u8string u8(c.text, c.text + std::char_traits<char>::length(c.text));
    EXPECT_EQ(location.path(), c.kind == Kind::File ? std::filesystem::path(u8) : std::filesystem::path());
    EXPECT_EQ(location.address(), c.kind == Kind::Server ? c.text : "");

    // A setting keeps the text as a path: read back, it is the same location.
    const ArchiveLocation fromSetting = ArchiveLocation::ParseSetting(std::filesystem::path(u8));
    EXPECT_EQ(fromSetting.kind(), location.kind());
    EXPECT_EQ(fromSetting.Acceptable(), location.Acceptable());
    EXPECT_EQ(fromSetting.text(), location.text());
  }
}

TEST(ArchiveLocation, AChosenFileStaysAFileWhateverItsName) {
  for (const char* name : {"service=team", "postgresql://x", "host=db dbname=zev"}) {
    SCOPED_TRACE(name);
    const ArchiveLocation location = ArchiveLocation::File(std::filesystem::path(name));
    EXPECT_TRUE(location.IsFile());
    EXPECT_TRUE(location.Acceptable());
    EXPECT_EQ(location.path(), std::filesystem::path(name));
    EXPECT_EQ(location.text(), name);
  }
  EXPECT_TRUE(ArchiveLocation::File({}).IsNowhere());
  EXPECT_FALSE(ArchiveLocation::File({}).Acceptable());
  EXPECT_TRUE(ArchiveLocation().IsNowhere());
}

TEST(ArchiveLocation, IsShownPrintableAndWithoutItsPassword) {
  struct Case {
    std::string text;
    std::string shown;
  };
  const Case cases[] = {
      {"postgresql://tech:s3cret@db.example.org/zev", "postgresql://tech:***@db.example.org/zev"},
      {"postgres://tech:s3:cr@et@db.example.org/zev", "postgres://tech:***@db.example.org/zev"},
      {"postgres://db/zev?sslmode=require&password=s3cret&connect_timeout=5",
       "postgres://db/zev?sslmode=require&password=***&connect_timeout=5"},
      {"postgres://db/zev?PassWord=s3cret", "postgres://db/zev?PassWord=***"},
      {"postgresql://tech@db.example.org:6543/zev", "postgresql://tech@db.example.org:6543/zev"},
      {"postgresql://[::1]:5432/zev", "postgresql://[::1]:5432/zev"},
      {"host=db password=s3cret dbname=zev", "host=db password=*** dbname=zev"},
      {"host=db password = 's3 c\\'ret' dbname=zev", "host=db password = *** dbname=zev"},
      {"PASSWORD=s3\\ cret host=db", "PASSWORD=*** host=db"},
      {"host=db password", "host=db password ***"},
      {"host=db 'unterminated", "host=db 'unterminated"},
      {"service=team", "service=team"},
      {"service=te\x1b]0;x\x07", "service=te\\x1b]0;x\\x07"},
      {"./password=s3cret", "./password=s3cret"},  // a file's name is no secret
      {"/tmp/a\x1b[2Jb.sqlite", "/tmp/a\\x1b[2Jb.sqlite"},
      {"/tmp/\xe2\x80\xae" "etilqs.zev", "/tmp/\\xe2\\x80\\xae" "etilqs.zev"},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ArchiveLocation::Parse(c.text).Shown(), c.shown);
  }
}

TEST(ArchiveLocation, OpensWhatItWasReadAs) {
  const std::filesystem::path dir = test_support::ScratchFolder("archive-location");
  struct Remove {
    const std::filesystem::path& dir;
    ~Remove() { test_support::RemoveScratchFolder(dir); }
  } remove{dir};
  // A file named like an address, chosen as a file, is an SQLite archive there.
  const std::filesystem::path file = dir / "service=team.sqlite";
  EXPECT_NE(OpenArchive(ArchiveLocation::File(file)), nullptr);
  EXPECT_TRUE(std::filesystem::exists(file));
  const std::filesystem::path typed = dir / "typed.sqlite";
  const std::u8string typedText = typed.u8string();
  EXPECT_NE(OpenArchive(ArchiveLocation::Parse(std::string(typedText.begin(), typedText.end()))), nullptr);
  EXPECT_TRUE(std::filesystem::exists(typed));

  try {
    OpenArchive(ArchiveLocation());
    ADD_FAILURE() << "opened nowhere";
  } catch (const ArchiveError& e) {
    EXPECT_EQ(e.kind(), ArchiveError::Kind::CannotOpen);
    EXPECT_NE(std::string(e.what()).find("Nie wskazano miejsca archiwum historii"), std::string::npos) << e.what();
  }
  // Refused before any connection: the reason is the location's, and names no secret.
  const ArchiveLocation withPassword = ArchiveLocation::Parse(std::string("host=127.0.0.1 port=1 password=s3cret"));
  try {
    OpenArchive(withPassword);
    ADD_FAILURE() << "opened";
  } catch (const ArchiveError& e) {
    EXPECT_EQ(Dictionary().Show(e.reason()), Shown(withPassword.refusal()));
    EXPECT_EQ(std::string(e.what()).find("s3cret"), std::string::npos) << e.what();
  }
}

}  // namespace
}  // namespace zev::store
