// Any bytes as a fact file from a shared folder: the reader either refuses them with a
// reason or gives a fact whose file, written again, is exactly these bytes (the format
// has one spelling per fact), and whose name is made of its uuid alone.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "store/fact_files.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  std::string error;
  const auto fact = zev::store::ReadFactFile(bytes, error);
  if (!fact) {
    if (error.empty()) std::abort();
    return 0;
  }
  if (zev::store::WriteFactFile(*fact) != bytes) std::abort();
  const std::string name = zev::store::FactFileName(*fact);
  if (name.find('/') != std::string::npos || name.find('\\') != std::string::npos ||
      name.find("..") != std::string::npos) {
    std::abort();
  }
  return 0;
}
