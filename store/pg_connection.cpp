/*
 * Turns a server address into checked libpq parameters and opens the connection. Parse has libpq
 * split the address into keywords, PgAddressProblem turns down a malformed one or one with a
 * password, and PgConnectionRules::For fills in what the address leaves open from the service file
 * and the environment. The result is a PgConnectionRules whose keywords and values ConnectPg hands
 * to libpq, so For has to run first. The service file and environment are read here just to settle
 * sslmode and the name shown in messages; their other values are not copied into the parameters.
 */
#include "store/pg_connection.h"

#include <cstdlib>
#include <fstream>
#include <map>

#include "i18n/printable.h"
#include "store/archive.h"

namespace zev::store {
namespace {

using Kind = ArchiveError::Kind;

struct Options {
  std::map<std::string, std::string> set;  // keyword -> value, only those given
};

// Returns nothing and fills `error` when libpq cannot parse the address. PQconninfoParse applies
// neither defaults nor the environment, so what comes back is what the user wrote.
std::optional<Options> Parse(const std::string& address, std::string& error) {
  char* message = nullptr;
  PQconninfoOption* parsed = PQconninfoParse(address.c_str(), &message);
  // Without a message the failure was lack of memory, and `error` stays empty. The message is
  // libpq's allocation and goes back through PQfreemem.
  if (parsed == nullptr) {
    error = message != nullptr ? message : "";
    PQfreemem(message);
    while (!error.empty() && error.back() == '\n') error.pop_back();
    return std::nullopt;
  }
  Options out;
  for (PQconninfoOption* o = parsed; o->keyword != nullptr; ++o) {
    if (o->val != nullptr) out.set[o->keyword] = o->val;
  }
  PQconninfoFree(parsed);
  return out;
}

// A host may be a comma-separated list, and one network name in it makes the whole address TCP:
// "/tmp,db" skips "/tmp" as a socket directory and returns true at "db". A leading '@' marks an
// abstract socket. An empty list is false, since libpq then takes its default.
bool IsTcpHost(const std::string& hosts) {
  if (hosts.empty()) return false;
  std::size_t at = 0;
  while (at <= hosts.size()) {
    std::size_t end = hosts.find(',', at);
    if (end == std::string::npos) end = hosts.size();
    const std::string host = hosts.substr(at, end - at);
    if (!host.empty() && host[0] != '/' && host[0] != '@') return true;
    at = end + 1;
  }
  return false;
}

// An unset variable and an empty one both come back as "".
std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr ? v : "";
}

// The keys of one section of libpq's service file, as libpq would find it.
std::map<std::string, std::string> ServiceSection(const std::string& name) {
  std::vector<std::string> files;
  if (const std::string f = Env("PGSERVICEFILE"); !f.empty()) {
    files.push_back(f);
  } else if (const std::string home = Env("HOME"); !home.empty()) {
    files.push_back(home + "/.pg_service.conf");
  }
  if (const std::string dir = Env("PGSYSCONFDIR"); !dir.empty()) {
    files.push_back(dir + "/pg_service.conf");
  } else {
    files.push_back("/etc/postgresql-common/pg_service.conf");
  }
  for (const std::string& file : files) {
    // A file that cannot be opened yields no lines, so the search moves on to the next one.
    std::ifstream in(file);
    std::string line;
    bool inSection = false, found = false;
    std::map<std::string, std::string> keys;
    while (std::getline(in, line)) {
      while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
      if (line.empty() || line[0] == '#') continue;
      if (line[0] == '[') {
        inSection = line == "[" + name + "]";
        // `found` stays set after the section ends, so even a section without keys stops the
        // search at this file.
        found = found || inSection;
        continue;
      }
      const auto eq = line.find('=');
      // Split at the first '=', so a value may itself contain one; a key repeated in the section
      // keeps its last value.
      if (inSection && eq != std::string::npos) keys[line.substr(0, eq)] = line.substr(eq + 1);
    }
    if (found) return keys;  // the first file that has the section decides, as in libpq
  }
  return {};
}

Text PasswordRefusal() {
  return Text(
      "Hasła nie podaje się w adresie serwera ani w wierszu poleceń: trzyma je plik haseł libpq (~/.pgpass albo "
      "plik wskazany przez PGPASSFILE) lub plik usług (~/.pg_service.conf albo PGSERVICEFILE; adres to wtedy nazwa usługi)");
}

}  // namespace

std::optional<Text> PgAddressProblem(const std::string& address) {
  std::string error;
  const auto options = Parse(address, error);
  if (!options) return Text("Niepoprawny adres serwera archiwum: %1", {Printable(error)});
  if (options->set.contains("password")) return PasswordRefusal();
  return std::nullopt;
}

std::optional<Text> ServerAddressProblem(const std::string& address) { return PgAddressProblem(address); }

