// Any file, of any size, handed to the log-file reader: it either takes exactly the
// bytes of a whole log or refuses and leaves the image as it was.
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "files/log_file.h"
#include "log/log_image.h"

namespace {

const std::filesystem::path& ScratchFile() {
  static const std::filesystem::path path =
      std::filesystem::temp_directory_path() / ("zev-fuzz-" + std::to_string(getpid()) + ".zev");
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  {
    std::FILE* f = std::fopen(ScratchFile().c_str(), "wb");
    if (!f) std::abort();
    if (size && std::fwrite(data, 1, size, f) != size) std::abort();
    std::fclose(f);
  }
  static auto image = std::make_unique<zev::LogImage>();
  image->header.recordCount = 77;  // a marker of "the old image"
  image->memory[1].status = 0x42;
  const zev::LogImage before = *image;

  const zev::Text error = zev::ReadLogFile(ScratchFile(), *image);
  if (size == zev::kLogFileSize) {
    if (!error.empty()) std::abort();
    std::array<std::uint8_t, zev::kLogFileSize> back{};
    zev::EncodeImage(*image, back);
    for (std::size_t i = 0; i < size; ++i)
      if (back[i] != data[i]) std::abort();
  } else {
    if (error.empty()) std::abort();
    if (!(*image == before)) std::abort();
  }
  *image = before;
  return 0;
}
