/*
 * Turns command-line words into options, languages, kind selections and record filters, and
 * carries a command's text to the standard streams. ReadArgs splits the words by a table of
 * options, and the later parsers read their values from its result; a refused value comes back as
 * an empty or false result with the message in an error string. Output goes through two writers
 * that remember their first failure, so a command can keep calling them and must finish with
 * FinishStdout to learn whether its output arrived. The table helpers build whole strings and
 * print nothing.
 */
#include "cli/cli_common.h"

#include <algorithm>
#include <cstdio>

#ifndef _WIN32
#include <csignal>
#endif

#include "cli/progress_line.h"
#include "i18n/dictionary.h"
#include "i18n/locale_env.h"
#include "i18n/printable.h"
#include "log/filter_kinds.h"

namespace zev::cli {

// Gives a copy of the value. An option that takes none yields an empty string when present, which
// differs from the empty optional of an absent one.
std::optional<std::string> ParsedArgs::Value(std::string_view name) const {
  const auto it = options.find(name);
  if (it == options.end()) return std::nullopt;
  return it->second;
}

std::string ArgError::Message() const {
  switch (kind) {
    case Kind::UnknownOption: return "unknown option '" + name + "'";
    case Kind::MissingValue: return "option '" + name + "' needs a value";
    case Kind::UnexpectedValue: return "option '" + name + "' takes no value";
  }
  // Reached only if kind holds a value outside the enumeration.
  return "unknown option '" + name + "'";
}

// Stops at the first error and records the index of the word at fault; parsed then holds what came
// before it. Outside Mixed syntax every word must be an option or an option's value: there are no
// positionals, no "--" and no "=" form.
ArgsRead ReadArgs(const Args& args, std::initializer_list<OptionSpec> specs, ArgSyntax syntax) {
  ArgsRead read;
  ParsedArgs& parsed = read.parsed;
  const bool mixed = syntax == ArgSyntax::Mixed;
  bool optionsEnded = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // A lone "-" is shorter than two characters and so counts as positional, as does every word
    // after "--".
    if (mixed && (optionsEnded || arg.size() < 2 || arg[0] != '-')) {
      parsed.positional.push_back(arg);
      continue;
    }
    if (mixed && arg == "--") {
      optionsEnded = true;
      continue;
    }
    std::string_view name = arg;
    std::optional<std::string> inlineValue;
    // Splits at the first "=" only: "--grep=a=b" gives the name "--grep" and the value "a=b".
    // "--grep=" gives an empty value, which still counts as given.
    if (const auto eq = name.find('='); mixed && eq != std::string_view::npos && name.starts_with("--")) {
      inlineValue = std::string(name.substr(eq + 1));
      name = name.substr(0, eq);
    }
    const OptionSpec* spec = nullptr;
    for (const OptionSpec& s : specs) {
      if (s.name == name) spec = &s;
    }
    if (spec == nullptr) {
      read.error = ArgError{ArgError::Kind::UnknownOption, i, std::string(name)};
      return read;
    }
    if (!spec->takesValue) {
      if (inlineValue) {
        read.error = ArgError{ArgError::Kind::UnexpectedValue, i, std::string(name)};
        return read;
      }
      // A repeated option keeps its last value in options, while inOrder keeps every occurrence.
      parsed.options.insert_or_assign(std::string(name), std::string());
      parsed.inOrder.push_back({std::string(name), std::string()});
      continue;
    }
    if (!inlineValue) {
      if (i + 1 >= args.size()) {
        read.error = ArgError{ArgError::Kind::MissingValue, i, std::string(name)};
        return read;
      }
      // The next word is taken as the value whatever it looks like, even with a leading dash, and
      // the step of i keeps it from being read again as an option.
      inlineValue = args[++i];
    }
    parsed.options.insert_or_assign(std::string(name), *inlineValue);
    parsed.inOrder.push_back({std::string(name), std::move(*inlineValue)});
  }
  return read;
}

// Wraps ReadArgs for callers that need only a message; error is left alone on success.
std::optional<ParsedArgs> ParseArgs(const Args& args, std::initializer_list<OptionSpec> specs,
                                    std::string& error) {
  ArgsRead read = ReadArgs(args, specs);
  if (read.error) {
    error = read.error->Message();
    return std::nullopt;
  }
  return std::move(read.parsed);
}