PgConnectionRules PgConnectionRules::For(const std::string& address) {
  if (const auto problem = PgAddressProblem(address)) throw ArchiveError(Kind::Other, *problem);
  std::string error;
  // The dereference relies on PgAddressProblem having just parsed this same string.
  Options options = *Parse(address, error);
  PgConnectionRules rules;
  std::map<std::string, std::string> service;
  if (const auto s = options.set.find("service"); s != options.set.end()) service = ServiceSection(s->second);
  // The first source that has the key wins: address, then service section, then environment, which
  // is libpq's own precedence. A key written with an empty value still counts as given.
  const auto pick = [&](const char* key, const char* env) {
    if (const auto o = options.set.find(key); o != options.set.end()) return o->second;
    if (const auto v = service.find(key); v != service.end()) return v->second;
    return Env(env);
  };
  const std::string host = pick("host", "PGHOST");
  const std::string hostaddr = pick("hostaddr", "PGHOSTADDR");
  // hostaddr is a numeric network address, so its presence alone means TCP.
  rules.tcp = IsTcpHost(host) || !hostaddr.empty();
  rules.sslmode = pick("sslmode", "PGSSLMODE");
  if (rules.tcp && rules.sslmode.empty()) {
    // The server's certificate is checked against the CA in ~/.postgresql/root.crt
    // (sslrootcert) and the host's name: a weaker mode only when written.
    rules.sslmode = "verify-full";
    // Must come before the copy below, or libpq would connect with its own weaker default. A mode
    // found in the service section or PGSSLMODE is not written here, as libpq reads those itself.
    options.set["sslmode"] = rules.sslmode;
  }
  // keywords[i] and values[i] belong together; ConnectPg pairs them by index.
  for (const auto& [key, value] : options.set) {
    rules.keywords.push_back(key);
    rules.values.push_back(value);
  }
  const std::string user = pick("user", "PGUSER");
  const std::string port = pick("port", "PGPORT");
  const std::string db = pick("dbname", "PGDATABASE");
  // User ana, host db, port 5432 and database zev give "ana@db:5432/zev"; parts that are not known
  // are left out, but the slash stays.
  rules.shownAs = Printable((user.empty() ? "" : user + "@") + (host.empty() ? hostaddr : host) +
                            (port.empty() ? "" : ":" + port) + "/" + db);
  if (const auto s = options.set.find("service"); s != options.set.end()) {
    rules.shownAs = Printable("service=" + s->second) + " (" + rules.shownAs + ")";
  }
  return rules;
}

// A run of breaks becomes one space, and leading ones vanish: "a\n\tb\n" gives "a b".
std::string OneLine(std::string message) {
  std::string out;
  for (const char c : message) {
    if (c == '\n' || c == '\t' || c == '\r') {
      if (!out.empty() && out.back() != ' ') out.push_back(' ');
    } else {
      out.push_back(c);
    }
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

// The caller owns the returned connection and must close it with PQfinish.
PGconn* ConnectPg(const PgConnectionRules& rules) {
  // These arrays borrow the strings inside `rules`, which must stay unchanged until
  // PQconnectdbParams returns.
  std::vector<const char*> keys, values;
  for (std::size_t i = 0; i < rules.keywords.size(); ++i) {
    keys.push_back(rules.keywords[i].c_str());
    values.push_back(rules.values[i].c_str());
  }
  // A server that does not answer is given up after 10 s unless the address says otherwise.
  bool timeoutGiven = false;
  for (const auto& k : rules.keywords) timeoutGiven = timeoutGiven || k == "connect_timeout";
  if (!timeoutGiven && std::getenv("PGCONNECT_TIMEOUT") == nullptr) {
    keys.push_back("connect_timeout");
    values.push_back("10");
  }
  keys.push_back("application_name");
  values.push_back("zev2log");
  // libpq takes no count: a null keyword ends the list.
  keys.push_back(nullptr);
  values.push_back(nullptr);
  PGconn* conn = PQconnectdbParams(keys.data(), values.data(), 0);
  // Null means that libpq could not even allocate the connection object; any other failure comes
  // back as an object with a bad status, which still has to be freed.
  if (conn == nullptr) {
    throw ArchiveError(Kind::Connection, Text("Nie można połączyć się z serwerem archiwum %1: %2",
                                               {rules.shownAs, "out of memory"}));
  }
  if (PQstatus(conn) != CONNECTION_OK) {
    // Copied before PQfinish, which frees the connection's message buffer.
    const std::string message = OneLine(PQerrorMessage(conn));
    PQfinish(conn);
    const bool login = message.find("password authentication failed") != std::string::npos ||
                       message.find("no password supplied") != std::string::npos;
    // Both cases throw the same kind; only the hint about where the password is kept differs.
    if (login) {
      throw ArchiveError(Kind::Connection,
                         Text("Serwer archiwum %1 nie przyjął logowania (hasło z ~/.pgpass, PGPASSFILE lub pliku "
                              "usług): %2",
                              {rules.shownAs, Printable(message)}));
    }
    throw ArchiveError(Kind::Connection,
                       Text("Nie można połączyć się z serwerem archiwum %1: %2", {rules.shownAs, Printable(message)}));
  }
  // Text parameters and results are UTF-8, whatever the server's default.
  PQsetClientEncoding(conn, "UTF8");
  // The fleet questions look costly to the planner (every record of every download) and
  // would be compiled to machine code first, which takes longer than they run.
  PQclear(PQexec(conn, "SET jit = off"));
  return conn;
}

}  // namespace zev::store
