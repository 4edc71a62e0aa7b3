/*
 * Turns typed text, a setting or a chosen path into an ArchiveLocation, shows it with passwords
 * masked, and opens the archive it names. Parse decides once between file and server, and Shown
 * and OpenArchive go by the stored kind. A location starts as Nowhere with a refusal, which is
 * cleared only when a non-empty text or path is given. Masking works on text alone: the scheme
 * selects the URL or the key/value reader, and both copy what they do not mask as written.
 */
#include "store/archive_location.h"

#include <cctype>

#include "i18n/printable.h"
#include "store/archive.h"

namespace zev::store {
namespace {

// The cast matters: std::isspace is undefined for a negative char, which a UTF-8 byte may be.
bool IsSpace(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

// Ignores case, so `PASSWORD=` is masked like `password=`.
bool SameKeyword(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

constexpr std::string_view kMask = "***";

// A URL: the password of `user:password@` and of every `password=` parameter.
std::string UrlWithoutPassword(std::string_view url, std::size_t schemeEnd) {
  std::string out(url.substr(0, schemeEnd));
  std::size_t at = schemeEnd;
  const std::size_t authorityEnd = std::min(url.find_first_of("/?", at), url.size());
  // The last '@' before the path or query ends the user part, so an '@' within the password is
  // masked with it.
  const std::size_t userEnd = url.rfind('@', authorityEnd == 0 ? 0 : authorityEnd - 1);
  if (userEnd != std::string_view::npos && userEnd >= at) {
    const std::size_t colon = url.find(':', at);
    // A colon after the '@' belongs to the port: `anna@host:5432` has nothing to mask here.
    if (colon != std::string_view::npos && colon < userEnd) {
      out.append(url.substr(at, colon + 1 - at)).append(kMask);
      // Copying resumes at the '@' itself: `anna:abc@host` becomes `anna:***@host`.
      at = userEnd;
    }
  }
  const std::size_t query = url.find('?', at);
  if (query == std::string_view::npos) return out.append(url.substr(at));
  out.append(url.substr(at, query + 1 - at));
  at = query + 1;
  // `<=` lets an empty last parameter through; after the last one `at` is size + 1, which ends the
  // loop.
  while (at <= url.size()) {
    std::size_t end = url.find('&', at);
    if (end == std::string_view::npos) end = url.size();
    const std::string_view parameter = url.substr(at, end - at);
    const std::size_t eq = parameter.find('=');
    if (eq != std::string_view::npos && SameKeyword(parameter.substr(0, eq), "password")) {
      out.append(parameter.substr(0, eq + 1)).append(kMask);
    } else {
      out.append(parameter);
    }
    if (end < url.size()) out.push_back('&');
    at = end + 1;
  }
  return out;
}

// Key/value pairs as libpq reads them: `key = value`, a value quoted with '…' (and
// backslash escapes), or unquoted up to the next space.
std::string PairsWithoutPassword(std::string_view text) {
  std::string out;
  std::size_t at = 0;
  while (at < text.size()) {
    // Taken before the spaces are skipped, so that they are copied too and the text keeps its
    // spacing.
    const std::size_t keyStart = at;
    while (at < text.size() && IsSpace(text[at])) ++at;
    const std::size_t nameStart = at;
    while (at < text.size() && text[at] != '=' && !IsSpace(text[at])) ++at;
    const std::string_view name = text.substr(nameStart, at - nameStart);
    while (at < text.size() && IsSpace(text[at])) ++at;
    if (at >= text.size() || text[at] != '=') {
      // Not a pair: libpq refuses the address. What follows a password keyword stays
      // hidden all the same.
      out.append(text.substr(keyStart, nameStart - keyStart));
      if (SameKeyword(name, "password")) return out.append(name).append(" ").append(kMask);
      return out.append(text.substr(nameStart));
    }
    ++at;
    while (at < text.size() && IsSpace(text[at])) ++at;
    const std::size_t valueStart = at;
    if (at < text.size() && text[at] == '\'') {
      ++at;
      while (at < text.size() && text[at] != '\'') at += text[at] == '\\' ? 2 : 1;
      // Steps past the closing quote; the bound covers a missing quote and a final backslash,
      // whose step of 2 overshoots the end.
      at = std::min(at + 1, text.size());
    } else {
      while (at < text.size() && !IsSpace(text[at])) at += text[at] == '\\' ? 2 : 1;
      at = std::min(at, text.size());
    }
    // Copies spaces, name and '=' alike, so only the value can differ: `host=db password='a b'
    // port=1` gives `host=db password=*** port=1`.
    out.append(text.substr(keyStart, valueStart - keyStart));
    out.append(SameKeyword(name, "password") ? kMask : text.substr(valueStart, at - valueStart));
  }
  return out;
}

}  // namespace

Text ArchiveLocation::Nowhere() { return Text("Nie wskazano miejsca archiwum historii"); }

ArchiveLocation ArchiveLocation::Parse(std::string_view text) {
  ArchiveLocation out;
  if (text.empty()) return out;
  out.text_.assign(text);
  // Drops the Nowhere refusal that every new location starts with; a server address may get its
  // own below.
  out.refusal_.reset();
  if (IsServerTarget(out.text_)) {
    out.kind_ = Kind::Server;
    out.address_ = out.text_;
    // A refused address keeps its kind and text, so it can still be shown along with the reason.
    out.refusal_ = ServerAddressProblem(out.address_);
  } else {
    out.kind_ = Kind::File;
    // Going through u8string makes the path read the bytes as UTF-8, whatever the platform's
    // narrow encoding is.
    out.path_ = std::filesystem::path(std::u8string(text.begin(), text.end()));
  }
  return out;
}

ArchiveLocation ArchiveLocation::ParseSetting(const std::filesystem::path& text) {
  const std::u8string u8 = text.u8string();
  // The view points into `u8`, which lives until Parse has copied the text.
  return Parse(std::string_view(reinterpret_cast<const char*>(u8.data()), u8.size()));
}

// Never asks IsServerTarget, so a chosen file named `service=x` stays a file.
ArchiveLocation ArchiveLocation::File(const std::filesystem::path& path) {
  ArchiveLocation out;
  if (path.empty()) return out;
  const std::u8string u8 = path.u8string();
  out.kind_ = Kind::File;
  out.path_ = path;
  out.text_.assign(u8.begin(), u8.end());
  out.refusal_.reset();
  return out;
}

std::string ArchiveLocation::Shown() const {
  // Masks the raw address first, then escapes; a file's path is not masked, even if it contains
  // `password=`.
  return Printable(kind_ == Kind::Server ? WithoutPassword(text_) : text_);
}

std::string WithoutPassword(std::string_view address) {
  for (const std::string_view scheme : {std::string_view("postgresql://"), std::string_view("postgres://")}) {
    if (address.starts_with(scheme)) return UrlWithoutPassword(address, scheme.size());
  }
  return PairsWithoutPassword(address);
}

std::unique_ptr<Archive> OpenArchive(const ArchiveLocation& location) {
  switch (location.kind()) {
    case ArchiveLocation::Kind::File:
      return OpenSqliteArchive(location.path());
    case ArchiveLocation::Kind::Server:
      // The server's own opening refuses what the location refused, with the same reason
      // and kind, so that a caller that did not look first gets what it always got.
      return OpenPostgresArchive(location.address());
    case ArchiveLocation::Kind::Nowhere:
      break;
  }
  // Only Nowhere gets here, and it always holds a refusal, so the dereference has a value.
  throw ArchiveError(ArchiveError::Kind::CannotOpen, *location.refusal());
}

}  // namespace zev::store
