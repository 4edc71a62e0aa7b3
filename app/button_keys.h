// Alt-letter access keys on a window's buttons, chosen by the session's rule so that
// the Qt and the Win32 windows mark the same letters.
#pragma once

#include <QString>

#include <vector>

#include "session/access_keys.h"

class QAbstractButton;

struct KeyedButton {
  QAbstractButton* button;
  QString caption;  // as the window shows it
  QString hint;     // a word to take the key from when the caption has no letter (">>>")
};

// Sets every caption with its key marked ("&Odbierz"). Returns each button's key; a
// key that is not in its caption (inCaption false) needs a shortcut of the caller's.
std::vector<zev::AccessKeyed> SetAccessKeys(const std::vector<KeyedButton>& buttons);