// Accepts plain digits only, without sign or spaces, and leaves out untouched on failure. The
// limit of 12 characters, leading zeros included, keeps the sum far below the overflow of long
// long.
bool ParseNumber(std::string_view text, long long lo, long long hi, long long& out) {
  if (text.empty() || text.size() > 12) return false;
  long long v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  if (v < lo || v > hi) return false;
  out = v;
  return true;
}

std::optional<Language> ParseLanguage(std::string_view text) {
  if (text == "pl") return Language::Polish;
  if (text == "en") return Language::English;
  return std::nullopt;
}

Language DefaultLanguage() { return UiLanguageIsPolish() ? Language::Polish : Language::English; }

// Polish needs no table loaded, so choosing it only resets the dictionary.
void ApplyLanguage(Language language, Dictionary& dictionary) {
  if (language == Language::English) {
    dictionary.LoadBuiltInEnglish();
  } else {
    dictionary.Reset();
  }
}

// A bad --lang returns before the dictionary is touched; without the option the environment's
// language is applied.
bool ApplyLanguageOption(const ParsedArgs& parsed, Dictionary& dictionary, std::string& error) {
  Language language = DefaultLanguage();
  if (const auto value = parsed.Value("--lang")) {
    const auto chosen = ParseLanguage(*value);
    if (!chosen) {
      error = "--lang takes pl or en, not '" + *value + "'";
      return false;
    }
    language = *chosen;
  }
  ApplyLanguage(language, dictionary);
  return true;
}

namespace {
// Both flags stay set once raised: after a failed write, later text is dropped instead of
// appearing after a gap.
bool g_stderrGone = false;
bool g_stdoutFailed = false;
}  // namespace

void IgnoreBrokenPipe() {
#ifndef _WIN32
  // A closed pipe must not end the program: a download then would leave the port in raw
  // mode and lose what arrived. Its writes fail with EPIPE instead.
  std::signal(SIGPIPE, SIG_IGN);
#endif
}

bool WriteStderr(std::string_view text) {
  if (g_stderrGone) return false;
  if (text.empty()) return true;
  // Standard error is unbuffered: the write happens here, and so does its failure.
  if (std::fwrite(text.data(), 1, text.size(), stderr) != text.size() || std::fflush(stderr) != 0) {
    g_stderrGone = true;
    return false;
  }
  return true;
}

bool StderrGone() { return g_stderrGone; }

// True may only mean that the text is in the buffer; a failure to deliver it can show up as late
// as FinishStdout.
bool WriteStdout(std::string_view text) {
  if (g_stdoutFailed) return false;
  if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size()) {
    g_stdoutFailed = true;
    return false;
  }
  return true;
}

// Call it after the last write and use its result as the exit code. The flush brings out late
// failures, and ferror also catches writes made without WriteStdout.
int FinishStdout() {
  if (g_stdoutFailed || std::fflush(stdout) != 0 || std::ferror(stdout)) {
    g_stdoutFailed = true;
    PrintError("cannot write to standard output");
    return kExitFile;
  }
  return kExitDone;
}

void PrintError(std::string_view message) {
  // Messages name files and carry texts from devices: nothing in them may steer the terminal.
  WriteStderr("zevlog: " + Printable(message) + "\n");
}

// Returns the exit code, so a command can print and leave in one statement.
int UsageError(std::string_view command, std::string_view message) {
  PrintError(message);
  WriteStderr("(see zevlog " + std::string(command) + " --help)\n");
  return kExitUsage;
}

