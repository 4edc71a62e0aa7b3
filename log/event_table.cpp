#include "log/event_table.h"

#include <charconv>

#include "i18n/dictionary.h"
#include "i18n/interface_texts.h"

namespace zev {

const std::array<ColumnSpec, kColumnCount> kColumns = {{
    {"Nr", "65536", true},
    {"Status", " Wyłaczenie nadprądowe ", true},
    {"Dzień", " 2011-00-00 ", true},
    {"Godz.", " 24:00:00 ", true},
    {"Usz[V]", " Usz[V] ", true},
    {"R[Ohm]", " R[Ohm ", true},
    {"Alarm", " Alarm ", false},
    {"+5V[V]", " +5V[V] ", false},
    {"+12V[V]", " +12V[V] ", false},
    {"D12V[V]", " D12V[V] ", false},
}};

namespace {

// A short text built on the stack; every cell of a row fits in it.
struct Buf {
  char data[24];
  std::size_t size = 0;

  // The longest cell is 11 characters; the bound only keeps the compiler's proof simple.
  void Put(char c) {
    if (size < sizeof data) data[size++] = c;
  }
  void PutUnsigned(unsigned v) {
    const auto r = std::to_chars(data + size, data + sizeof data, v);
    size = static_cast<std::size_t>(r.ptr - data);
  }
  void PutSigned(int v) {
    const auto r = std::to_chars(data + size, data + sizeof data, v);
    size = static_cast<std::size_t>(r.ptr - data);
  }
  // 0..9 with a leading zero, anything larger as it is (100..255 give three digits).
  void PutTwoDigits(std::uint8_t b) {
    if (b <= 9) Put('0');
    PutUnsigned(b);
  }
  void PutTenths(std::uint8_t b) {
    PutUnsigned(b / 10u);
    Put('.');
    Put(static_cast<char>('0' + b % 10u));
  }
  // b * 0.1 with two significant digits: below 10 V the exact tenths, from 10 V on the
  // whole volts rounded halves up, always with one decimal. Integer arithmetic keeps
  // 12.5 from becoming 12 through the binary value of 0.1.
  void PutVolts(std::uint8_t b, char separator) {
    if (b < 100) {
      PutUnsigned(b / 10u);
      Put(separator);
      Put(static_cast<char>('0' + b % 10u));
    } else {
      PutUnsigned((b + 5u) / 10u);
      Put(separator);
      Put('0');
    }
  }
  void PutDate(const EventRecord& r) {
    Put('2');
    Put('0');
    PutTwoDigits(r.year);
    Put('-');
    PutTwoDigits(r.month);
    Put('-');
    PutTwoDigits(r.day);
  }
  void PutTime(const EventRecord& r) {
    PutTwoDigits(r.hour);
    Put(':');
    PutTwoDigits(r.minute);
    Put(':');
    PutTwoDigits(r.second);
  }
  std::string_view View() const { return {data, size}; }
  std::string Str() const { return std::string(data, size); }
};

// Columns 1..9 of one record, each handed to put(column, text): the one place that
// says how a record reads in a table, for the event table and for every other view
// that shows records (a device's history). volts(b) gives the text of FormatVolts(b).
template <class Volts, class Put>
void PutRecordCells(const EventRecord& r, std::string_view status, Volts&& volts, Put&& put) {
  put(1, status);
  Buf b;
  b.PutDate(r);
  put(2, b.View());
  b.size = 0;
  b.PutTime(r);
  put(3, b.View());
  b.size = 0;
  b.PutSigned(r.usz);
  put(4, b.View());
  b.size = 0;
  b.PutTenths(r.resistance);
  put(5, b.View());
  b.size = 0;
  b.PutUnsigned(r.alarm);
  put(6, b.View());
  b = volts(r.supply5V);
  put(7, b.View());
  b = volts(r.supply12V);
  put(8, b.View());
  b = volts(r.supplyD12V);
  put(9, b.View());
}

std::array<Buf, 256> VoltTexts(char decimalSeparator) {
  std::array<Buf, 256> volts;
  for (unsigned b = 0; b < 256; ++b) volts[b].PutVolts(static_cast<std::uint8_t>(b), decimalSeparator);
  return volts;
}

// What one fill needs again and again, worked out once per fill: the translated
// event-kind names (looked up the first time a code is met) and the 256 volt texts.
class RowWriter {
 public:
  RowWriter(Grid& grid, const RenderOptions& options)
      : grid_(grid), dictionary_(options.dictionary), volts_(VoltTexts(options.decimalSeparator)) {}

  void WriteRecordRow(std::size_t row, std::uint32_t position, std::uint32_t recordNumber,
                      const EventMemory& memory) {
    // A number outside the memory, or a slot that holds no record (never filled, or
    // cleared for a download), shows its number only: nothing the device never sent
    // may look like an event.
    WriteRow(row, position, HoldsRecord(memory, recordNumber) ? &memory[recordNumber] : nullptr);
  }

  // `record` nullptr: the row shows its "Nr" alone.
  void WriteRow(std::size_t row, std::uint32_t position, const EventRecord* record) {
    Buf nr;
    nr.PutUnsigned(position);
    grid_.SetCell(0, row, nr.View());
    if (record == nullptr) {
      for (int c = 1; c < kColumnCount; ++c) grid_.SetCell(c, row, {});
      return;
    }
    PutRecordCells(*record, Status(record->status), [this](std::uint8_t v) { return volts_[v]; },
                   [&](int column, std::string_view text) { grid_.SetCell(column, row, text); });
  }

