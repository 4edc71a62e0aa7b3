// Text from outside (a device's version text, a file name) shown to a person: control
// characters become visible escapes, so no device or file name can move the cursor,
// retitle the window or clear the screen of the terminal that shows it.
#pragma once

#include <string>
#include <string_view>

namespace zev {

// `text` (UTF-8) with C0 controls, DEL and C1 controls written as \xNN (\x1b for ESC,
// \xc2\x9b-style bytes for U+009B), the invisible bidirectional and zero-width characters
// written the same way (\xe2\x80\xae for U+202E), and bytes that are not UTF-8 as \xNN too.
// Everything else, Polish letters included, stays as it is.
std::string Printable(std::string_view text);

}  // namespace zev
