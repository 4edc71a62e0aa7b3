// Helpers shared by the zevlog subcommands: option parsing, the language option and
// error output.
#pragma once

#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/commands.h"
#include "i18n/dictionary.h"

namespace zev::cli {

// One option a subcommand accepts, as "--name" (or "-o"); takesValue: "--name VALUE"
// or "--name=VALUE".
struct OptionSpec {
  std::string_view name;
  bool takesValue;
};

struct ParsedArgs {
  std::vector<std::string> positional;
  // Options met, by name; a flag has an empty value. A repeated option keeps its last value.
  std::map<std::string, std::string, std::less<>> options;

  bool Has(std::string_view name) const { return options.find(name) != options.end(); }
  std::optional<std::string> Value(std::string_view name) const;
};

// Splits args into options and positional arguments. "-" alone is a positional
// argument (or a value); "--" ends the options. Returns nothing and sets `error` for an
// unknown option or a missing value.
std::optional<ParsedArgs> ParseArgs(const Args& args, std::initializer_list<OptionSpec> specs,
                                    std::string& error);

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