// Reads a comma list and refuses it whole at the first bad item. "65,other" sets code 65, then
// adds the group from OtherKinds. An empty item, as after the comma in "65,", is an error.
std::optional<StatusSelection> ParseOnly(std::string_view text, std::string& error) {
  StatusSelection selection;
  std::size_t start = 0;
  while (true) {
    const std::size_t comma = text.find(',', start);
    const std::string_view item = text.substr(start, comma == std::string_view::npos ? text.npos : comma - start);
    if (item == "other") {
      // The filter dialog's "Inne rodzaje".
      selection |= OtherKinds();
      if (comma == std::string_view::npos) break;
      start = comma + 1;
      continue;
    }
    long long code = 0;
    // Leading zeros pass within three characters: "001" selects kind 1.
    const bool ok = item.size() <= 3 && ParseNumber(item, 0, 999, code);
    bool known = false;
    if (ok) {
      for (const FilterKind& kind : kFilterKinds) known = known || kind.code == code;
    }
    if (!ok || !known) {
      error = "--only: '" + std::string(item) +
              "' is not an event kind code; use 1,3,4,9,65,66,67,68,129,130,131,132 or other";
      return std::nullopt;
    }
    // Only codes found in kFilterKinds get here, so the index is one of the listed kinds.
    selection.set(code);
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return selection;
}

bool HasRangeOrText(const ParsedArgs& parsed) {
  return parsed.Has("--from") || parsed.Has("--to") || parsed.Has("--grep");
}

// Takes the kinds already parsed by ParseOnly. kindsChosen tells a given selection from none at
// all; absent options leave their fields at the defaults.
std::optional<RecordFilter> ParseRecordFilter(const ParsedArgs& parsed, const std::optional<StatusSelection>& only,
                                              std::string& error) {
  RecordFilter filter;
  if (only) {
    filter.kinds = *only;
    filter.kindsChosen = true;
  }
  // One loop serves both ends: the RangeEnd tells ParseDateTime which end it reads and picks the
  // field that gets the time.
  for (const auto& [option, end] : {std::pair{"--from", RangeEnd::Start}, std::pair{"--to", RangeEnd::End}}) {
    const auto text = parsed.Value(option);
    if (!text) continue;
    const auto time = ParseDateTime(*text, end);
    if (!time) {
      error = std::string(option) + ": '" + *text +
              "' is not a date; use YYYY-MM-DD, YYYY-MM-DDThh:mm or YYYY-MM-DDThh:mm:ss (the device's time)";
      return std::nullopt;
    }
    (end == RangeEnd::Start ? filter.from : filter.to) = time;
  }
  if (const auto text = parsed.Value("--grep")) filter.text = *text;
  return filter;
}

// Widths only grow, and cells beyond the last column are ignored. They count TextColumns, not
// bytes, so letters of several bytes do not upset the alignment.
void WidenColumns(std::vector<std::size_t>& width, const std::vector<std::string>& cells) {
  for (std::size_t c = 0; c < cells.size() && c < width.size(); ++c) width[c] = std::max(width[c], TextColumns(cells[c]));
}

// The list right must cover every column printed. With widths 5 and 3, the second column
// right-aligned, "ab" and "7" give "ab", seven spaces, "7".
std::string AlignedLine(const std::vector<std::string>& cells, const std::vector<bool>& right,
                        const std::vector<std::size_t>& width) {
  std::string line;
  for (std::size_t c = 0; c < cells.size() && c < width.size(); ++c) {
    const std::string& cell = cells[c];
    const std::size_t columns = TextColumns(cell);
    // The test keeps the unsigned subtraction from wrapping when a cell is wider than its column;
    // such a cell gets no padding and pushes the rest of its line along.
    const std::string pad(width[c] > columns ? width[c] - columns : 0, ' ');
    if (c > 0) line += "  ";
    if (right[c]) line += pad;
    line += cell;
    if (!right[c]) line += pad;
  }
  while (!line.empty() && line.back() == ' ') line.pop_back();
  line += '\n';
  return line;
}

// Needs two passes, since no line can be padded before all widths are known. Rows marked in
// wideRow are printed but do not widen the columns; a wideRow shorter than rows leaves the
// remaining rows normal.
std::string Aligned(const std::vector<std::vector<std::string>>& rows, const std::vector<bool>& right,
                    const std::vector<bool>& wideRow) {
  std::vector<std::size_t> width(right.size(), 0);
  for (std::size_t r = 0; r < rows.size(); ++r) {
    if (r < wideRow.size() && wideRow[r]) continue;
    WidenColumns(width, rows[r]);
  }
  std::string text;
  for (const auto& row : rows) text += AlignedLine(row, right, width);
  return text;
}

// Cells go out unchanged, so they must not hold tabs or line breaks themselves. Empty cells keep
// their tab, and with it the column positions.
std::string TabSeparated(const std::vector<std::vector<std::string>>& rows) {
  std::string text;
  for (const auto& row : rows) {
    for (std::size_t c = 0; c < row.size(); ++c) {
      if (c > 0) text += '\t';
      text += row[c];
    }
    text += '\n';
  }
  return text;
}

}  // namespace zev::cli
