// One fact as a small text file, for a folder that carries a laptop's facts to another
// archive (a shared network folder, where the laptop's program cannot reach the team's
// server). The text is versioned and strict: the first line names the format and its
// version, then one "key value" line per field in a fixed order, each value
// percent-encoded (every byte outside "!".."~", and "%" itself, as %XX), so that a name
// with a line break, a NUL or a terminal's escape travels exactly and a file of any
// other shape is refused as a whole. Such a file is outside input: it is read with the
// same care as a .zev file from anywhere.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "store/facts.h"

namespace zev::store {

struct FactFile {
  enum class Kind { Download, Device, Label, SameDevice, Continuation, Tombstone, Decision, Confirmation };
  Kind kind = Kind::Device;
  DownloadFact download;  // without its image: that travels as the .zev file beside
  DeviceFact device;
  LabelFact label;
  SameDeviceFact sameDevice;
  ContinuationFact continuation;
  TombstoneFact tombstone;
  DeviceDecisionFact decision;
  ConfirmationFact confirmation;
};

// A fact file's size is bounded (a label's name and site are at most a few kB typed).
inline constexpr std::size_t kMaxFactFileSize = 256 * 1024;

std::string WriteFactFile(const FactFile& fact);
// Nothing, and why in `error`, for text that is not exactly what WriteFactFile writes
// for some fact.
std::optional<FactFile> ReadFactFile(std::string_view text, std::string& error);

// The file's name in the folder, made only from the fact's uuid (never from a label):
// "label-UUID.fact"; a download's image beside it is DownloadImageName.
std::string FactFileName(const FactFile& fact);
std::string DownloadImageName(const std::string& downloadUuid);

// Whether `text` is a uuid as the archives make them: 36 characters, lower-case hex in
// groups of 8-4-4-4-12.
bool IsUuidText(std::string_view text);

}  // namespace zev::store
