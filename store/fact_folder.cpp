#include "store/fact_folder.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <cstring>
#include <algorithm>
#include <map>
#include <set>

#include "files/safe_save.h"
#include "store/fact_files.h"
#include "i18n/printable.h"
#include "log/log_image.h"

namespace zev::store {
namespace {

namespace fs = std::filesystem;

std::string Shown(const fs::path& path) {
  const std::u8string u8 = path.u8string();
  return Printable(std::string(u8.begin(), u8.end()));
}

// A link or a reparse point: never followed, never replaced.
bool IsLink(const fs::path& path) {
#ifdef _WIN32
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
#else
  struct stat st {};
  return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
#endif
}

void RequireFolder(const fs::path& dir) {
  std::error_code ec;
  if (IsLink(dir)) {
    throw ArchiveError(ArchiveError::Kind::CannotOpen,
                       Text("%1 jest dowiązaniem symbolicznym: folder wymiany musi być zwykłym folderem", {Shown(dir)}));
  }
  if (!fs::is_directory(fs::symlink_status(dir, ec))) {
    throw ArchiveError(ArchiveError::Kind::CannotOpen, Text("%1 nie jest folderem", {Shown(dir)}));
  }
}

// The names of the folder's entries (not below it).
std::set<std::string> Entries(const fs::path& dir) {
  std::set<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::u8string u8 = it->path().filename().u8string();
    names.insert(std::string(u8.begin(), u8.end()));
  }
  if (ec) throw ArchiveError(ArchiveError::Kind::CannotOpen, Text("Nie można odczytać folderu %1: %2", {Shown(dir), ec.message()}));
  return names;
}

// The whole file, refused when it is a link, no regular file, or larger than `limit`.
bool ReadPlainFile(const fs::path& path, std::size_t limit, std::string& bytes, std::string& why) {
#ifdef _WIN32
  if (IsLink(path)) {
    why = "a symbolic link";
    return false;
  }
  HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                         FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    why = "cannot be opened";
    return false;
  }
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(h, &size) || size.QuadPart < 0 || static_cast<unsigned long long>(size.QuadPart) > limit) {
    CloseHandle(h);
    why = "too large";
    return false;
  }
  bytes.assign(static_cast<std::size_t>(size.QuadPart), '\0');
  DWORD got = 0;
  const bool ok = bytes.empty() || (ReadFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &got, nullptr) &&
                                    got == bytes.size());
  CloseHandle(h);
  if (!ok) why = "cannot be read";
  return ok;
#else
  const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    why = errno == ELOOP ? "a symbolic link" : std::strerror(errno);
    return false;
  }
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    why = "not a regular file";
    return false;
  }
  if (static_cast<unsigned long long>(st.st_size) > limit) {
    close(fd);
    why = "too large";
    return false;
  }
  bytes.assign(static_cast<std::size_t>(st.st_size), '\0');
  std::size_t at = 0;
  while (at < bytes.size()) {
    const ssize_t n = read(fd, bytes.data() + at, bytes.size() - at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    at += static_cast<std::size_t>(n);
  }
  close(fd);
  if (at != bytes.size()) {
    why = "cannot be read";
    return false;
  }
  return true;
#endif
}

fs::path In(const fs::path& dir, const std::string& name) {
  return dir / fs::path(std::u8string(name.begin(), name.end()));
}

}  // namespace

