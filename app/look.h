// Layout pixels to screen pixels, and the typefaces of the windows.
#pragma once

#include <QFont>
#include <QRect>
#include <QSize>
#include <QString>

class QWidget;

// The windows were laid out on screens of a known density (120 dots per inch for the
// main window and the filter, 96 for the progress and log windows); sizes, positions
// and font heights scale by the screen's logical density over that one.
class DesignScale {
 public:
  DesignScale(int screenDpi, int designDpi) : screen_(screenDpi), design_(designDpi) {}
  // For the screen the widgets will appear on.
  static DesignScale ForScreen(int designDpi);

  int operator()(int designPx) const;
  QRect Rect(int left, int top, int width, int height) const;
  int ScreenDpi() const { return screen_; }

 private:
  int screen_;
  int design_;
};

// Tahoma where the system has it, otherwise the closest sans-serif available.
QString InterfaceFamily();
// Arial for the table, or a typeface with the same metrics.
QString TableFamily();

QFont InterfaceFont(int pixelSize, bool bold = false);

// A window's first size: the one its layout was made for, or as much of the screen it
// opens on as there is (a 1024 x 600 netbook), with room left for the window
// manager's frame, so that no button opens beyond the screen's edge.
QSize WithinScreen(QSize wanted, const QWidget& window);
