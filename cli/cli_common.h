// Helpers shared by the zevlog subcommands: option parsing, the language option and
// error output.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/commands.h"
#include "i18n/dictionary.h"
#include "log/event_table.h"
#include "log/record_query.h"

namespace zev::cli {

// One option a subcommand accepts, as "--name" (or "-o"); takesValue: "--name VALUE"
// or "--name=VALUE".
struct OptionSpec {
  std::string_view name;
  bool takesValue;
};

// One option as met on the command line: its name and its value (empty for a flag).
struct OptionUse {
  std::string name;
  std::string value;
};

struct ParsedArgs {
  std::vector<std::string> positional;
  // Options met, by name; a flag has an empty value. A repeated option keeps its last value.
  std::map<std::string, std::string, std::less<>> options;
  // Every option met, in command-line order, a repeated one each time: for options that
  // add up (several --fault rules) and for commands that take their options one by one.
  std::vector<OptionUse> inOrder;

  bool Has(std::string_view name) const { return options.find(name) != options.end(); }
  std::optional<std::string> Value(std::string_view name) const;
};

// How a command's arguments may be written.
enum class ArgSyntax {
  // Options and positional arguments mixed; "--name VALUE" or "--name=VALUE"; "-" alone
  // is a positional argument (or a value); "--" ends the options.
  Mixed,
  // Options only, each value in the argument after its option. Anything else, "--",
  // "-" and "--name=VALUE" among them, is an unknown option.
  OptionsOnly,
};

// Why the arguments could not be read, and where.
struct ArgError {
  enum class Kind { UnknownOption, MissingValue, UnexpectedValue };
  Kind kind;
  std::size_t at;    // index in args of the argument that failed
  std::string name;  // the option as written, without a "=VALUE" part

  // "unknown option '--x'", "option '--x' needs a value", "option '--x' takes no value".
  std::string Message() const;
};

struct ArgsRead {
  // On an error: what the arguments before the failing one gave.
  ParsedArgs parsed;
  std::optional<ArgError> error;
};

// Splits args into options and positional arguments as `syntax` says. Stops at the first
// argument that is an unknown option, misses its value or gives a flag a value.
ArgsRead ReadArgs(const Args& args, std::initializer_list<OptionSpec> specs, ArgSyntax syntax = ArgSyntax::Mixed);

// ReadArgs for commands that need nothing of a failed read: returns nothing and sets
// `error` to the message when it fails.
std::optional<ParsedArgs> ParseArgs(const Args& args, std::initializer_list<OptionSpec> specs,
                                    std::string& error);

// A decimal number lo..hi written in digits only (no sign, no spaces, at most 12 digits).
bool ParseNumber(std::string_view text, long long lo, long long hi, long long& out);

// The event kinds of "--only CODES" (show, export, history show/export): codes among
// the filter dialog's kinds, comma-separated, and "other" for every kind without a box
// of its own. Nothing, and `error` set, when a code is malformed or not such a kind.
std::optional<StatusSelection> ParseOnly(std::string_view text, std::string& error);

// "--from", "--to" and "--grep" (show, export, history show/export, summary).
inline constexpr OptionSpec kFromOption{"--from", true};
inline constexpr OptionSpec kToOption{"--to", true};
inline constexpr OptionSpec kGrepOption{"--grep", true};

// The records a command works on: the kinds of --only (when given), the range of
// --from and --to (ISO 8601 dates or date-times, the device's local time) and the text
// of --grep, combined. Nothing, and `error` naming the option, when a date is not one.
std::optional<RecordFilter> ParseRecordFilter(const ParsedArgs& parsed, const std::optional<StatusSelection>& only,
                                              std::string& error);
// Whether any of --from, --to, --grep was given.
bool HasRangeOrText(const ParsedArgs& parsed);

// Rows of cells as aligned text: each cell padded to its column's width, the columns
// `right` marks aligned to the right; a row `wideRow` marks (a note) runs on without
// widening its columns.
std::string Aligned(const std::vector<std::vector<std::string>>& rows, const std::vector<bool>& right,
                    const std::vector<bool>& wideRow = {});
// Aligned in two passes, for rows too many to hold at once: every row's cells widen the
// columns, then each row becomes its line (newline included).
void WidenColumns(std::vector<std::size_t>& width, const std::vector<std::string>& cells);
std::string AlignedLine(const std::vector<std::string>& cells, const std::vector<bool>& right,
                        const std::vector<std::size_t>& width);
// One line a row, the cells between tabs (--tsv).
std::string TabSeparated(const std::vector<std::vector<std::string>>& rows);

enum class Language { Polish, English };

// "pl" or "en"; nothing for anything else.
std::optional<Language> ParseLanguage(std::string_view text);

// The language the environment asks for (a Polish user-interface language gives Polish).
Language DefaultLanguage();

// English loads the built-in English table; Polish removes any dictionary.
void ApplyLanguage(Language language, Dictionary& dictionary);

// Applies the "--lang" option of parsed, or the default when it is absent. Returns
// false and sets `error` for a value other than pl or en.
bool ApplyLanguageOption(const ParsedArgs& parsed, Dictionary& dictionary, std::string& error);

// Standard output and standard error as far as this run can still use them. SIGPIPE
// is ignored (IgnoreBrokenPipe, at the start), so a reader that has gone (a closed pipe)
// shows as a failed write; a stream whose write failed is gone for the rest of the run:
// nothing more is written there.
void IgnoreBrokenPipe();

// Writes to standard error unless it is gone; a failed write makes it gone. Returns
// whether the text was written.
bool WriteStderr(std::string_view text);
bool StderrGone();

// Writes to standard output (buffered) unless a write there has failed already.
bool WriteStdout(std::string_view text);

// For commands whose product is what they print (ports, --help, --version): flushes
// standard output; when any write there failed, says so on standard error and returns
// kExitFile, otherwise kExitDone.
int FinishStdout();

// Writes "zevlog: <message>" and a line end to standard error.
void PrintError(std::string_view message);

// PrintError plus a pointer to the subcommand's help; returns kExitUsage.
int UsageError(std::string_view command, std::string_view message);

}  // namespace zev::cli
