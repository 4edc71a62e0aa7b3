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
#include "store/archive_common.h"
#include "store/fact_checks.h"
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

FolderExchange ExportFacts(FactExchange& archive, const fs::path& dir) {
  RequireFolder(dir);
  FolderExchange out;
  const std::set<std::string> present = Entries(dir);
  const Inventory inventory = archive.TakeInventory();
  // A link planted under a fact's name is nobody's fact: refused, never followed or
  // replaced (an importer refuses it too, and takes the other facts).
  const auto planted = [&](const std::string& name) {
    if (!present.contains(name) || !IsLink(In(dir, name))) return false;
    out.problems.push_back({Shown(In(dir, name)), Text("pod nazwą faktu stoi dowiązanie symboliczne")});
    return true;
  };
  // A new file only: a name that exists is another laptop's same fact.
  const auto put = [&](const std::string& name, const std::string& bytes) {
    if (present.contains(name)) return false;
    bool exists = false;
    const Text problem = WriteNewFileAtomically(In(dir, name), bytes, &exists);
    if (!problem.empty() && !exists) out.problems.push_back({"", problem});
    return problem.empty();
  };
  const auto putFact = [&](const FactFile& f) {
    const std::string name = FactFileName(f);
    return !planted(name) && put(name, WriteFactFile(f));
  };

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
    const std::string imageName = DownloadImageName(d.uuid);
    const bool factThere = present.contains(FactFileName(f));
    const bool imageThere = present.contains(imageName);
    // A fact file whose image is missing (an export that ran out of space, a file
    // removed) is repaired by writing the image; one with both is done.
    if (factThere && imageThere) continue;
    if (planted(imageName) || planted(FactFileName(f))) continue;
    f.download = archive.ReadDownload(d.uuid, true);
    std::string image = std::move(f.download.image);
    f.download.image.clear();
    if (!imageThere) {
      // Without its image a fact file would name bytes nobody can read: it is written
      // only once the image is there.
      if (!put(imageName, image)) continue;
      ++out.moved.images;
    }
    if (!factThere && putFact(f)) ++out.moved.downloads;
  }
  // Each small fact as a file of its kind, counted where the folder lacked it.
  const auto putAll = [&](const auto& facts, FactFile::Kind kind, auto field, std::size_t& moved) {
    for (const auto& fact : facts) {
      FactFile f;
      f.kind = kind;
      f.*field = fact;
      if (putFact(f)) ++moved;
    }
  };
  putAll(inventory.labels, FactFile::Kind::Label, &FactFile::label, out.moved.labels);
  putAll(inventory.sameDevices, FactFile::Kind::SameDevice, &FactFile::sameDevice, out.moved.sameDevices);
  putAll(inventory.continuations, FactFile::Kind::Continuation, &FactFile::continuation, out.moved.continuations);
  putAll(inventory.tombstones, FactFile::Kind::Tombstone, &FactFile::tombstone, out.moved.tombstones);
  putAll(inventory.decisions, FactFile::Kind::Decision, &FactFile::decision, out.moved.decisions);
  // A confirmation is a person's decision too, and counted with them.
  putAll(inventory.confirmations, FactFile::Kind::Confirmation, &FactFile::confirmation, out.moved.decisions);
  return out;
}