FolderExchange ExportFacts(Archive& archive, const fs::path& dir) {
  RequireFolder(dir);
  FolderExchange out;
  const std::set<std::string> present = Entries(dir);
  const Inventory inventory = archive.TakeInventory();
  // A new file only: a name that exists (a link too) is another laptop's same fact.
  const auto put = [&](const std::string& name, const std::string& bytes) {
    if (present.contains(name)) return false;
    bool exists = false;
    const Text problem = WriteNewFileAtomically(In(dir, name), bytes, &exists);
    if (!problem.empty() && !exists) out.problems.push_back(Dictionary().Show(problem));
    return problem.empty();
  };
  const auto putFact = [&](const FactFile& f) { return put(FactFileName(f), WriteFactFile(f)); };

  for (const DeviceFact& d : inventory.devices) {
    FactFile f;
    f.kind = FactFile::Kind::Device;
    f.device = d;
    if (putFact(f)) ++out.moved.devices;
  }
  for (const Inventory::Download& d : inventory.downloads) {
    FactFile f;
    f.kind = FactFile::Kind::Download;
    f.download.uuid = d.uuid;
    if (present.contains(FactFileName(f))) continue;
    f.download = archive.ReadDownload(d.uuid, true);
    std::string image = std::move(f.download.image);
    f.download.image.clear();
    const std::string imageName = DownloadImageName(d.uuid);
    if (!present.contains(imageName)) {
      put(imageName, image);
      ++out.moved.images;
    }
    if (putFact(f)) ++out.moved.downloads;
  }
  for (const LabelFact& l : inventory.labels) {
    FactFile f;
    f.kind = FactFile::Kind::Label;
    f.label = l;
    if (putFact(f)) ++out.moved.labels;
  }
  for (const SameDeviceFact& s : inventory.sameDevices) {
    FactFile f;
    f.kind = FactFile::Kind::SameDevice;
    f.sameDevice = s;
    if (putFact(f)) ++out.moved.sameDevices;
  }
  for (const ContinuationFact& c : inventory.continuations) {
    FactFile f;
    f.kind = FactFile::Kind::Continuation;
    f.continuation = c;
    if (putFact(f)) ++out.moved.continuations;
  }
  for (const TombstoneFact& t : inventory.tombstones) {
    FactFile f;
    f.kind = FactFile::Kind::Tombstone;
    f.tombstone = t;
    if (putFact(f)) ++out.moved.tombstones;
  }
  for (const DeviceDecisionFact& d : inventory.decisions) {
    FactFile f;
    f.kind = FactFile::Kind::Decision;
    f.decision = d;
    if (putFact(f)) ++out.moved.decisions;
  }
  return out;
}

