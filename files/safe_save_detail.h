// What the two halves of the safe save share: the common part (safe_save.cpp) runs the
// checks and the save each system does its own way (safe_save_posix.cpp,
// safe_save_win32.cpp).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "i18n/dictionary.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#endif

namespace zev::safe_save_detail {

// The messages both systems give; %1 is always the name the user gave.
inline constexpr std::string_view kEmptyName = "Nie można zapisać pliku: pusta nazwa pliku.";
inline constexpr std::string_view kCannotWrite = "Nie można zapisać pliku %1: %2.";
inline constexpr std::string_view kCannotCreate = "Nie można utworzyć pliku %1: %2.";
inline constexpr std::string_view kCannotReplace = "Nie można zastąpić pliku %1: %2.";
inline constexpr std::string_view kIsFolder = "Nie można zapisać pliku %1: to jest folder.";
inline constexpr std::string_view kNotRegular = "Nie można zapisać pliku %1: to nie jest zwykły plik.";
inline constexpr std::string_view kMissingFolder = "Nie można zapisać pliku %1: folder %2 nie istnieje.";
inline constexpr std::string_view kNoWritePermission = "Nie można zapisać pliku %1: brak prawa zapisu do tego pliku.";
// %2 the folder, %3 the system's reason.
inline constexpr std::string_view kNoTemporary =
    "Nie można zapisać pliku %1: w folderze %2 nie można utworzyć pliku tymczasowego, a bez niego zapis nie "
    "byłby bezpieczny (%3).";
inline constexpr std::string_view kAlreadyExists = "Nie można utworzyć pliku %1: plik już istnieje.";

// Whether the save may put its bytes over an existing file.
enum class Existing { kReplace, kRefuse };

// Linux's own limit on links followed while opening a name.
inline constexpr int kMaxLinkHops = 40;

// Attempts at a free temporary name before giving up; a clash is already unlikely.
inline constexpr int kTemporaryAttempts = 100;

inline std::filesystem::path FolderOf(const std::filesystem::path& file) {
  return file.has_parent_path() ? file.parent_path() : std::filesystem::path(".");
}

// ".zev-" and six letters or digits. A fixed length keeps the temporary name short
// whatever the target's name is; lower case only, as Windows ignores case in names.
std::string TemporaryName();

// What the checks learnt about a target, for the save that follows them.
struct Target {
  std::filesystem::path resolved;  // symbolic links followed: where the bytes go
  std::filesystem::path folder;    // the folder of `resolved`, where the temporary file goes
  bool exists = false;
  // What a replacement keeps of the existing file.
#ifdef _WIN32
  DWORD attributes = 0;
#else
  struct stat file {};
#endif
};

// Each system's half.

// This process's number, so that two programs saving into one folder pick apart names.
std::uint64_t ProcessNumber();

// Everything that can be known before writing: fills `target`, or returns the reason
// the save is refused.
Text Inspect(const std::filesystem::path& path, Existing existing, Target& target, bool* alreadyExists);

// Writes the temporary file and puts it in place of the target Inspect accepted.
Text Save(const std::filesystem::path& path, const Target& target, std::string_view bytes, Existing existing,
          bool* alreadyExists);

#ifndef _WIN32
// The calls on which it depends whether the bytes are on the disk under the name: the
// flush of the file and of its folder, and the rename that puts the file in place. A
// save is given them rather than calling the system directly, so that a test can make
// each one fail and see the save say so; nothing about them is kept between saves.
struct FileOperations {
  std::function<int(int fd)> sync;
  std::function<int(const char* from, const char* to)> rename;
};

// fsync and rename.
FileOperations SystemFileOperations();

// WriteFileAtomically with the calls `operations` gives.
Text WriteFileAtomicallyWith(const std::filesystem::path& path, std::string_view bytes,
                             const FileOperations& operations);
#endif

}  // namespace zev::safe_save_detail
