#include "files/log_file.h"

#include <array>
#include <cerrno>
#include <fstream>
#include <system_error>
#include <vector>

#include "files/file_messages.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace zev {
namespace {

using files_detail::Message;
using files_detail::Shown;

Text CannotOpen(const std::filesystem::path& path, const std::string& reason) {
  return Message("Nie można otworzyć pliku %1: %2.", {Shown(path), reason});
}

// A file of another size than a log's. The Polish key is chosen by how Polish counts
// bytes (bajt, bajty, bajtów), and each key has its own translation, so a language
// with other plural forms still words every count right.
Text WrongSize(const std::filesystem::path& path, std::uintmax_t n) {
  const auto last = n % 10, lastTwo = n % 100;
  const std::string_view key =
      n == 1 ? "Plik %1 nie jest plikiem dziennika: ma %2 bajt, a powinien mieć %3."
      : last >= 2 && last <= 4 && !(lastTwo >= 12 && lastTwo <= 14)
          ? "Plik %1 nie jest plikiem dziennika: ma %2 bajty, a powinien mieć %3."
          : "Plik %1 nie jest plikiem dziennika: ma %2 bajtów, a powinien mieć %3.";
  return Message(key, {Shown(path), std::to_string(n), std::to_string(kLogFileSize)});
}

// Windows opens a device for a name such as COM5.zev, whatever the folder holds.
bool IsDeviceName(const std::filesystem::path& path) {
#ifdef _WIN32
  return IsWindowsDeviceName(Shown(path.filename()));
#else
  (void)path;
  return false;
#endif
}

}  // namespace

Text ReadLogFile(const std::filesystem::path& path, LogImage& image) {
  if (IsDeviceName(path)) return Message("Nie można otworzyć pliku %1: to nie jest zwykły plik.", {Shown(path)});
  std::error_code ec;
  const auto status = std::filesystem::status(path, ec);
  if (status.type() == std::filesystem::file_type::not_found) {
    return CannotOpen(path, std::generic_category().message(ENOENT));
  }
  if (ec) return CannotOpen(path, ec.message());
  if (!std::filesystem::is_regular_file(status)) {
    return Message("Nie można otworzyć pliku %1: to nie jest zwykły plik.", {Shown(path)});
  }
  const std::uintmax_t size = std::filesystem::file_size(path, ec);
  if (ec) return CannotOpen(path, ec.message());
  if (size != kLogFileSize) return WrongSize(path, size);

  std::ifstream in(path, std::ios::binary);
  if (!in) return CannotOpen(path, std::generic_category().message(errno));
  // One byte more than a log holds shows a file that grew since its size was taken.
  std::vector<std::uint8_t> bytes(kLogFileSize + 1);
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (in.bad()) return Message("Nie można otworzyć pliku %1: błąd odczytu.", {Shown(path)});
  const auto got = static_cast<std::size_t>(in.gcount());
  if (got != kLogFileSize) return WrongSize(path, got);

  // Past the size check decoding cannot fail, so the image is only touched now.
  DecodeImage(std::span<const std::uint8_t, kLogFileSize>(bytes.data(), kLogFileSize), image);
  return {};
}

std::string EncodeLogFile(const LogImage& image) {
  std::string bytes(kLogFileSize, '\0');
  EncodeImage(image, std::span<std::uint8_t, kLogFileSize>(reinterpret_cast<std::uint8_t*>(bytes.data()), kLogFileSize));
  return bytes;
}

Text WriteLogFile(const std::filesystem::path& path, const LogImage& image) {
  return WriteFileAtomically(path, EncodeLogFile(image));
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
