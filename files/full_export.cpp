/*
 * Turns the shown event records into a spreadsheet, either CSV text or an .xlsx workbook, and
 * saves it under the given path. ExportFull picks the form from the file name's ending, asks
 * CheckSaveTarget before any work, builds the whole result in memory and only then hands it to
 * WriteFileAtomically. Both forms take their rows from ForEachRow and their headers from
 * kFullExportHeaders, so they agree on which records appear and in which order. The workbook takes
 * a detour through a ScratchFile, because libxlsxwriter writes to a named file, and is built while
 * ClassicNumbers holds the thread in the C locale.
 */
#include "files/full_export.h"

#include <xlsxwriter.h>

#include <array>
#include <cerrno>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <random>
#include <system_error>

#include "files/file_messages.h"
#include "files/safe_save.h"
#include "i18n/printable.h"
#include "log/calendar.h"
#include "log/event_table.h"

#include <locale.h>  // newlocale and uselocale (POSIX), _configthreadlocale (Windows)
#ifdef __linux__
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace zev {

// The order here is the column order of both forms. XlsxWriter::Records writes by column number
// and BuildFullCsv by the sequence of its field calls, so a column added or moved here has to be
// added or moved in both, and in the widths Records sets.
const std::string_view kFullExportHeaders[kFullExportColumns] = {
    "Nr",     "Nr rekordu w pamięci", "Status",  "Kod zdarzenia", "Data i godzina", "Usz[V]", "R[Ohm]",       "Alarm",
    "+5V[V]", "+12V[V]",              "D12V[V]", "Wersja",        "Urządzenie",     "Miejsce", "Data odczytu",
};

namespace {

using files_detail::Message;
using files_detail::Shown;

// Lowers only the ASCII letters of `text`, so `ending` must already be lower case: "LOG.XLSX"
// matches ".xlsx", but nothing would match ".XLSX". Other UTF-8 bytes are compared as they are.
bool EndsWithIgnoringCase(std::string_view text, std::string_view ending) {
  if (text.size() < ending.size()) return false;
  const std::string_view tail = text.substr(text.size() - ending.size());
  for (std::size_t i = 0; i < tail.size(); ++i) {
    const char c = tail[i] >= 'A' && tail[i] <= 'Z' ? static_cast<char>(tail[i] - 'A' + 'a') : tail[i];
    if (c != ending[i]) return false;
  }
  return true;
}

// The header keys the table translates (Nr, Status, Usz, R) and the ones it shows as
// they are (Alarm and the supplies' names read the same in every language).
std::string Header(std::string_view key, const Dictionary& words) {
  // A key that is no column of the event table, such as "Wersja", falls through the loop and is
  // translated too.
  for (const ColumnSpec& column : kColumns) {
    if (column.headerKey == key && !column.translated) return std::string(key);
  }
  return std::string(words.Translate(key));
}

// Pads 0 to 9 with a zero, 5 giving "05"; a negative number or one of two or more digits is
// written unchanged.
std::string TwoDigitsOf(int v) {
  std::string s;
  if (v >= 0 && v < 10) s += '0';
  s += std::to_string(v);
  return s;
}

// The year is written without padding, the other parts with two digits: 2024, 3, 7, 9, 5, 0 gives
// "2024-03-07 09:05:00".
std::string IsoDateTime(int year, int month, int day, int hour, int minute, int second) {
  return std::to_string(year) + '-' + TwoDigitsOf(month) + '-' + TwoDigitsOf(day) + ' ' + TwoDigitsOf(hour) + ':' +
         TwoDigitsOf(minute) + ':' + TwoDigitsOf(second);
}

// Tenths as a decimal number text with `separator`: 113 -> "11,3".
std::string TenthsText(unsigned tenths, char separator) {
  // The whole part is written even when it is zero, so 7 gives "0,7".
  std::string s = std::to_string(tenths / 10);
  s += separator;
  s += static_cast<char>('0' + tenths % 10);
  return s;
}

// A mean to four decimals: more than any reading of whole volts or tenths can say, and
// short enough that every way of printing a double writes the same digits (the
// Windows build's and the Linux build's libraries print the full value differently).
double Rounded(double value) { return std::round(value * 10000.0) / 10000.0; }

// What one exported row holds, worked out once for both forms.
struct Row {
  // Both pointers look into the caller's FullExportInput and own nothing; a Row is meant to live
  // only for the callback it is passed to.
  const ShownRecord* shown = nullptr;
  const EventRecord* record = nullptr;
  // True when RecordSeconds can place the record in time; otherwise the date is exported as text.
  bool dated = false;
  // Seconds in UTC; 0 means the download time is not known and its cell stays empty.
  std::int64_t downloadUtc = 0;
};

// Calls `f` once for each exportable entry of input.shown, in that order. The entries are indexes
// into input.records, so a sorted or filtered view is exported as it is shown, and an index listed
// twice gives two rows.
template <class F>
void ForEachRow(const FullExportInput& input, F&& f) {
  for (const std::size_t index : input.shown) {
    // An index past the end is passed over rather than read, and so is an entry that carries no
    // record, such as one without an event behind it. Neither leaves an empty row, since `f` is
    // not called.
    if (index >= input.records.size()) continue;
    const ShownRecord& shown = input.records[index];
    if (shown.record == nullptr) continue;
    Row row;
    row.shown = &shown;
    row.record = shown.record;
    row.dated = RecordSeconds(*shown.record).has_value();
    // The record's own download time wins; the source's is used only when the record has none.
    row.downloadUtc = shown.downloadUtc != 0 ? shown.downloadUtc : input.source.downloadUtc;
    f(row);
  }
}

// The texts that repeat on every row, prepared once before the rows are walked.
struct SourceTexts {
  std::string version, device, site;
};

// Printable runs first, so that the look at the leading character is taken on the text that is
// really written.
SourceTexts SourceOf(const FullExportSource& source) {
  return {DefusedForSpreadsheet(Printable(source.versionText)), DefusedForSpreadsheet(Printable(source.deviceName)),
          DefusedForSpreadsheet(Printable(source.site))};
}

// --- CSV -------------------------------------------------------------------------

void AppendCsvField(std::string& out, std::string_view field, char separator) {
  // Quotes are added only where the field would otherwise break the row. With ';' between fields
  // "11,3" stays bare, while with ',' the same text would be quoted.
  const bool quote = field.find_first_of(std::string{separator, '"', '\r', '\n'}) != std::string_view::npos;
  if (!quote) {
    out += field;
    return;
  }
  out += '"';
  for (const char c : field) {
    // A quote inside a quoted field is doubled: a"b becomes "a""b".
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
}

// --- .xlsx -----------------------------------------------------------------------

// The bytes libxlsxwriter writes go to a file of the program's own that no one else
// sees: on Linux an anonymous memory file, elsewhere a fresh file in the user's
// temporary folder, removed once read. Only the finished bytes ever reach the target,
// through the safe save.
class ScratchFile {
 public:
  ScratchFile() {
#ifdef __linux__
    // When no memory file can be had, the constructor goes on to the temporary folder as on other
    // systems.
    fd_ = memfd_create("zev-full-export", MFD_CLOEXEC);
    if (fd_ >= 0) {
      // This path opens the same memory file by name, which is what libxlsxwriter needs. fd_ has
      // to stay open until Read is done, because the file lasts only as long as something holds
      // it.
      name_ = "/proc/self/fd/" + std::to_string(fd_);
      return;
    }
#endif
    std::error_code ec;
    const std::filesystem::path folder = std::filesystem::temp_directory_path(ec);
    // An empty name_ is how a failure is reported; BuildFullXlsx checks it before it starts.
    if (ec) return;
    std::random_device random;
    // Tries up to 16 random names and takes the first one not in use. If all are taken, path_ and
    // with it name_ stay empty.
    for (int attempt = 0; attempt < 16 && path_.empty(); ++attempt) {
      const std::filesystem::path candidate = folder / ("zev-export-" + std::to_string(random()) + ".xlsx");
      // symlink_status looks at the link itself, so a link whose target is gone still counts as a
      // name in use.
      if (!std::filesystem::exists(std::filesystem::symlink_status(candidate, ec))) path_ = candidate;
    }
    const std::u8string u8 = path_.u8string();
    name_.assign(u8.begin(), u8.end());
  }
  // Closing the descriptor frees the memory file; a file in the temporary folder has to be removed
  // by name. The error code form of remove keeps a failure from throwing out of the destructor.
  ~ScratchFile() {
#ifdef __linux__
    if (fd_ >= 0) close(fd_);
#endif
    if (!path_.empty()) {
      std::error_code ec;
      std::filesystem::remove(path_, ec);
    }
  }
  // A copy would close the same descriptor or remove the same file a second time.
  ScratchFile(const ScratchFile&) = delete;
  ScratchFile& operator=(const ScratchFile&) = delete;

  // The name libxlsxwriter opens; "" when there is none.
  const std::string& Name() const { return name_; }

  // Replaces `bytes` with the whole file and returns false when it cannot be read. Call it after
  // workbook_close, which is what writes the file.
  bool Read(std::string& bytes) const {
    bytes.clear();
#ifdef __linux__
    if (fd_ >= 0) {
      // Reading starts from the beginning wherever the descriptor's position stands.
      if (lseek(fd_, 0, SEEK_SET) != 0) return false;
      char buffer[65536];
      for (;;) {
        const ssize_t got = read(fd_, buffer, sizeof buffer);
        // A read interrupted by a signal has delivered nothing and is simply tried again.
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return false;
        if (got == 0) return true;
        bytes.append(buffer, static_cast<std::size_t>(got));
      }
    }
#endif
    // Reached only when there is no memory file.
    std::ifstream in(path_, std::ios::binary);
    if (!in) return false;
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
  }

 private:
  int fd_ = -1;
  std::filesystem::path path_;
  std::string name_;
};

// libxlsxwriter writes its numbers (values, dates, column widths) with the C library's
// printf, which follows the locale's decimal separator: a window program whose toolkit
// set a Polish locale would write "11,3", which no spreadsheet reads as a number. For
// the time of a build the calling thread alone runs in the C locale.
class ClassicNumbers {
 public:
  // Must be built and destroyed on the same thread, since the locale it changes and puts back is
  // the calling thread's.
  ClassicNumbers() {
#ifdef _WIN32
    // Per-thread mode comes first; without it the setlocale below would change the numbers of the
    // whole process.
    previousMode_ = _configthreadlocale(_ENABLE_PER_THREAD_LOCALE);
    // The name is copied because the next setlocale call may overwrite the string it points to.
    if (const char* current = std::setlocale(LC_NUMERIC, nullptr)) previous_ = current;
    std::setlocale(LC_NUMERIC, "C");
#else
    // The whole C locale rather than its numbers over the current one: libxlsxwriter
    // only formats numbers and copies UTF-8 bytes, and composing with the current
    // locale makes glibc read LOCPATH again (and keep what it read).
    classic_ = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    // If the C locale cannot be made, the thread keeps its own and the destructor has nothing to
    // undo.
    if (classic_ != nullptr) previous_ = uselocale(classic_);
#endif
  }
  ~ClassicNumbers() {
#ifdef _WIN32
    // The reverse of the constructor's order: the locale goes back while the thread still has its
    // own, and only then the mode.
    std::setlocale(LC_NUMERIC, previous_.c_str());
    _configthreadlocale(previousMode_);
#else
    if (classic_ != nullptr) {
      // The thread has to leave classic_ before it is freed; a locale in use must not be.
      uselocale(previous_);
      freelocale(classic_);
    }
#endif
  }
  ClassicNumbers(const ClassicNumbers&) = delete;
  ClassicNumbers& operator=(const ClassicNumbers&) = delete;

 private:
#ifdef _WIN32
  int previousMode_ = 0;
  std::string previous_ = "C";
#else
  locale_t classic_ = nullptr;
  locale_t previous_ = nullptr;
#endif
};

// Fills one open workbook with the sheets of the export. The workbook owns the formats and sheets
// made here and frees them in workbook_close, so the writer must not be used after that.
class XlsxWriter {
 public:
  XlsxWriter(lxw_workbook* book, const Dictionary& words) : book_(book), words_(words) {
    bold_ = workbook_add_format(book_);
    format_set_bold(bold_);
    dateTime_ = workbook_add_format(book_);
    format_set_num_format(dateTime_, "yyyy-mm-dd hh:mm:ss");
    date_ = workbook_add_format(book_);
    format_set_num_format(date_, "yyyy-mm-dd");
    month_ = workbook_add_format(book_);
    format_set_num_format(month_, "yyyy-mm");
    tenths_ = workbook_add_format(book_);
    format_set_num_format(tenths_, "0.0");
    hundredths_ = workbook_add_format(book_);
    format_set_num_format(hundredths_, "0.00");
  }

  // Row 0 holds the headers and the records follow from row 1. Numbers and dates go in as real
  // values with a format, so that the spreadsheet can sort and calculate with them.
  void Records(const FullExportInput& input) {
    lxw_worksheet* sheet = workbook_add_worksheet(book_, SheetName("Rekordy").c_str());
    for (std::size_t c = 0; c < kFullExportColumns; ++c) {
      String(sheet, 0, c, Header(kFullExportHeaders[c], words_), bold_);
    }
    const SourceTexts source = SourceOf(input.source);
    lxw_row_t row = 0;
    ForEachRow(input, [&](const Row& r) {
      // Raised before writing, so after the loop `row` is the last row used, which the filter
      // below relies on. With no records it stays 0 and the filter covers the header alone.
      ++row;
      const EventRecord& e = *r.record;
      worksheet_write_number(sheet, row, 0, r.shown->position, nullptr);
      worksheet_write_number(sheet, row, 1, r.shown->number, nullptr);
      String(sheet, row, 2, DefusedForSpreadsheet(words_.Translate(StatusText(e.status))), nullptr);
      worksheet_write_number(sheet, row, 3, e.status, nullptr);
      if (r.dated) {
        // The record keeps its year as an offset from 2000: 24 becomes 2024.
        lxw_datetime when = {2000 + e.year, e.month, e.day, e.hour, e.minute, static_cast<double>(e.second)};
        worksheet_write_datetime(sheet, row, 4, &when, dateTime_);
      } else {
        // Without a valid time there is no date value to write, so the cell gets the text the
        // event table would show.
        String(sheet, row, 4, FormatDate(e) + ' ' + FormatTime(e), nullptr);
      }
      worksheet_write_number(sheet, row, 5, e.usz, nullptr);
      // Stored in tenths: 113 becomes 11.3.
      worksheet_write_number(sheet, row, 6, e.resistance / 10.0, tenths_);
      worksheet_write_number(sheet, row, 7, e.alarm, nullptr);
      worksheet_write_number(sheet, row, 8, e.supply5V / 10.0, tenths_);
      worksheet_write_number(sheet, row, 9, e.supply12V / 10.0, tenths_);
      worksheet_write_number(sheet, row, 10, e.supplyD12V / 10.0, tenths_);
      String(sheet, row, 11, source.version, nullptr);
      String(sheet, row, 12, source.device, nullptr);
      String(sheet, row, 13, source.site, nullptr);
      if (r.downloadUtc != 0) LocalDateTime(sheet, row, 14, r.downloadUtc);
    });
    // Widths in characters, wide enough for the header and the longest usual value.
    constexpr std::array<double, kFullExportColumns> kWidths = {7, 12, 24, 8, 20, 8, 8, 7, 8, 8, 8, 18, 22, 22, 20};
    for (std::size_t c = 0; c < kFullExportColumns; ++c) {
      worksheet_set_column(sheet, static_cast<lxw_col_t>(c), static_cast<lxw_col_t>(c), kWidths[c], nullptr);
    }
    // Keeps the header row in view while the records scroll.
    worksheet_freeze_panes(sheet, 1, 0);
    worksheet_autofilter(sheet, 0, 0, row, kFullExportColumns - 1);
  }

  // Stacks several tables on one sheet: the totals, the event kinds, the measured values, then the
  // months and the days. `row` runs through all of them, so each part starts where the one before
  // it ended.
  void Summary(const LogSummary& summary) {
    lxw_worksheet* sheet = workbook_add_worksheet(book_, SheetName("Podsumowanie").c_str());
    lxw_row_t row = 0;
    // Writes at the current row without moving on; the row++ in the number written beside it does
    // that.
    auto label = [&](std::string_view key) { String(sheet, row, 0, std::string(words_.Translate(key)), bold_); };
    label("Rekordy");
    worksheet_write_number(sheet, row++, 1, summary.records, nullptr);
    label("Rekordy bez daty");
    worksheet_write_number(sheet, row++, 1, summary.undated, nullptr);
    label("Rekordy poza granicami");
    worksheet_write_number(sheet, row++, 1, summary.outOfRangeRecords, nullptr);
    label("Średni czas między awariami [h]");
    // With no mean to give, the label stands with an empty cell. Seconds become hours: 5400 gives
    // 1.5.
    if (summary.meanSecondsBetweenFailures) {
      worksheet_write_number(sheet, row, 1, Rounded(*summary.meanSecondsBetweenFailures / 3600.0), hundredths_);
    }
    // One step past this line and one for the blank row before the next table.
    row += 2;

    HeaderRow(sheet, row++, {"Status", "Kod zdarzenia", "Liczba", "Pierwsze zdarzenie", "Ostatnie zdarzenie"});
    for (const KindSummary& kind : summary.kinds) {
      String(sheet, row, 0, DefusedForSpreadsheet(words_.Translate(StatusText(kind.code))), nullptr);
      worksheet_write_number(sheet, row, 1, kind.code, nullptr);
      worksheet_write_number(sheet, row, 2, kind.count, nullptr);
      if (kind.first) RecordDateTime(sheet, row, 3, *kind.first);
      if (kind.last) RecordDateTime(sheet, row, 4, *kind.last);
      ++row;
    }
    ++row;

    HeaderRow(sheet, row++, {"Wartość", "Liczba", "Minimum", "Kiedy minimum", "Maksimum", "Kiedy maksimum", "Średnia",
                             "Poza granicami"});
    // For each entry of summary.values, the kColumns index that supplies its name. The order must
    // follow summary.values; a value added there without an index here would get 0 and carry the
    // first column's name.
    constexpr std::array<int, kMeasuredValueCount> kValueColumns = {4, 5, 7, 8, 9};
    for (std::size_t v = 0; v < kMeasuredValueCount; ++v) {
      const ValueSummary& value = summary.values[v];
      String(sheet, row, 0, Header(kColumns[static_cast<std::size_t>(kValueColumns[v])].headerKey, words_), nullptr);
      worksheet_write_number(sheet, row, 1, value.count, nullptr);
      // A value that was never measured has no minimum, maximum or mean, so those cells stay empty
      // instead of showing 0.
      if (value.count > 0) {
        // Minimum, maximum and mean are kept in hundredths: 1130 becomes 11.30.
        worksheet_write_number(sheet, row, 2, value.min / 100.0, hundredths_);
        if (value.minTime) RecordDateTime(sheet, row, 3, *value.minTime);
        worksheet_write_number(sheet, row, 4, value.max / 100.0, hundredths_);
        if (value.maxTime) RecordDateTime(sheet, row, 5, *value.maxTime);
        worksheet_write_number(sheet, row, 6, Rounded(value.mean / 100.0), hundredths_);
      }
      worksheet_write_number(sheet, row, 7, value.outOfRange, nullptr);
      ++row;
    }
    ++row;

    // Periods moves `row` past its last line, so the single step after it leaves one blank row
    // between the tables.
    Periods(sheet, row, "Miesiąc", summary.months, month_);
    ++row;
    Periods(sheet, row, "Dzień", summary.days, date_);

    // The tables share these columns, so each width has to serve all of them.
    constexpr std::array<double, 8> kWidths = {30, 14, 12, 20, 20, 20, 20, 22};
    for (std::size_t c = 0; c < kWidths.size(); ++c) {
      worksheet_set_column(sheet, static_cast<lxw_col_t>(c), static_cast<lxw_col_t>(c), kWidths[c], nullptr);
    }
  }

 private:
  // A sheet's name in the language, within the 31 characters a sheet name may have.
  std::string SheetName(std::string_view key) const {
    std::string name(words_.Translate(key));
    // Asked before the sheet is added. A translation the library refuses, for its length, its
    // characters or a name already used, gives way to the Polish key.
    if (workbook_validate_sheet_name(book_, name.c_str()) != LXW_NO_ERROR) name = std::string(key);
    return name;
  }

  void String(lxw_worksheet* sheet, lxw_row_t row, std::size_t column, const std::string& text, lxw_format* format) {
    // Empty text leaves the cell out altogether, with no format either.
    if (text.empty()) return;
    worksheet_write_string(sheet, row, static_cast<lxw_col_t>(column), text.c_str(), format);
  }

  void HeaderRow(lxw_worksheet* sheet, lxw_row_t row, std::initializer_list<std::string_view> keys) {
    std::size_t column = 0;
    for (const std::string_view key : keys) String(sheet, row, column++, Header(key, words_), bold_);
  }

  // A time in the records' own clock (RecordSeconds) as a date-time value.
  void RecordDateTime(lxw_worksheet* sheet, lxw_row_t row, std::size_t column, std::int64_t seconds,
                      lxw_format* format = nullptr) {
    // `seconds` is already in the records' clock, so it is split into calendar parts without any
    // time zone shift, unlike LocalDateTime.
    const CalendarTime t = CalendarOf(seconds);
    lxw_datetime when = {t.year, t.month, t.day, t.hour, t.minute, static_cast<double>(t.second)};
    worksheet_write_datetime(sheet, row, static_cast<lxw_col_t>(column), &when, format ? format : dateTime_);
  }

  void LocalDateTime(lxw_worksheet* sheet, lxw_row_t row, std::size_t column, std::int64_t utc) {
    const std::tm t = LocalTm(utc);
    // std::tm counts years from 1900 and months from 0: 124 and 2 mean March 2024.
    lxw_datetime when = {t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, static_cast<double>(t.tm_sec)};
    worksheet_write_datetime(sheet, row, static_cast<lxw_col_t>(column), &when, dateTime_);
  }

  // One line for each period, with its record count and one column for each of kKeyKinds. `row` is
  // taken by reference and is left on the first free row. The start of the period is a full date;
  // `format` decides how much of it shows, so a month reads "2024-03".
  void Periods(lxw_worksheet* sheet, lxw_row_t& row, std::string_view periodKey, const std::vector<PeriodCounts>& periods,
               lxw_format* format) {
    String(sheet, row, 0, Header(periodKey, words_), bold_);
    String(sheet, row, 1, Header("Rekordy", words_), bold_);
    for (std::size_t k = 0; k < kKeyKinds.size(); ++k) {
      String(sheet, row, 2 + k, std::string(words_.Translate(StatusText(kKeyKinds[k]))), bold_);
    }
    ++row;
    for (const PeriodCounts& period : periods) {
      RecordDateTime(sheet, row, 0, period.start, format);
      worksheet_write_number(sheet, row, 1, period.records, nullptr);
      for (std::size_t k = 0; k < kKeyKinds.size(); ++k) {
        worksheet_write_number(sheet, row, static_cast<lxw_col_t>(2 + k), period.counts[k], nullptr);
      }
      ++row;
    }
  }

  lxw_workbook* book_;
  const Dictionary& words_;
  lxw_format* bold_ = nullptr;
  lxw_format* dateTime_ = nullptr;
  lxw_format* date_ = nullptr;
  lxw_format* month_ = nullptr;
  lxw_format* tenths_ = nullptr;
  lxw_format* hundredths_ = nullptr;
};

}  // namespace

// Only the ending of the file name counts, in either case of letters; a name with another ending,
// or none, gives no format and ExportFull refuses it.
std::optional<FullExportFormat> FullExportFormatOf(const std::filesystem::path& path) {
  const std::string name = Shown(path.filename());
  if (EndsWithIgnoringCase(name, ".xlsx")) return FullExportFormat::Xlsx;
  if (EndsWithIgnoringCase(name, ".csv")) return FullExportFormat::Csv;
  return std::nullopt;
}

// A spreadsheet may take a cell that begins with one of these characters for a formula, so an
// apostrophe is put in front: "=1+2" becomes "'=1+2". The same characters further on change
// nothing, and "a=b" stays as it is.
std::string DefusedForSpreadsheet(std::string_view text) {
  if (!text.empty() && (text[0] == '=' || text[0] == '+' || text[0] == '-' || text[0] == '@')) {
    return "'" + std::string(text);
  }
  return std::string(text);
}

std::string BuildFullCsv(const FullExportInput& input, const Dictionary& words) {
  // The separator and the decimal sign change together. The Polish form needs the comma for its
  // decimals and so parts the fields with ';', while the English form writes 11.3 and can use ','.
  const bool english = words.EnglishLoaded();
  const char separator = english ? ',' : ';';
  const char decimal = english ? '.' : ',';
  // The UTF-8 byte order mark, by which a spreadsheet recognises the encoding of the Polish
  // letters.
  std::string out = "\xEF\xBB\xBF";
  // Only an estimate to spare reallocations; longer rows still fit.
  out.reserve(input.shown.size() * 120 + 256);
  for (std::size_t c = 0; c < kFullExportColumns; ++c) {
    if (c > 0) out += separator;
    AppendCsvField(out, Header(kFullExportHeaders[c], words), separator);
  }
  out += "\r\n";
  const SourceTexts source = SourceOf(input.source);
  ForEachRow(input, [&](const Row& r) {
    const EventRecord& e = *r.record;
    // Ends each field with a separator, so it serves every column but the last, which is written
    // apart below.
    auto field = [&](std::string_view text) {
      AppendCsvField(out, text, separator);
      out += separator;
    };
    field(std::to_string(r.shown->position));
    field(std::to_string(r.shown->number));
    field(DefusedForSpreadsheet(words.Translate(StatusText(e.status))));
    field(std::to_string(e.status));
    field(r.dated ? IsoDateTime(2000 + e.year, e.month, e.day, e.hour, e.minute, e.second)
                  : FormatDate(e) + ' ' + FormatTime(e));
    field(std::to_string(e.usz));
    field(TenthsText(e.resistance, decimal));
    field(std::to_string(e.alarm));
    field(TenthsText(e.supply5V, decimal));
    field(TenthsText(e.supply12V, decimal));
    field(TenthsText(e.supplyD12V, decimal));
    field(source.version);
    field(source.device);
    field(source.site);
    // Without a download time the row ends after the separator already written, which leaves an
    // empty last field and the same number of columns as the header.
    if (r.downloadUtc != 0) {
      const std::tm t = LocalTm(r.downloadUtc);
      AppendCsvField(out, IsoDateTime(t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec),
                     separator);
    }
    out += "\r\n";
  });
  return out;
}

// Returns an empty Text on success and the reason otherwise; `bytes` is to be used only on
// success. The order matters: the scratch file first, then the locale, then the workbook, and the
// file is read back only once the workbook is closed.
Text BuildFullXlsx(const FullExportInput& input, const Dictionary& words, std::string& bytes) {
  bytes.clear();
  const ScratchFile scratch;
  if (scratch.Name().empty()) return Message("Nie można utworzyć pliku tymczasowego eksportu: %1", {std::strerror(errno)});
  lxw_workbook_options options = {};
  // The cells stay in memory until the workbook is closed, rather than being put out row by row.
  options.constant_memory = LXW_FALSE;
  options.use_zip64 = LXW_FALSE;
#ifdef _WIN32
  // libxlsxwriter's own temporary files would otherwise go to the root of the drive,
  // where a user may not write.
  std::error_code ec;
  // options.tmpdir only points into this string, which is why it is declared at function level and
  // outlives the workbook.
  const std::string tmpdir = Shown(std::filesystem::temp_directory_path(ec));
  if (!ec) options.tmpdir = const_cast<char*>(tmpdir.c_str());
#endif
  // Has to last past workbook_close, because that is where the library formats the numbers into
  // the file.
  const ClassicNumbers numbers;
  lxw_workbook* book = workbook_new_opt(scratch.Name().c_str(), &options);
  if (book == nullptr) return Message("Nie można utworzyć pliku tymczasowego eksportu: %1", {std::strerror(errno)});
  {
    // The block ends the writer before the workbook it points to is closed.
    XlsxWriter writer(book, words);
    writer.Records(input);
    // The second sheet is made only when the caller supplies a summary.
    if (input.summary != nullptr) writer.Summary(*input.summary);
  }
  // Writes the file and frees the workbook, also when it fails, so the error path has nothing left
  // to release.
  if (const lxw_error error = workbook_close(book); error != LXW_NO_ERROR) {
    return Message("Nie można zbudować arkusza: %1", {lxw_strerror(error)});
  }
  if (!scratch.Read(bytes)) return Message("Nie można odczytać pliku tymczasowego eksportu: %1", {std::strerror(errno)});
  return {};
}

// Returns the reason for a failure, or an empty Text once the file is written. An error while
// building returns before the target is written, so a file already there keeps its contents.
Text ExportFull(const std::filesystem::path& path, const FullExportInput& input, const Dictionary& words) {
  const auto format = FullExportFormatOf(path);
  if (!format) return Message("%1: eksport pełny zapisuje pliki .xlsx albo .csv", {Shown(path)});
  // Refused before anything is built, so that a name that cannot be written costs nothing.
  if (Text refused = CheckSaveTarget(path); !refused.empty()) return refused;
  if (*format == FullExportFormat::Csv) return WriteFileAtomically(path, BuildFullCsv(input, words));
  std::string bytes;
  if (Text error = BuildFullXlsx(input, words, bytes); !error.empty()) return error;
  return WriteFileAtomically(path, bytes);
}

}  // namespace zev