 private:
  std::string_view Status(std::uint8_t code) {
    if (!known_[code]) {
      status_[code] = dictionary_ ? dictionary_->Translate(StatusText(code)) : StatusText(code);
      known_[code] = true;
    }
    return status_[code];
  }

  Grid& grid_;
  const Dictionary* dictionary_;
  std::array<Buf, 256> volts_;
  std::array<std::string_view, 256> status_{};
  std::bitset<256> known_;
};

}  // namespace

std::string TwoDigits(std::uint8_t b) {
  Buf buf;
  buf.PutTwoDigits(b);
  return buf.Str();
}

std::string FormatDate(const EventRecord& r) {
  Buf buf;
  buf.PutDate(r);
  return buf.Str();
}

std::string FormatTime(const EventRecord& r) {
  Buf buf;
  buf.PutTime(r);
  return buf.Str();
}

std::string FormatTenths(std::uint8_t b) {
  Buf buf;
  buf.PutTenths(b);
  return buf.Str();
}

std::string FormatVolts(std::uint8_t b, char decimalSeparator) {
  Buf buf;
  buf.PutVolts(b, decimalSeparator);
  return buf.Str();
}

std::array<std::string, kColumnCount> RecordCells(std::string_view number, const EventRecord& record,
                                                  const RenderOptions& options) {
  std::array<std::string, kColumnCount> cells;
  cells[0] = number;
  const std::string_view polish = StatusText(record.status);
  const std::string_view status = options.dictionary ? options.dictionary->Translate(polish) : polish;
  const auto volts = [&](std::uint8_t v) {
    Buf buf;
    buf.PutVolts(v, options.decimalSeparator);
    return buf;
  };
  PutRecordCells(record, status, volts, [&](int column, std::string_view text) { cells[column] = text; });
  return cells;
}

void AppendValueCells(std::string& out, const EventRecord& record, char decimalSeparator) {
  const auto volts = [decimalSeparator](std::uint8_t v) {
    Buf buf;
    buf.PutVolts(v, decimalSeparator);
    return buf;
  };
  PutRecordCells(record, {}, volts, [&out](int column, std::string_view text) {
    if (column < 2) return;
    out.push_back('\n');
    out.append(text);
  });
}

namespace {

// Rows first..last, every column emptied.
void BlankRows(Grid& grid, std::size_t first, std::size_t last) {
  for (std::size_t row = first; row <= last; ++row) {
    for (int c = 0; c < kColumnCount; ++c) grid.SetCell(c, row, {});
  }
}

// The selected kinds' records from row 1 on, newest first; returns how many.
std::size_t WriteSelectedRows(Grid& grid, const LogImage& image, const StatusSelection& selected,
                              const RenderOptions& options) {
  RowWriter writer(grid, options);
  std::size_t s = 0;
  ForEachNewestFirst(image.header, [&](std::uint32_t k, std::uint32_t r) {
    // A row without a record has no status to select it by.
    if (!HoldsRecord(image.memory, r) || !selected[image.memory[r].status]) return;
    writer.WriteRecordRow(++s, k, r, image.memory);
  });
  return s;
}

}  // namespace

std::size_t FillEventTable(Grid& grid, const LogImage& image, TableFill fill, const StatusSelection& selected,
                           const RenderOptions& options) {
  const LogHeader& header = image.header;
  const std::uint32_t count = ViewRecordCount(header);
  grid.SetRowCount(count != 0 ? std::size_t{count} + 1 : 100);

  switch (fill) {
    case TableFill::All: {
      RowWriter writer(grid, options);
      ForEachNewestFirst(header, [&](std::uint32_t k, std::uint32_t r) {
        writer.WriteRecordRow(std::size_t{k} + 1, k, r, image.memory);
      });
      return count;
    }
    case TableFill::Selected: return WriteSelectedRows(grid, image, selected, options);
    case TableFill::Blank: BlankRows(grid, 1, count); return 0;
  }
  return 0;
}

std::size_t FillFilteredTable(Grid& grid, const LogImage& image, const StatusSelection& selected,
                              const RenderOptions& options) {
  const std::uint32_t count = ViewRecordCount(image.header);
  grid.SetRowCount(count != 0 ? std::size_t{count} + 1 : 100);
  // A written row sets every one of its cells, so blanking only the record rows below
  // the matches gives what blanking all of them first would.
  const std::size_t shown = WriteSelectedRows(grid, image, selected, options);
  BlankRows(grid, shown + 1, count);
  return shown;
}

std::size_t FillRecordRows(Grid& grid, std::uint32_t positions, const std::vector<RecordRow>& rows,
                           const RenderOptions& options) {
  grid.SetRowCount(positions != 0 ? std::size_t{positions} + 1 : 100);
  RowWriter writer(grid, options);
  std::size_t row = 0;
  for (const RecordRow& r : rows) {
    // A list longer than the view's positions is cut at its last row.
    if (row >= positions) break;
    writer.WriteRow(++row, r.position, r.record);
  }
  BlankRows(grid, row + 1, positions);
  return row;
}

void WriteHeaderRow(Grid& grid, const Dictionary& dictionary) {
  for (const InterfaceText& t : kInterfaceTexts) {
    if (t.target == TextTarget::TableHeader) grid.SetCell(t.column, 0, InterfaceTextValue(t, dictionary));
  }
}

}  // namespace zev
