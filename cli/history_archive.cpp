#include "cli/history_archive.h"

#include "cli/commands.h"
#include "i18n/printable.h"

namespace zev::cli {

std::optional<std::filesystem::path> ArchivePathFor(const ParsedArgs& parsed) {
  if (const auto given = parsed.Value("--archive")) return std::filesystem::path(*given);
  return store::DefaultArchivePath();
}

OpenedArchive OpenArchiveFor(const ParsedArgs& parsed, const Dictionary& dictionary) {
  OpenedArchive opened;
  const auto path = ArchivePathFor(parsed);
  if (!path || path->empty()) {
    opened.problem = dictionary.Show(
        Text("nie wiadomo, gdzie trzymać historię: nie ustawiono XDG_DATA_HOME ani HOME (plik historii wskazuje "
             "--archive PLIK)"));
    return opened;
  }
  opened.path = *path;
  const std::string location = path->string();
  const bool server = store::IsServerTarget(location);
  if (server) {
    if (const auto refused = store::ServerAddressProblem(location)) {
      opened.problem = dictionary.Show(*refused);
      opened.failure = kExitUsage;
      return opened;
    }
  }
  try {
    opened.archive = server ? store::OpenPostgresArchive(location) : store::OpenSqliteArchive(*path);
  } catch (const std::exception& e) {
    // An archive's own failure names the file; anything else gets it named here.
    if (const auto* archiveError = dynamic_cast<const store::ArchiveError*>(&e)) {
      if (archiveError->kind() == store::ArchiveError::Kind::Connection) opened.failure = kExitConnection;
      opened.problem = dictionary.Show(ReasonOf(e));
    } else {
      opened.problem =
          dictionary.Show(Text("Nie można otworzyć archiwum %1: %2", {Printable(path->string()), Printable(e.what())}));
    }
  }
  return opened;
}

store::DeviceChoice ChoiceFor(store::Archive& archive, const std::optional<std::string>& named) {
  store::DeviceChoice choice;
  if (!named) return choice;
  if (const auto device = archive.FindDevice(*named)) {
    choice.kind = store::DeviceChoice::Kind::Existing;
    choice.device = *device;
  } else {
    choice.kind = store::DeviceChoice::Kind::New;
    choice.name = *named;
  }
  return choice;
}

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
  const OpenedArchive opened = OpenArchiveFor(parsed, dictionary);
  if (!opened.archive) {
    PrintError(opened.problem);
    return opened.failure;
  }
  return ReportArchiveFailures(
      dictionary, [&] { return body(*opened.archive); },
      [&](const std::exception& e) { return otherReason(opened.path, e); });
}

bool ReportedMissingHistory(const std::filesystem::path& path, const Dictionary& dictionary) {
  std::error_code error;
  if (std::filesystem::exists(path, error)) return false;
  PrintError(dictionary.Show(Text("Nie ma historii %1: nie zapisano w niej jeszcze żadnego odczytu", {Printable(path.string())})));
  return true;
}

Text ReasonOf(const std::exception& error) {
  if (const auto* archiveError = dynamic_cast<const store::ArchiveError*>(&error)) return archiveError->reason();
  return Text::Verbatim(error.what());
}

std::string NameOf(const store::DeviceSummary& device, const Dictionary& dictionary) {
  return Printable(dictionary.Show(store::DeviceDisplayName(device)));
}

std::string NameOf(std::int64_t device, const std::string& label, const Dictionary& dictionary) {
  store::DeviceSummary summary;
  summary.id = device;
  summary.name = label;
  return NameOf(summary, dictionary);
}

}  // namespace zev::cli
