// Access keys (Alt + letter) for the buttons of one window, in the current language:
// every button gets a letter of its own, so that no two controls of a window answer the
// same key. Both window programs mark them the same way ("&Odbierz").
#pragma once

#include <string>
#include <vector>

namespace zev {

struct ButtonCaption {
  std::string text;  // the caption as shown (UTF-8)
  std::string hint;  // where to take a letter from when the caption has none (">>>")
};

struct AccessKeyed {
  std::string caption;  // the caption with "&" before its key letter ("&&" for a literal "&")
  char key = 0;         // the key letter, upper case; 0: none could be given
  bool inCaption = false;  // the letter is marked in the caption (else: from the hint)
};

// Letters are ASCII letters and digits, compared without letter case; a caption's own
// word starts are preferred, then its other letters, then the hint's letters.
std::vector<AccessKeyed> AssignAccessKeys(const std::vector<ButtonCaption>& captions);

}  // namespace zev