FolderExchange ImportFacts(FactExchange& archive, const fs::path& dir) {
  RequireFolder(dir);
  FolderExchange out;
  const Inventory inventory = archive.TakeInventory();
  const HeldFacts held(inventory);
  const std::string source = Shown(dir);
  // A fact refused for what it is (not for how its file is): named, and kept aside with
  // the folder it came from.
  const auto refuse = [&](const fs::path& path, const std::string& kind, const std::string& uuid, const Text& why,
                          const std::string& content) {
    out.problems.push_back({Shown(path), why});
    KeepAside(archive, QuarantinedFact{kind, uuid, source, common::NowUtc(), EnglishReason(why), content});
  };
  // Whether `arriving` is one the archive lacks; one it holds with other content is refused.
  const auto fresh = [&](const fs::path& path, const char* kind, const auto& map, const std::string& uuid,
                         const auto& arriving) {
    const auto at = map.find(uuid);
    if (at == map.end()) return true;
    if (const auto why = Collision(at->second, arriving)) refuse(path, kind, uuid, *why, ContentOf(arriving));
    return false;
  };
  // A person's decisions are kept once by their uuid.
  std::set<std::string> haveDecisions;
  for (const auto& d : inventory.decisions) haveDecisions.insert(d.uuid);
  for (const auto& c : inventory.confirmations) haveDecisions.insert(c.uuid);

  FactBatch first, last;
  std::vector<DownloadFact> downloads;
  std::vector<std::pair<fs::path, TombstoneFact>> tombstones;
  std::map<std::string, std::string> folderShas;  // download uuid → its image's SHA-256, as the folder says
  for (const std::string& name : Entries(dir)) {
    if (!name.ends_with(".fact")) continue;
    const fs::path path = In(dir, name);
    const auto skip = [&](const std::string& why) {
      out.problems.push_back({Shown(path), Text::Verbatim(Printable(why))});
    };
    std::string text, why;
    if (!ReadPlainFile(path, kMaxFactFileSize, text, why)) {
      skip(why);
      continue;
    }
    const auto fact = ReadFactFile(text, why);
    if (!fact) {
      skip(why);
      continue;
    }
    // A file must carry the fact its name says: no file stands in for another's.
    if (FactFileName(*fact) != name) {
      skip("its name is not its fact's");
      continue;
    }
    switch (fact->kind) {
      case FactFile::Kind::Device:
        if (fresh(path, "device", held.devices, fact->device.uuid, fact->device)) first.devices.push_back(fact->device);
        break;
      case FactFile::Kind::Tombstone:
        if (fresh(path, "tombstone", held.tombstones, fact->tombstone.downloadUuid, fact->tombstone)) {
          tombstones.emplace_back(path, fact->tombstone);
        }
        break;
      case FactFile::Kind::Download: {
        const DownloadFact& d = fact->download;
        folderShas[d.uuid] = d.sha256;
        if (held.tombstones.contains(d.uuid)) break;
        const Inventory::Download entry{d.uuid, d.sha256, d.assignment.deviceUuid, d.takenUtc};
        if (fresh(path, "download", held.downloads, d.uuid, entry)) downloads.push_back(d);
        break;
      }
      case FactFile::Kind::Label: {
        const LabelFact& l = fact->label;
        if (const auto bad = LabelProblem(l)) {
          refuse(path, "label", l.uuid, *bad, ContentOf(l));
          break;
        }
        // A label kept without its server number takes the number the folder brings.
        if (const auto at = held.labels.find(l.uuid); at != held.labels.end()) {
          if (const auto differs = Collision(at->second, l)) {
            refuse(path, "label", l.uuid, *differs, ContentOf(l));
          } else if (!at->second.serverSeq && l.serverSeq) {
            last.labels.push_back(l);
          }
          break;
        }
        last.labels.push_back(l);
        break;
      }
      case FactFile::Kind::SameDevice:
        if (fresh(path, "same-device", held.sameDevices, fact->sameDevice.uuid, fact->sameDevice)) {
          last.sameDevices.push_back(fact->sameDevice);
        }
        break;
      case FactFile::Kind::Continuation:
        if (fresh(path, "continuation", held.continuations, fact->continuation.uuid, fact->continuation)) {
          last.continuations.push_back(fact->continuation);
        }
        break;
      case FactFile::Kind::Decision:
        if (!haveDecisions.contains(fact->decision.uuid)) last.decisions.push_back(fact->decision);
        break;
      case FactFile::Kind::Confirmation:
        // It may name a download neither here nor in the folder yet: it decides once that arrives.
        if (!haveDecisions.contains(fact->confirmation.uuid)) last.confirmations.push_back(fact->confirmation);
        break;
    }
  }
  // A tombstone must name the download it forgets by that download's image: as the
  // archive holds it, or else as the folder's own fact of it says.
  for (const auto& [path, t] : tombstones) {
    const std::string* sha = held.ShaOf(t.downloadUuid);
    if (sha == nullptr) {
      const auto at = folderShas.find(t.downloadUuid);
      if (at != folderShas.end()) sha = &at->second;
    }
    if (const auto why = TombstoneProblem(t, sha)) {
      refuse(path, "tombstone", t.downloadUuid, *why, ContentOf(t));
      continue;
    }
    first.tombstones.push_back(t);
  }
  std::set<std::string> haveDevices;
  for (const auto& d : inventory.devices) haveDevices.insert(d.uuid);
  // A fact naming a device neither the archive nor the folder has is refused, not the whole import.
  std::set<std::string> devices = haveDevices;
  for (const auto& d : first.devices) devices.insert(d.uuid);
  const auto known = [&](const std::string& uuid, const std::string& fact) {
    if (devices.contains(uuid)) return true;
    out.problems.push_back({Printable(fact), Text("urządzenia %1 nie ma w tym archiwum ani w folderze", {Printable(uuid)})});
    return false;
  };
  std::erase_if(last.labels, [&](const LabelFact& l) { return !known(l.deviceUuid, l.uuid); });
  std::erase_if(last.sameDevices, [&](const SameDeviceFact& s) {
    return !known(s.a, s.uuid) || !known(s.b, s.uuid);
  });
  std::erase_if(last.continuations, [&](const ContinuationFact& c) {
    return !known(c.deviceUuid, c.uuid) || !known(c.earlierUuid, c.uuid);
  });
  std::erase_if(last.decisions, [&](const DeviceDecisionFact& d) {
    return !known(d.a, d.uuid) || !known(d.b, d.uuid);
  });

  if (!first.Empty()) archive.AddFacts(first);
  out.moved.devices = first.devices.size();
  out.moved.tombstones = first.tombstones.size();
  std::stable_sort(downloads.begin(), downloads.end(),
                   [](const DownloadFact& a, const DownloadFact& b) { return a.takenUtc < b.takenUtc; });
  for (DownloadFact& d : downloads) {
    const fs::path imagePath = In(dir, DownloadImageName(d.uuid));
    std::string why;
    if (!known(d.assignment.deviceUuid, d.uuid)) continue;
    if (!ReadPlainFile(imagePath, kLogFileSize, d.image, why)) {
      out.problems.push_back({Shown(imagePath), Text::Verbatim(Printable(why))});
      continue;
    }
    d.source = source;
    try {
      if (archive.AddDownload(d)) {
        ++out.moved.downloads;
        ++out.moved.images;
        // Filed by the rule elsewhere, and this archive's rule says otherwise: kept aside.
        if (!d.assignment.flagged && archive.FiledFlagged(d.uuid)) {
          out.problems.push_back({Shown(In(dir, "download-" + d.uuid + ".fact")),
                                  Text("Odczyt %1 jest przypisany do urządzenia %2, któremu przeczy: odłożony na bok, "
                                       "poza historią urządzenia",
                                       {d.uuid, d.assignment.deviceUuid})});
        }
      }
    } catch (const ArchiveError& e) {
      // An image that is not what its fact says is that file's fault, not the archive's.
      if (e.kind() != ArchiveError::Kind::Damaged) throw;
      refuse(imagePath, "download", d.uuid, e.reason(), ContentOf(d));
    }
  }
  if (!last.Empty()) archive.AddFacts(last);
  out.moved.labels = last.labels.size();
  out.moved.sameDevices = last.sameDevices.size();
  out.moved.continuations = last.continuations.size();
  out.moved.decisions = last.decisions.size() + last.confirmations.size();
  return out;
}

}  // namespace zev::store
