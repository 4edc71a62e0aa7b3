#include "files/log_file.h"

#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <system_error>
#include <vector>

#include "i18n/dictionary.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace zev {
namespace {

std::string Shown(const std::filesystem::path& path) {
  const std::u8string u8 = path.u8string();
  return std::string(u8.begin(), u8.end());
}

// The program's own messages follow the interface language: English once the
// built-in English table is loaded, Polish otherwise.
std::string Msg(std::string_view polish, std::string_view english) {
  return std::string(EnglishLoaded() ? english : polish);
}

// "bajt", "bajty" or "bajtów" as Polish counts them.
std::string_view PolishBytes(std::uintmax_t n) {
  if (n == 1) return "bajt";
  const auto last = n % 10, lastTwo = n % 100;
  if (last >= 2 && last <= 4 && !(lastTwo >= 12 && lastTwo <= 14)) return "bajty";
  return "bajtów";
}

std::string CannotOpen(const std::filesystem::path& path, const std::string& reason) {
  return Msg("Nie można otworzyć pliku ", "Cannot open ") + Shown(path) + ": " + reason + ".";
}

std::string CannotCreate(const std::filesystem::path& path, const std::string& reason) {
  return Msg("Nie można utworzyć pliku ", "Cannot create ") + Shown(path) + ": " + reason + ".";
}

std::string CannotWrite(const std::filesystem::path& path, const std::string& reason) {
  return Msg("Nie można zapisać pliku ", "Cannot write ") + Shown(path) + ": " + reason + ".";
}

std::string CannotReplace(const std::filesystem::path& path, const std::string& reason) {
  return Msg("Nie można zastąpić pliku ", "Cannot replace ") + Shown(path) + ": " + reason + ".";
}

#ifdef _WIN32

std::string SystemReason(DWORD code) {
  wchar_t* text = nullptr;
  const DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
      code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::wstring wide = n > 0 && text != nullptr ? std::wstring(text, n) : std::wstring();
  if (text != nullptr) LocalFree(text);
  while (!wide.empty() && (wide.back() == L'\r' || wide.back() == L'\n' || wide.back() == L'.')) wide.pop_back();
  if (wide.empty()) return "error " + std::to_string(code);
  const int size = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0,
                                       nullptr, nullptr);
  std::string out(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), out.data(), size, nullptr, nullptr);
  return out;
}

std::string WriteReplacing(const std::filesystem::path& path, std::string_view bytes) {
  // A fresh name next to the target, so the final move stays on one volume.
  const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
  std::filesystem::path temp;
  HANDLE h = INVALID_HANDLE_VALUE;
  for (int attempt = 0; attempt < 16 && h == INVALID_HANDLE_VALUE; ++attempt) {
    temp = path;
    temp += L".tmp" + std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(stamp + attempt);
    h = CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS) break;
  }
  if (h == INVALID_HANDLE_VALUE) return CannotCreate(path, SystemReason(GetLastError()));
  auto fail = [&](const std::string& message) {
    CloseHandle(h);
    DeleteFileW(temp.c_str());
    return message;
  };
  std::size_t done = 0;
  while (done < bytes.size()) {
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 20));
    DWORD written = 0;
    if (!WriteFile(h, bytes.data() + done, chunk, &written, nullptr)) {
      return fail(CannotWrite(path, SystemReason(GetLastError())));
    }
    if (written == 0) return fail(CannotWrite(path, SystemReason(ERROR_DISK_FULL)));
    done += written;
  }
  if (!FlushFileBuffers(h)) return fail(CannotWrite(path, SystemReason(GetLastError())));
  if (!CloseHandle(h)) {
    const DWORD code = GetLastError();
    DeleteFileW(temp.c_str());
    return CannotWrite(path, SystemReason(code));
  }
  if (!MoveFileExW(temp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    const DWORD code = GetLastError();
    DeleteFileW(temp.c_str());
    return CannotReplace(path, SystemReason(code));
  }
  return {};
}

#else

std::string SystemReason(int code) { return std::generic_category().message(code); }

std::string WriteReplacing(const std::filesystem::path& path, std::string_view bytes) {
  const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
  // A hidden name beside the target, so the rename stays within one file system.
  std::string hidden(1, '.');
  hidden.append(path.filename().string()).append(".XXXXXX");
  const std::string pattern = (folder / hidden).string();
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  const int fd = mkstemp(name.data());
  if (fd < 0) return CannotCreate(path, SystemReason(errno));
  const std::string temp(name.data());
  auto fail = [&](int code, std::string (*message)(const std::filesystem::path&, const std::string&)) {
    close(fd);
    unlink(temp.c_str());
    return message(path, SystemReason(code));
  };

  // mkstemp makes the file private; give the new file what a plain create would, or
  // the replaced file's own permissions.
  struct stat old {};
  mode_t mode;
  if (stat(path.c_str(), &old) == 0) {
    mode = old.st_mode & 07777;
  } else {
    const mode_t mask = umask(0);
    umask(mask);
    mode = 0666 & ~mask;
  }
  if (fchmod(fd, mode) != 0) return fail(errno, CannotCreate);

  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno, CannotWrite);
    }
    if (n == 0) return fail(ENOSPC, CannotWrite);
    done += static_cast<std::size_t>(n);
  }
  if (fsync(fd) != 0) return fail(errno, CannotWrite);
  if (close(fd) != 0) {
    const int code = errno;
    unlink(temp.c_str());
    return CannotWrite(path, SystemReason(code));
  }
  if (rename(temp.c_str(), path.c_str()) != 0) {
    const int code = errno;
    unlink(temp.c_str());
    return CannotReplace(path, SystemReason(code));
  }
  // The rename itself reaches the disk with the folder; a failure here loses nothing
  // that is already written, so it is not reported.
  const int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY);
  if (dir >= 0) {
    fsync(dir);
    close(dir);
  }
  return {};
}

