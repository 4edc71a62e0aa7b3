/*
 * Converts layout sizes to the screen's density, keeps windows within the screen and picks
 * typefaces. Callers take a DesignScale from ForScreen and apply it to each size. Font sizes must
 * be scaled before they reach InterfaceFont, which takes them as they are.
 */
#include "app/look.h"

#include <QFontDatabase>
#include <QGuiApplication>
#include <QScreen>
#include <QStringList>
#include <QWidget>

#include <algorithm>

#include <cmath>
#include <initializer_list>

DesignScale DesignScale::ForScreen(int designDpi) {
  int dpi = designDpi;
  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    dpi = static_cast<int>(std::lround(screen->logicalDotsPerInch()));
  }
  // Without a screen or a usable density the scale is one to one.
  return DesignScale(dpi > 0 ? dpi : designDpi, designDpi);
}

// From 96 to 144 dpi, 1 gives (144 + 48) / 96 = 2 and -1 gives -2; division truncates toward zero,
// hence the separate negative branch.
int DesignScale::operator()(int designPx) const {
  // Rounded to the nearest pixel, halves away from zero.
  const long long num = static_cast<long long>(designPx) * screen_;
  const long long half = design_ / 2;
  return static_cast<int>(num >= 0 ? (num + half) / design_ : -((-num + half) / design_));
}

// Each number is rounded alone, so edges can shift by a pixel: from 120 to 96 dpi, left 3 and
// width 3 end at 4, while 6 scales to 5.
QRect DesignScale::Rect(int left, int top, int width, int height) const {
  return QRect((*this)(left), (*this)(top), (*this)(width), (*this)(height));
}

QSize WithinScreen(QSize wanted, const QWidget& window) {
  const QScreen* screen = window.screen();
  if (screen == nullptr) screen = QGuiApplication::primaryScreen();
  if (screen == nullptr) return wanted;
  // The frame is not known before the window is first shown: a title bar and borders
  // as window managers draw them.
  constexpr int kFrameWidth = 16;
  constexpr int kFrameHeight = 48;
  const QRect room = screen->availableGeometry();
  return QSize(std::max(1, std::min(wanted.width(), room.width() - kFrameWidth)),
               std::max(1, std::min(wanted.height(), room.height() - kFrameHeight)));
}

namespace {

// The order of names is the preference.
QString FirstAvailable(std::initializer_list<const char*> wanted) {
  const QStringList families = QFontDatabase::families();
  for (const char* name : wanted) {
    const QString family = QString::fromLatin1(name);
    if (families.contains(family, Qt::CaseInsensitive)) return family;
  }
  return QFontDatabase::systemFont(QFontDatabase::GeneralFont).family();
}

}  // namespace

QString InterfaceFamily() {
  // Looked up once, at the first call, which needs the application object to exist.
  static const QString family = FirstAvailable({"Tahoma", "Liberation Sans", "DejaVu Sans"});
  return family;
}

QString TableFamily() {
  static const QString family = FirstAvailable({"Arial", "Liberation Sans", "DejaVu Sans"});
  return family;
}

QFont InterfaceFont(int pixelSize, bool bold) {
  QFont font(InterfaceFamily());
  // Qt rejects a pixel size of zero or less.
  font.setPixelSize(pixelSize > 0 ? pixelSize : 1);
  font.setBold(bold);
  return font;
}
