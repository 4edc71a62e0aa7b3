#include "cli/cli_common.h"

#include <cstdio>

#include "i18n/dictionary.h"
#include "i18n/locale_env.h"
#include "i18n/printable.h"

namespace zev::cli {

std::optional<std::string> ParsedArgs::Value(std::string_view name) const {
  const auto it = options.find(name);
  if (it == options.end()) return std::nullopt;
  return it->second;
}

std::optional<ParsedArgs> ParseArgs(const Args& args, std::initializer_list<OptionSpec> specs,
                                    std::string& error) {
  ParsedArgs parsed;
  bool optionsEnded = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
      parsed.positional.push_back(arg);
      continue;
    }
    if (arg == "--") {
      optionsEnded = true;
      continue;
    }
    std::string_view name = arg;
    std::optional<std::string> inlineValue;
    if (const auto eq = name.find('='); eq != std::string_view::npos && name.starts_with("--")) {
      inlineValue = std::string(name.substr(eq + 1));
      name = name.substr(0, eq);
    }
    const OptionSpec* spec = nullptr;
    for (const OptionSpec& s : specs) {
      if (s.name == name) spec = &s;
    }
    if (spec == nullptr) {
      error = "unknown option '" + std::string(name) + "'";
      return std::nullopt;
    }
    if (!spec->takesValue) {
      if (inlineValue) {
        error = "option '" + std::string(name) + "' takes no value";
        return std::nullopt;
      }
      parsed.options.insert_or_assign(std::string(name), std::string());
      continue;
    }
    if (!inlineValue) {
      if (i + 1 >= args.size()) {
        error = "option '" + std::string(name) + "' needs a value";
        return std::nullopt;
      }
      inlineValue = args[++i];
    }
    parsed.options.insert_or_assign(std::string(name), *inlineValue);
  }
  return parsed;
}

std::optional<Language> ParseLanguage(std::string_view text) {
  if (text == "pl") return Language::Polish;
  if (text == "en") return Language::English;
  return std::nullopt;
}

Language DefaultLanguage() { return UiLanguageIsPolish() ? Language::Polish : Language::English; }

void ApplyLanguage(Language language, Dictionary& dictionary) {
  if (language == Language::English) {
    dictionary.LoadBuiltInEnglish();
  } else {
    dictionary.Reset();
  }
}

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

void PrintError(std::string_view message) {
  // Messages name files and carry texts from devices: nothing in them may steer the terminal.
  const std::string shown = Printable(message);
  std::fprintf(stderr, "zevlog: %s\n", shown.c_str());
}

int UsageError(std::string_view command, std::string_view message) {
  PrintError(message);
  std::fprintf(stderr, "(see zevlog %.*s --help)\n", static_cast<int>(command.size()), command.data());
  return kExitUsage;
}

}  // namespace zev::cli