#endif

}  // namespace

std::string ReadLogFile(const std::filesystem::path& path, LogImage& image) {
  std::error_code ec;
  const auto status = std::filesystem::status(path, ec);
  if (status.type() == std::filesystem::file_type::not_found) {
    return CannotOpen(path, std::generic_category().message(ENOENT));
  }
  if (ec) return CannotOpen(path, ec.message());
  if (!std::filesystem::is_regular_file(status)) {
    return CannotOpen(path, Msg("to nie jest zwykły plik", "not a regular file"));
  }
  const std::uintmax_t size = std::filesystem::file_size(path, ec);
  if (ec) return CannotOpen(path, ec.message());
  auto wrongSize = [&](std::uintmax_t n) {
    return EnglishLoaded()
               ? Shown(path) + " is not a log file: it has " + std::to_string(n) + (n == 1 ? " byte" : " bytes") +
                     " instead of " + std::to_string(kLogFileSize) + "."
               : "Plik " + Shown(path) + " nie jest plikiem dziennika: ma " + std::to_string(n) + " " +
                     std::string(PolishBytes(n)) + ", a powinien mieć " + std::to_string(kLogFileSize) + ".";
  };
  if (size != kLogFileSize) return wrongSize(size);

  std::ifstream in(path, std::ios::binary);
  if (!in) return CannotOpen(path, std::generic_category().message(errno));
  // One byte more than a log holds shows a file that grew since its size was taken.
  std::vector<std::uint8_t> bytes(kLogFileSize + 1);
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (in.bad()) return CannotOpen(path, Msg("błąd odczytu", "read error"));
  const auto got = static_cast<std::size_t>(in.gcount());
  if (got != kLogFileSize) return wrongSize(got);

  // Past the size check decoding cannot fail, so the image is only touched now.
  DecodeImage(std::span<const std::uint8_t, kLogFileSize>(bytes.data(), kLogFileSize), image);
  return {};
}

std::string WriteFileAtomically(const std::filesystem::path& path, std::string_view bytes) {
  if (path.empty()) return CannotCreate(path, Msg("pusta nazwa pliku", "empty file name"));
  return WriteReplacing(path, bytes);
}

std::string WriteLogFile(const std::filesystem::path& path, const LogImage& image) {
  std::string bytes(kLogFileSize, '\0');
  EncodeImage(image, std::span<std::uint8_t, kLogFileSize>(reinterpret_cast<std::uint8_t*>(bytes.data()), kLogFileSize));
  return WriteFileAtomically(path, bytes);
}

std::string StripChar(std::string_view text, char c) {
  std::string out;
  out.reserve(text.size());
  for (const char ch : text) {
    if (ch != c) out.push_back(ch);
  }
  return out;
}

std::string DefaultBaseName(const std::tm& now, const DateTimeFormat& format) {
  std::array<char, 128> date{}, time{};
  const std::size_t d = std::strftime(date.data(), date.size(), format.shortDate.c_str(), &now);
  const std::size_t t = std::strftime(time.data(), time.size(), format.longTime.c_str(), &now);
  return "ZEV" + StripChar(std::string_view(date.data(), d), format.dateSeparator) + "_" +
         StripChar(std::string_view(time.data(), t), format.timeSeparator);
}

#ifdef _WIN32

namespace {
std::string Narrow(const std::wstring& wide) {
  const int size =
      WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
  if (size > 0) {
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), out.data(), size, nullptr, nullptr);
  }
  return out;
}

std::wstring StripWide(std::wstring text, const std::wstring& separator) {
  if (separator.empty()) return text;
  std::wstring out;
  for (const wchar_t c : text) {
    if (c != separator[0]) out.push_back(c);
  }
  return out;
}
}  // namespace

// The user's own short date and long time formats and separators, as the system keeps them.
std::string DefaultBaseName() {
  SYSTEMTIME st;
  GetLocalTime(&st);
  wchar_t date[128] = {}, time[128] = {}, dateSep[8] = {}, timeSep[8] = {};
  const int d = GetDateFormatW(LOCALE_USER_DEFAULT, DATE_SHORTDATE, &st, nullptr, date, 128);
  const int t = GetTimeFormatW(LOCALE_USER_DEFAULT, 0, &st, nullptr, time, 128);
  GetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_SDATE, dateSep, 8);
  GetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_STIME, timeSep, 8);
  const std::wstring dateText(date, d > 0 ? static_cast<std::size_t>(d - 1) : 0);
  const std::wstring timeText(time, t > 0 ? static_cast<std::size_t>(t - 1) : 0);
  return "ZEV" + Narrow(StripWide(dateText, dateSep)) + "_" + Narrow(StripWide(timeText, timeSep));
}

#else

// POSIX keeps the ISO formats whatever LC_TIME says: the proposed names then sort by
// date and time, and no installed locale data is needed.
std::string DefaultBaseName() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return DefaultBaseName(local);
}

#endif

std::string WithExtension(std::string_view name, std::string_view extension) {
  if (name.find(extension) != std::string_view::npos) return std::string(name);
  return std::string(name) + std::string(extension);
}

}  // namespace zev
