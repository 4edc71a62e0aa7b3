/*
 * Passes the captions and hints of all the buttons to zev::AssignAccessKeys in one call, then sets
 * each button's text from the result at the same index.
 */
#include "app/button_keys.h"

#include <QAbstractButton>

std::vector<zev::AccessKeyed> SetAccessKeys(const std::vector<KeyedButton>& buttons) {
  std::vector<zev::ButtonCaption> captions;
  captions.reserve(buttons.size());
  for (const KeyedButton& b : buttons) captions.push_back({b.caption.toStdString(), b.hint.toStdString()});
  std::vector<zev::AccessKeyed> keys = zev::AssignAccessKeys(captions);
  for (std::size_t i = 0; i < buttons.size(); ++i) {
    buttons[i].button->setText(QString::fromStdString(keys[i].caption));
  }
  return keys;
}
