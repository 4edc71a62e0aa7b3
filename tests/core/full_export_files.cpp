// Writes the full export of the shared fixture in every form and language into a
// folder, for check_full_export.py to read back with readers that are not ours.
#include <clocale>
#include <cstdio>
#include <filesystem>
#include <string>

#include "files/full_export.h"
#include "full_export_fixture.h"

int main(int argc, char** argv) {
  // The environment's locale, as a window program's toolkit sets it: a decimal comma
  // there must not reach the spreadsheet's numbers.
  std::setlocale(LC_ALL, "");
  if (argc != 2) {
    std::fprintf(stderr, "usage: full_export_files FOLDER\n");
    return 2;
  }
  const std::filesystem::path folder = argv[1];
  const zev::test_support::FullExportFixture fixture = zev::test_support::MakeFullExportFixture();
  for (const bool english : {false, true}) {
    zev::Dictionary words;
    if (english) words.LoadBuiltInEnglish();
    for (const char* extension : {".xlsx", ".csv"}) {
      const std::filesystem::path file = folder / (std::string(english ? "fixture-en" : "fixture-pl") + extension);
      if (const zev::Text error = zev::ExportFull(file, fixture.Input(), words); !error.empty()) {
        std::fprintf(stderr, "%s\n", words.Show(error).c_str());
        return 1;
      }
    }
  }
  return 0;
}
