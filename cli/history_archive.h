// The history archive as the zevlog commands reach it: which file (--archive PATH or
// the user's own), opening it, and what its failures mean for the exit code.
#pragma once

#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "cli/cli_common.h"
#include "i18n/dictionary.h"
#include "store/archive.h"
#include "store/archive_location.h"

namespace zev::cli {

// The "--archive PATH" option every command that touches the history takes.
inline constexpr OptionSpec kArchiveOption{"--archive", true};

struct OpenedArchive {
  std::unique_ptr<store::Archive> archive;  // null when it could not be opened
  std::filesystem::path path;
  std::string problem;  // why it could not be opened, in the dictionary's language
  // The exit code for that: 2 for a file, 3 for a server that is down or refuses the
  // login, 1 for a server address that is refused as written (a password in it).
  int failure = 2;
};

// Where the history is: --archive as typed (a file or a server's address), else the
// user's own archive file; Nowhere when neither says where.
store::ArchiveLocation ArchiveLocationFor(const ParsedArgs& parsed);

// Whether `file` is the history's own file, so that writing it would destroy the
// history; never when the history is on a server, whatever a file's name there is.
bool IsArchiveFile(const ParsedArgs& parsed, const std::filesystem::path& file);

// Opens the archive the options name (or `location`, read from them). Never throws.
OpenedArchive OpenArchiveFor(const ParsedArgs& parsed, const Dictionary& dictionary);
OpenedArchive OpenArchiveFor(const store::ArchiveLocation& location, const Dictionary& dictionary);

// Runs `call` (archive calls); what it throws ends the command with a message: an
// archive's failure with its reason and ExitCodeFor's code, anything else with
// `otherReason` of it and 2.
int ReportArchiveFailures(const Dictionary& dictionary, const std::function<int()>& call,
                          const std::function<Text(const std::exception&)>& otherReason);

// Opens the archive the options name and runs `body` on it through ReportArchiveFailures
// (`otherReason` is given the archive's path too); one that cannot be opened ends the
// command with its problem and OpenedArchive::failure.
int WithOpenedArchive(const ParsedArgs& parsed, const Dictionary& dictionary,
                      const std::function<int(store::Archive&)>& body,
                      const std::function<Text(const std::filesystem::path&, const std::exception&)>& otherReason);
int WithOpenedArchive(const store::ArchiveLocation& location, const Dictionary& dictionary,
                      const std::function<int(store::Archive&)>& body,
                      const std::function<Text(const std::filesystem::path&, const std::exception&)>& otherReason);

// Says that the history file `path` is not there, when it is not (a command that only
// reads a history must not make an empty one); whether it said so.
bool ReportedMissingHistory(const std::filesystem::path& path, const Dictionary& dictionary);

// Where `--device NAME` files a download: under the device that name, uuid prefix or id
// names, or a new device of that name when none has it; without the option, where its
// records say. Nothing (and the candidates said) when NAME fits several devices.
std::optional<store::DeviceChoice> ChoiceFor(store::TechnicianHistory& archive, const std::optional<std::string>& named,
                                             const Dictionary& dictionary);

// DEVICE as typed (store::TechnicianHistory::FindDevice); says why when it names no device, or
// several (then listing them, each by its short uuid, name and site, so that the
// person can give one of them).
std::optional<std::int64_t> ResolveDevice(store::TechnicianHistory& archive, const std::string& text,
                                          const Dictionary& dictionary);
// DOWNLOAD as typed: a row id, a uuid or a prefix of one; says why when it names none,
// or several.
std::optional<store::DownloadSummary> ResolveDownload(store::Archive& archive, const std::string& text,
                                                      const Dictionary& dictionary);
// The short form of a download's uuid among every download the archive holds.
std::string ShortDownloadUuid(store::FactExchange& archive, const std::string& uuid);

// The exit code of a history command that met `error`: the archive could not be read or
// written (2), or what was asked for is not there or not allowed (1).
int ExitCodeFor(const store::ArchiveError& error);

// The reason, as a person reads it, of anything an archive call may throw.
Text ReasonOf(const std::exception& error);

// A device's name as a person reads it: the label, or the unnamed device's text
// ("Urządzenie bez nazwy 3f2a9c", `uuidDigits` of its uuid), with anything a
// technician typed made printable.
std::string NameOf(const store::DeviceSummary& device, const Dictionary& dictionary,
                   std::size_t uuidDigits = store::kShortUuidMinDigits);
// The same, for a device shown alone: its short uuid as long as the archive's devices need.
std::string NameIn(store::TechnicianHistory& archive, std::int64_t device, const Dictionary& dictionary);
std::string NameOf(std::int64_t device, const std::string& label, const Dictionary& dictionary);

}  // namespace zev::cli
