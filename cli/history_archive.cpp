/*
 * Finds the archive a command works with, opens it, and turns what the user typed into devices and
 * downloads. A location goes from ArchiveLocationFor to OpenArchiveFor, which reports failure in
 * its result instead of throwing; WithOpenedArchive then runs the command's body on the open
 * archive under ReportArchiveFailures, which turns exceptions into a message and an exit code. The
 * Resolve functions print their own error before returning nothing, so their callers only have to
 * stop. The naming functions at the end give devices the text shown to the user.
 */
#include "cli/history_archive.h"

#include "cli/commands.h"
#include "files/safe_save.h"
#include "i18n/printable.h"

namespace zev::cli {

// --archive wins over the user's own archive. With neither, the empty location is what
// OpenArchiveFor reports as nowhere to keep the history.
store::ArchiveLocation ArchiveLocationFor(const ParsedArgs& parsed) {
  if (const auto given = parsed.Value("--archive")) return store::ArchiveLocation::Parse(*given);
  if (const auto own = store::DefaultArchivePath()) return store::ArchiveLocation::File(*own);
  return {};
}

bool IsArchiveFile(const ParsedArgs& parsed, const std::filesystem::path& file) {
  const store::ArchiveLocation location = ArchiveLocationFor(parsed);
  // A location that is not a file can never be the same as one, so its path is not looked at.
  return location.IsFile() && SameFile(location.path(), file);
}

OpenedArchive OpenArchiveFor(const ParsedArgs& parsed, const Dictionary& dictionary) {
  return OpenArchiveFor(ArchiveLocationFor(parsed), dictionary);
}

// The result holds either an open archive or a problem already in the user's language. The exit
// code in failure keeps its default unless the address was refused or the connection failed.
OpenedArchive OpenArchiveFor(const store::ArchiveLocation& location, const Dictionary& dictionary) {
  OpenedArchive opened;
  if (location.IsNowhere()) {
    opened.problem = dictionary.Show(
        Text("nie wiadomo, gdzie trzymać historię: nie ustawiono XDG_DATA_HOME ani HOME (plik historii wskazuje "
             "--archive PLIK)"));
    return opened;
  }
  // Filled in before anything can fail, so messages can name the place even for a location that is
  // not a file; then it holds the location's text.
  opened.path = location.IsFile() ? location.path() : std::filesystem::path(location.text());
  if (const auto& refused = location.refusal()) {
    // A server address refused as written (a password in it): nothing is sent.
    opened.problem = dictionary.Show(*refused);
    opened.failure = kExitUsage;
    return opened;
  }
  try {
    opened.archive = store::OpenArchive(location);
  } catch (const std::exception& e) {
    // An archive's own failure names the file; anything else gets it named here.
    if (const auto* archiveError = dynamic_cast<const store::ArchiveError*>(&e)) {
      if (archiveError->kind() == store::ArchiveError::Kind::Connection) opened.failure = kExitConnection;
      opened.problem = dictionary.Show(ReasonOf(e));
    } else {
      opened.problem =
          dictionary.Show(Text("Nie można otworzyć archiwum %1: %2", {location.Shown(), Printable(e.what())}));
    }
  }
  return opened;
}

// Without a name the default choice is returned untouched. Nothing is returned only for an
// ambiguous name, after the error has been printed.
std::optional<store::DeviceChoice> ChoiceFor(store::TechnicianHistory& archive, const std::optional<std::string>& named,
                                             const Dictionary& dictionary) {
  store::DeviceChoice choice;
  if (!named) return choice;
  const store::DeviceLookup found = archive.FindDevice(*named);
  if (found.Ambiguous()) {
    // Called for its message alone: it looks the same text up again and lists the candidates.
    ResolveDevice(archive, *named, dictionary);
    return std::nullopt;
  }
  if (found) {
    choice.kind = store::DeviceChoice::Kind::Existing;
    choice.device = *found;
  } else {
    // A name the archive does not know asks for a new device here, whereas ResolveDevice treats it
    // as an error.
    choice.kind = store::DeviceChoice::Kind::New;
    choice.name = *named;
  }
  return choice;
}

std::optional<std::int64_t> ResolveDevice(store::TechnicianHistory& archive, const std::string& text,
                                          const Dictionary& dictionary) {
  const store::DeviceLookup found = archive.FindDevice(text);
  if (found) return found.device;
  if (!found.Ambiguous()) {
    PrintError(dictionary.Show(Text("W archiwum nie ma urządzenia %1", {Printable(text)})));
    return std::nullopt;
  }
  // Each candidate as long as it must be among all the archive's devices, so that what
  // is listed can be typed back.
  const store::ShortUuids shortUuids = store::ShortUuids::OfDevices(archive.Devices());
  PrintError(dictionary.Show(
      Text("%1 wskazuje kilka urządzeń; podaj jedno z nich początkiem identyfikatora:", {Printable(text)})));
  for (const store::DeviceSummary& d : found.candidates) {
    // The name gets the same number of identifier digits as the column before it, so both agree
    // when the name itself shows the identifier.
    std::string line = "  " + shortUuids.Of(d.uuid) + "  " + NameOf(d, dictionary, shortUuids.length());
    if (!d.site.empty()) line += "  " + Printable(d.site);
    WriteStderr(line + "\n");
  }
  return std::nullopt;
}

std::optional<store::DownloadSummary> ResolveDownload(store::Archive& archive, const std::string& text,
                                                      const Dictionary& dictionary) {
  store::DownloadLookup found = store::LookUpDownload(archive, text);
  // A member of a local variable is not moved by a plain return; the explicit move avoids copying
  // the summary.
  if (found.download) return std::move(found.download);
  if (!found.Ambiguous()) {
    PrintError(dictionary.Show(Text("W archiwum nie ma odczytu %1", {Printable(text)})));
    return std::nullopt;
  }
  PrintError(dictionary.Show(
      Text("%1 wskazuje kilka odczytów; podaj jeden z nich dłuższym początkiem identyfikatora:", {Printable(text)})));
  // Identifiers are listed whole here, so any longer beginning can be copied from them.
  for (const std::string& uuid : found.candidates) WriteStderr("  " + Printable(uuid) + "\n");
  return std::nullopt;
}

// The short form depends on all downloads in the archive, so each call takes a full inventory. For
// many identifiers, build one ShortUuids and reuse it.
std::string ShortDownloadUuid(store::FactExchange& archive, const std::string& uuid) {
  std::vector<std::string> uuids;
  for (const store::Inventory::Download& d : archive.TakeInventory().downloads) uuids.push_back(d.uuid);
  return store::ShortUuids(uuids).Of(uuid);
}

// What the user named wrongly counts as a usage error (1) and a lost connection as 3; every other
// kind falls to the file error (2).
int ExitCodeFor(const store::ArchiveError& error) {
  switch (error.kind()) {
    case store::ArchiveError::Kind::NotFound:
    case store::ArchiveError::Kind::NameTaken:
      return kExitUsage;
    case store::ArchiveError::Kind::Connection:
      return kExitConnection;
    default:
      return kExitFile;
  }
}

// ArchiveError must be caught first: it is a std::exception too, and the general handler would
// return kExitFile for it whatever its kind.
int ReportArchiveFailures(const Dictionary& dictionary, const std::function<int()>& call,
                          const std::function<Text(const std::exception&)>& otherReason) {
  try {
    return call();
  } catch (const store::ArchiveError& e) {
    PrintError(dictionary.Show(e.reason()));
    return ExitCodeFor(e);
  } catch (const std::exception& e) {
    PrintError(dictionary.Show(otherReason(e)));
    return kExitFile;
  }
}

int WithOpenedArchive(const ParsedArgs& parsed, const Dictionary& dictionary,
                      const std::function<int(store::Archive&)>& body,
                      const std::function<Text(const std::filesystem::path&, const std::exception&)>& otherReason) {
  return WithOpenedArchive(ArchiveLocationFor(parsed), dictionary, body, otherReason);
}

int WithOpenedArchive(const store::ArchiveLocation& location, const Dictionary& dictionary,
                      const std::function<int(store::Archive&)>& body,
                      const std::function<Text(const std::filesystem::path&, const std::exception&)>& otherReason) {
  // The archive lives in this local, so body must not keep the reference it is given after it
  // returns.
  const OpenedArchive opened = OpenArchiveFor(location, dictionary);
  if (!opened.archive) {
    PrintError(opened.problem);
    return opened.failure;
  }
  return ReportArchiveFailures(
      dictionary, [&] { return body(*opened.archive); },
      [&](const std::exception& e) { return otherReason(opened.path, e); });
}

// True means the message has been printed and the caller should stop. The error_code overload
// keeps a path that cannot be checked from throwing.
bool ReportedMissingHistory(const std::filesystem::path& path, const Dictionary& dictionary) {
  std::error_code error;
  if (std::filesystem::exists(path, error)) return false;
  PrintError(dictionary.Show(Text("Nie ma historii %1: nie zapisano w niej jeszcze żadnego odczytu", {Printable(path.string())})));
  return true;
}

// An archive's own reason is a message the dictionary can translate; the text of another exception
// is passed on as it stands.
Text ReasonOf(const std::exception& error) {
  if (const auto* archiveError = dynamic_cast<const store::ArchiveError*>(&error)) return archiveError->reason();
  return Text::Verbatim(error.what());
}

std::string NameOf(const store::DeviceSummary& device, const Dictionary& dictionary, std::size_t uuidDigits) {
  return Printable(dictionary.Show(store::DeviceDisplayName(device, uuidDigits)));
}

// The digits are counted over all the archive's devices, so the name stays distinct among them.
// Each call reads the device list again.
std::string NameIn(store::TechnicianHistory& archive, std::int64_t device, const Dictionary& dictionary) {
  const std::vector<store::DeviceSummary> devices = archive.Devices();
  const std::size_t digits = store::ShortUuids::OfDevices(devices).length();
  for (const store::DeviceSummary& d : devices) {
    if (d.id == device) return NameOf(d, dictionary, digits);
  }
  // A device absent from the list is fetched by its id, still with the digits worked out from the
  // list.
  return NameOf(archive.Device(device), dictionary, digits);
}

// Names a device from an id and label already at hand, without reading an archive; the other
// fields of the summary keep their defaults.
std::string NameOf(std::int64_t device, const std::string& label, const Dictionary& dictionary) {
  store::DeviceSummary summary;
  summary.id = device;
  summary.name = label;
  return NameOf(summary, dictionary);
}

}  // namespace zev::cli