FolderExchange ImportFacts(Archive& archive, const fs::path& dir) {
  RequireFolder(dir);
  FolderExchange out;
  const Inventory inventory = archive.TakeInventory();
  std::set<std::string> haveDevices, haveDownloads, haveSame, haveConts, haveTombs, haveDecisions;
  std::map<std::string, bool> haveLabels;  // uuid → kept with its server number
  for (const auto& d : inventory.devices) haveDevices.insert(d.uuid);
  for (const auto& d : inventory.downloads) haveDownloads.insert(d.uuid);
  for (const auto& l : inventory.labels) haveLabels[l.uuid] = l.serverSeq.has_value();
  for (const auto& s : inventory.sameDevices) haveSame.insert(s.uuid);
  for (const auto& c : inventory.continuations) haveConts.insert(c.uuid);
  for (const auto& t : inventory.tombstones) haveTombs.insert(t.downloadUuid);
  for (const auto& d : inventory.decisions) haveDecisions.insert(d.uuid);

  FactBatch first, last;
  std::vector<DownloadFact> downloads;
  for (const std::string& name : Entries(dir)) {
    if (!name.ends_with(".fact")) continue;
    const fs::path path = In(dir, name);
    const auto refuse = [&](const std::string& why) {
      out.problems.push_back(Dictionary().Show(Text("%1: pominięty: %2", {Shown(path), Printable(why)})));
    };
    std::string text, why;
    if (!ReadPlainFile(path, kMaxFactFileSize, text, why)) {
      refuse(why);
      continue;
    }
    const auto fact = ReadFactFile(text, why);
    if (!fact) {
      refuse(why);
      continue;
    }
    // A file must carry the fact its name says: no file stands in for another's.
    if (FactFileName(*fact) != name) {
      refuse("its name is not its fact's");
      continue;
    }
    switch (fact->kind) {
      case FactFile::Kind::Device:
        if (!haveDevices.contains(fact->device.uuid)) first.devices.push_back(fact->device);
        break;
      case FactFile::Kind::Tombstone:
        if (!haveTombs.contains(fact->tombstone.downloadUuid)) first.tombstones.push_back(fact->tombstone);
        break;
      case FactFile::Kind::Download:
        if (!haveDownloads.contains(fact->download.uuid) && !haveTombs.contains(fact->download.uuid)) {
          downloads.push_back(fact->download);
        }
        break;
      case FactFile::Kind::Label:
        // A label kept without its server number takes the number the folder brings.
        if (const auto at = haveLabels.find(fact->label.uuid);
            at == haveLabels.end() || (!at->second && fact->label.serverSeq)) {
          last.labels.push_back(fact->label);
        }
        break;
      case FactFile::Kind::SameDevice:
        if (!haveSame.contains(fact->sameDevice.uuid)) last.sameDevices.push_back(fact->sameDevice);
        break;
      case FactFile::Kind::Continuation:
        if (!haveConts.contains(fact->continuation.uuid)) last.continuations.push_back(fact->continuation);
        break;
      case FactFile::Kind::Decision:
        if (!haveDecisions.contains(fact->decision.uuid)) last.decisions.push_back(fact->decision);
        break;
    }
  }
  // A fact naming a device neither the archive nor the folder has is refused, not the whole import.
  std::set<std::string> devices = haveDevices;
  for (const auto& d : first.devices) devices.insert(d.uuid);
  const auto known = [&](const std::string& uuid, const char* what, const std::string& fact) {
    if (devices.contains(uuid)) return true;
    out.problems.push_back(Printable(fact) + ": " + what + " " + Printable(uuid) + " is not in the folder");
    return false;
  };
  std::erase_if(last.labels, [&](const LabelFact& l) { return !known(l.deviceUuid, "device", l.uuid); });
  std::erase_if(last.sameDevices, [&](const SameDeviceFact& s) {
    return !known(s.a, "device", s.uuid) || !known(s.b, "device", s.uuid);
  });
  std::erase_if(last.continuations, [&](const ContinuationFact& c) {
    return !known(c.deviceUuid, "device", c.uuid) || !known(c.earlierUuid, "device", c.uuid);
  });
  std::erase_if(last.decisions, [&](const DeviceDecisionFact& d) {
    return !known(d.a, "device", d.uuid) || !known(d.b, "device", d.uuid);
  });

  if (!first.Empty()) archive.AddFacts(first);
  out.moved.devices = first.devices.size();
  out.moved.tombstones = first.tombstones.size();
  std::stable_sort(downloads.begin(), downloads.end(),
                   [](const DownloadFact& a, const DownloadFact& b) { return a.takenUtc < b.takenUtc; });
  for (DownloadFact& d : downloads) {
    const fs::path imagePath = In(dir, DownloadImageName(d.uuid));
    std::string why;
    if (!known(d.assignment.deviceUuid, "device", d.uuid)) continue;
    if (!ReadPlainFile(imagePath, kLogFileSize, d.image, why)) {
      out.problems.push_back(Dictionary().Show(Text("%1: pominięty: %2", {Shown(imagePath), Printable(why)})));
      continue;
    }
    try {
      if (archive.AddDownload(d)) {
        ++out.moved.downloads;
        ++out.moved.images;
      }
    } catch (const ArchiveError& e) {
      // An image that is not what its fact says is that file's fault, not the archive's.
      if (e.kind() != ArchiveError::Kind::Damaged) throw;
      out.problems.push_back(Dictionary().Show(Text("%1: pominięty: %2", {Shown(imagePath), e.what()})));
    }
  }
  if (!last.Empty()) archive.AddFacts(last);
  out.moved.labels = last.labels.size();
  out.moved.sameDevices = last.sameDevices.size();
  out.moved.continuations = last.continuations.size();
  out.moved.decisions = last.decisions.size();
  return out;
}

}  // namespace zev::store
