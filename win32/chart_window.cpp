/*
 * Shows a record view as charts over a lane of event markers. ChartModel holds the layout in
 * pixels, PaintChart draws that layout with GDI, and ChartWindow turns mouse, key and size
 * messages into calls on the model, followed by a repaint. When the records change, the view's
 * listener runs Reload, which loads the model again. Create has to come before the window is used:
 * it makes the window and the font, and until the font exists WM_SIZE is ignored. The same font
 * measures text for the layout and draws it, so the two agree.
 */
#include "win32/chart_window.h"

#include <windowsx.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "i18n/dictionary.h"
#include "session/record_view.h"
#include "win32/look.h"
#include "win32/wide_text.h"

namespace zev::win32 {
namespace {

constexpr const wchar_t* kChartWindowClass = L"Zev2LogChartWindow";
// The window's sizes are designed for 96 dots per inch.
constexpr int kDesignDpi = 96;

COLORREF Colour(const ChartRgb& c) { return RGB(c.r, c.g, c.b); }

// Rounds to the nearest pixel, halves away from zero: 10.4 gives 10 and 10.5 gives 11.
int Px(double v) { return static_cast<int>(std::lround(v)); }

RECT ToRect(const ChartRect& r) { return RECT{r.left, r.top, r.right(), r.bottom()}; }

// A pen or brush selected for the lifetime of the object, deleted afterwards.
class Selected {
 public:
  Selected(HDC dc, HGDIOBJ object) : dc_(dc), object_(object), old_(::SelectObject(dc, object)) {}
  // The old object goes back first, because GDI objects must not be deleted while selected into a
  // device context. Where a pen and a brush share a scope, they are undone in reverse order.
  ~Selected() {
    ::SelectObject(dc_, old_);
    ::DeleteObject(object_);
  }
  // A copy would delete the same GDI object a second time.
  Selected(const Selected&) = delete;
  Selected& operator=(const Selected&) = delete;

 private:
  HDC dc_;
  HGDIOBJ object_;
  HGDIOBJ old_;
};

void Fill(HDC dc, const RECT& rect, const ChartRgb& colour) {
  HBRUSH brush = ::CreateSolidBrush(Colour(colour));
  ::FillRect(dc, &rect, brush);
  ::DeleteObject(brush);
}

void Line(HDC dc, int x1, int y1, int x2, int y2) {
  ::MoveToEx(dc, x1, y1, nullptr);
  ::LineTo(dc, x2, y2);
}

// A horizontal dashed line drawn as its dashes: a dashed pen's look differs between
// Windows versions and Wine, six pixels on and four off do not.
void DashedLine(HDC dc, int x1, int x2, int y) {
  // From 0 to 25 this draws 0-6, 10-16 and 20-25; the min cuts the last dash at x2.
  for (int x = x1; x < x2; x += 10) Line(dc, x, y, std::min(x + 6, x2), y);
}

void Frame(HDC dc, const RECT& rect, const ChartRgb& colour) {
  Selected pen(dc, ::CreatePen(PS_SOLID, 1, Colour(colour)));
  // Polyline does not close a figure, so the first corner is repeated. The lines run on rect.right
  // and rect.bottom themselves, one pixel beyond what FillRect covers.
  const POINT corners[] = {{rect.left, rect.top},
                           {rect.right, rect.top},
                           {rect.right, rect.bottom},
                           {rect.left, rect.bottom},
                           {rect.left, rect.top}};
  ::Polyline(dc, corners, 5);
}

void Text(HDC dc, int x, int y, const std::string& text) {
  const std::wstring wide = Wide(text);
  ::TextOutW(dc, x, y, wide.c_str(), static_cast<int>(wide.size()));
}

int Width(HDC dc, const std::wstring& text) {
  SIZE size{};
  ::GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size);
  return size.cx;
}

void DrawMarker(HDC dc, int x, int y, MarkerShape shape, const ChartRgb& colour, int size) {
  // Half the size, rounded down: a size of 9 gives h = 4, so the shapes reach about four pixels
  // from their centre. The edge colour is three quarters of the fill, so a channel of 200 becomes
  // 150.
  const int h = size / 2;
  const COLORREF fill = Colour(colour);
  const COLORREF edge = RGB(colour.r * 3 / 4, colour.g * 3 / 4, colour.b * 3 / 4);
  switch (shape) {
    case MarkerShape::Triangle:
    case MarkerShape::Diamond:
    case MarkerShape::Square:
    case MarkerShape::Circle: {
      Selected pen(dc, ::CreatePen(PS_SOLID, 1, edge));
      Selected brush(dc, ::CreateSolidBrush(fill));
      if (shape == MarkerShape::Triangle) {
        const POINT points[] = {{x, y - h}, {x + h, y + h}, {x - h, y + h}};
        ::Polygon(dc, points, 3);
      } else if (shape == MarkerShape::Diamond) {
        const POINT points[] = {{x, y - h}, {x + h, y}, {x, y + h}, {x - h, y}};
        ::Polygon(dc, points, 4);
      } else if (shape == MarkerShape::Square) {
        ::Rectangle(dc, x - h + 1, y - h + 1, x + h, y + h);
      } else {
        ::Ellipse(dc, x - h, y - h, x + h + 1, y + h + 1);
      }
      break;
    }
    case MarkerShape::Cross: {
      Selected pen(dc, ::CreatePen(PS_SOLID, 2, fill));
      Line(dc, x - h, y - h, x + h, y + h);
      Line(dc, x - h, y + h, x + h, y - h);
      break;
    }
    case MarkerShape::Bar: {
      Selected pen(dc, ::CreatePen(PS_SOLID, 1, fill));
      // LineTo leaves out its end pixel, hence the + 1: with h = 4 the bar covers y - 4 to y + 4.
      Line(dc, x, y - h, x, y + h + 1);
      break;
    }
  }
}

}  // namespace

ChartFont GdiChartFont(HFONT font) {
  // The returned measuring function holds this memory DC by shared pointer, so the DC lasts as
  // long as any copy of that function. The font is merely selected into it and still belongs to
  // the caller.
  std::shared_ptr<HDC__> dc(::CreateCompatibleDC(nullptr), [](HDC d) { ::DeleteDC(d); });
  ::SelectObject(dc.get(), font);
  TEXTMETRICW metrics{};
  ::GetTextMetricsW(dc.get(), &metrics);
  return ChartFont{[dc](std::string_view text) { return Width(dc.get(), Wide(text)); },
                   static_cast<int>(metrics.tmHeight)};
}

// Paints from back to front: backgrounds, band, grid, lines with their limits, markers, time axis,
// cursor, legend, message. A step moved earlier may be covered by a later one. SaveDC and
// RestoreDC give the caller's DC back its font, colours and clipping.
void PaintChart(HDC dc, const ChartModel& model, HFONT font) {
  const ChartLayout& layout = model.Layout();
  const int saved = ::SaveDC(dc);
  ::SelectObject(dc, font);
  ::SetBkMode(dc, TRANSPARENT);
  ::SetTextColor(dc, Colour(layout.text));
  TEXTMETRICW metrics{};
  ::GetTextMetricsW(dc, &metrics);
  const int lineHeight = metrics.tmHeight;
  Fill(dc, RECT{0, 0, layout.width, layout.height}, layout.background);

  // The panels' plots and the event lane together, so that the band, the vertical grid lines and
  // the cursor run through all of them at the same x.
  std::vector<RECT> plots;
  for (const auto& panel : layout.panels) plots.push_back(ToRect(panel.plot));
  plots.push_back(ToRect(layout.events));
  for (const RECT& plot : plots) Fill(dc, plot, layout.plotBackground);
  if (layout.band) {
    for (const RECT& plot : plots) {
      Fill(dc, RECT{Px(layout.band->first), plot.top, Px(layout.band->second), plot.bottom}, layout.bandFill);
    }
  }
  {
    Selected pen(dc, ::CreatePen(PS_SOLID, 1, Colour(layout.grid)));
    for (const auto& tick : layout.xTicks) {
      for (const RECT& plot : plots) Line(dc, Px(tick.position), plot.top, Px(tick.position), plot.bottom);
    }
    for (const auto& panel : layout.panels) {
      for (const auto& tick : panel.yTicks) {
        Line(dc, panel.plot.left, Px(tick.position), panel.plot.right(), Px(tick.position));
      }
    }
  }

  for (const auto& panel : layout.panels) {
    for (const auto& tick : panel.yTicks) {
      const std::wstring label = Wide(tick.label);
      // The box ends six pixels left of the plot and is centred on the tick: with a line height of
      // 15 and a tick at 100 it runs from 93 to 108.
      RECT box{0, Px(tick.position) - lineHeight / 2, panel.plot.left - 6, Px(tick.position) + lineHeight / 2 + 1};
      ::DrawTextW(dc, label.c_str(), static_cast<int>(label.size()), &box, DT_RIGHT | DT_VCENTER | DT_SINGLELINE);
    }
    // The clip keeps lines that leave the value or time range out of the neighbouring panels. It
    // is one pixel wider and taller because a clip rectangle excludes its right and bottom edges.
    // RestoreDC lifts it again before the frame and title are drawn.
    const int inner = ::SaveDC(dc);
    ::IntersectClipRect(dc, panel.plot.left, panel.plot.top, panel.plot.right() + 1, panel.plot.bottom() + 1);
    std::vector<POINT> points;
    for (const auto& line : panel.lines) {
      Selected pen(dc, ::CreatePen(PS_SOLID, 1, Colour(line.colour)));
      Selected brush(dc, ::CreateSolidBrush(Colour(line.colour)));
      for (const auto& segment : line.segments) {
        // Polyline needs at least two points, so a lone reading would vanish; it gets a dot five
        // pixels across instead, filled by the brush selected above.
        if (segment.size() == 1) {
          const int x = Px(segment[0].x), y = Px(segment[0].y);
          ::Ellipse(dc, x - 2, y - 2, x + 3, y + 3);
          continue;
        }
        points.clear();
        for (const auto& p : segment) points.push_back(POINT{Px(p.x), Px(p.y)});
        ::Polyline(dc, points.data(), static_cast<int>(points.size()));
      }
    }
    // The limits over the lines: the reference the values are read against.
    for (const auto& limit : panel.limits) {
      Selected pen(dc, ::CreatePen(PS_SOLID, 1, Colour(limit.colour)));
      DashedLine(dc, panel.plot.left, panel.plot.right(), Px(limit.y));
    }
    ::RestoreDC(dc, inner);
    Frame(dc, ToRect(panel.plot), layout.frame);
    // The title over a white box so that a line passing under it stays readable.
    const std::wstring title = Wide(panel.title);
    // Leaves four pixels on either side of the text: with the plot's left at 50 and a title 60
    // wide, the box covers 51 to 119 and the text 55 to 115.
    Fill(dc, RECT{panel.plot.left + 1, panel.plot.top + 1, panel.plot.left + Width(dc, title) + 9,
                  panel.plot.top + 1 + lineHeight},
         layout.background);
    ::TextOutW(dc, panel.plot.left + 5, panel.plot.top + 1, title.c_str(), static_cast<int>(title.size()));
  }

  {
    // Widened by a marker's size on both sides, so that markers at the very start or end of the
    // lane are not cut in half.
    const int inner = ::SaveDC(dc);
    ::IntersectClipRect(dc, layout.events.left - layout.markerSize, layout.events.top,
                        layout.events.right() + layout.markerSize, layout.events.bottom() + 1);
    for (const auto& marker : layout.markers) {
      DrawMarker(dc, Px(marker.centre.x), Px(marker.centre.y), marker.shape, marker.colour, layout.markerSize);
    }
    ::RestoreDC(dc, inner);
    Frame(dc, ToRect(layout.events), layout.frame);
  }

  // The time axis under the lane, each label centred under its tick yet inside the window.
  {
    Selected pen(dc, ::CreatePen(PS_SOLID, 1, Colour(layout.text)));
    const int base = layout.events.bottom() + 5;
    auto centred = [&](const std::wstring& text, double position) {
      const int w = Width(dc, text);
      // In a window 800 wide, a label 60 wide at position 10 would start at -20 and is moved to 2;
      // at 790 it would start at 760 and is moved to 738. The inner max keeps the upper bound from
      // falling below 2 when the label is wider than the window, as std::clamp requires.
      return std::clamp(Px(position) - w / 2, 2, std::max(2, layout.width - w - 2));
    };
    for (const auto& tick : layout.xTicks) {
      Line(dc, Px(tick.position), layout.events.bottom(), Px(tick.position), layout.events.bottom() + 4);
      const std::wstring label = Wide(tick.label);
      ::TextOutW(dc, centred(label, tick.position), base, label.c_str(), static_cast<int>(label.size()));
      if (!tick.subLabel.empty()) {
        const std::wstring date = Wide(tick.subLabel);
        ::TextOutW(dc, centred(date, tick.position), base + lineHeight, date.c_str(), static_cast<int>(date.size()));
      }
    }
  }

  if (layout.cursorX) {
    Selected pen(dc, ::CreatePen(PS_SOLID, 1, Colour(layout.cursor)));
    for (const RECT& plot : plots) Line(dc, Px(*layout.cursorX), plot.top, Px(*layout.cursorX), plot.bottom);
  }

  for (const auto& entry : layout.legend) {
    int x = entry.x;
    // The symbol takes 16 pixels and the text starts 22 to the right of entry.x; without a symbol
    // the text starts at entry.x itself. A dashed sample has two dashes, 0-6 and 10-16.
    if (entry.symbol) {
      if (entry.line) {
        Selected pen(dc, ::CreatePen(PS_SOLID, entry.dashed ? 1 : 2, Colour(entry.colour)));
        if (entry.dashed) {
          DashedLine(dc, x, x + 16, entry.y);
        } else {
          Line(dc, x, entry.y, x + 16, entry.y);
        }
      } else {
        DrawMarker(dc, x + 8, entry.y, entry.shape, entry.colour, layout.markerSize);
      }
      x += 22;
    }
    Text(dc, x, entry.y - lineHeight / 2, entry.text);
  }

  // The area is taken from the first panel, so without panels there is no place for the message
  // and front() would be undefined.
  if (!layout.message.empty() && !layout.panels.empty()) {
    const std::wstring message = Wide(layout.message);
    RECT area{layout.panels.front().plot.left, layout.panels.front().plot.top, layout.panels.front().plot.right(),
              layout.events.bottom()};
    ::DrawTextW(dc, message.c_str(), static_cast<int>(message.size()), &area, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
  }
  ::RestoreDC(dc, saved);
}

ChartWindow::ChartWindow(RecordView& view, std::function<void(std::size_t)> select)
    : view_(view), select_(std::move(select)) {}

ChartWindow::~ChartWindow() {
  // The listener goes first, since it captures this and a later change would call into a destroyed
  // object. The tests let an object go that never had Create called.
  if (listener_ != 0) view_.RemoveChangedListener(listener_);
  if (window_ != nullptr) ::DestroyWindow(window_);
  if (font_ != nullptr) ::DeleteObject(font_);
}

void ChartWindow::Create(HWND owner) {
  RegisterWindowClass(kChartWindowClass, &RoutedWindowProc<ChartWindow>, ProgramIcon(32));
  // Made small at first: the scale is taken from the window itself, so the window must exist
  // before its real size and font can be worked out. WM_SIZE messages sent during creation find
  // font_ null and are skipped.
  window_ = ::CreateWindowExW(0, kChartWindowClass, L"Wykres", WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, CW_USEDEFAULT, 100,
                              100, owner, nullptr, ::GetModuleHandleW(nullptr), this);
  const DesignScale sc = DesignScale::For(window_, kDesignDpi);
  font_ = MakeFont(kInterfaceFamily, sc(11));
  listener_ = view_.AddChangedListener([this] { Reload(); });
  const SIZE outer = OuterSize(window_, sc(1000), sc(680));
  ::SetWindowPos(window_, nullptr, 0, 0, outer.cx, outer.cy, SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOMOVE);
  RECT client{};
  ::GetClientRect(window_, &client);
  model_.SetSize(client.right, client.bottom, GdiChartFont(font_));
  Reload();
}

void ChartWindow::SetTexts(const Dictionary& words, char decimalSeparator) {
  SetText(window_, words.Translate("Wykres"));
  model_.SetTexts(&words, decimalSeparator);
  Redraw();
}

void ChartWindow::Bring() {
  ::ShowWindow(window_, SW_SHOW);
  ::SetForegroundWindow(window_);
  ::BringWindowToTop(window_);
  ::SetFocus(window_);
}

void ChartWindow::Reload() {
  model_.Load(view_);
  Redraw();
}

void ChartWindow::Redraw() {
  // This only marks the window as needing paint; several changes before the next WM_PAINT cost one
  // drawing. FALSE asks for no erasing. The null test allows calls before Create.
  if (window_ != nullptr) ::InvalidateRect(window_, nullptr, FALSE);
}

void ChartWindow::OnPaint() {
  PAINTSTRUCT paint{};
  HDC dc = ::BeginPaint(window_, &paint);
  RECT client{};
  ::GetClientRect(window_, &client);
  // Drawn off screen, then copied in one go.
  HDC memory = ::CreateCompatibleDC(dc);
  // Made compatible with the window's DC, not with memory: a new memory DC holds a monochrome
  // bitmap, and the chart would lose its colours. The sides are at least 1, even when the client
  // area has no width or height.
  HBITMAP bitmap = ::CreateCompatibleBitmap(dc, std::max<LONG>(client.right, 1), std::max<LONG>(client.bottom, 1));
  HGDIOBJ old = ::SelectObject(memory, bitmap);
  PaintChart(memory, model_, font_);
  ::BitBlt(dc, 0, 0, client.right, client.bottom, memory, 0, 0, SRCCOPY);
  ::SelectObject(memory, old);
  ::DeleteObject(bitmap);
  ::DeleteDC(memory);
  ::EndPaint(window_, &paint);
}

// Keys that change the model fall out of the switch to the repaint; Escape and unknown keys return
// without one.
void ChartWindow::OnKey(WPARAM key) {
  switch (key) {
    case VK_ADD:
    case VK_OEM_PLUS: model_.ZoomIn(); break;
    case VK_SUBTRACT:
    case VK_OEM_MINUS: model_.ZoomOut(); break;
    case VK_LEFT: model_.Step(-1); break;
    case VK_RIGHT: model_.Step(+1); break;
    case VK_HOME: model_.Reset(); break;
    case VK_ESCAPE: ::ShowWindow(window_, SW_HIDE); return;
    default: return;
  }
  Redraw();
}

LRESULT ChartWindow::HandleMessage(HWND window, UINT message, WPARAM w, LPARAM l) {
  switch (message) {
    case WM_SIZE:
      if (font_ != nullptr) {
        model_.SetSize(LOWORD(l), HIWORD(l), GdiChartFont(font_));
        Redraw();
      }
      return 0;
    case WM_ERASEBKGND: return 1;  // the paint covers every pixel
    case WM_PAINT: OnPaint(); return 0;
    case WM_MOUSEWHEEL: {
      // The wheel message carries screen coordinates, unlike the button and move messages, so they
      // are converted before the model uses x as the centre of the zoom.
      POINT at{GET_X_LPARAM(l), GET_Y_LPARAM(l)};
      ::ScreenToClient(window, &at);
      // One notch forward zooms by 1.25, two by 1.5625 and one back by 0.8, so equal turns cancel
      // out. Wheels that report parts of a notch zoom in proportion.
      model_.ZoomAt(at.x, std::pow(1.25, GET_WHEEL_DELTA_WPARAM(w) / static_cast<double>(WHEEL_DELTA)));
      Redraw();
      return 0;
    }
    // Starts a gesture that the move and release messages carry on. Shift is read here alone, so
    // letting go of it midway does not turn a band into a pan. The capture brings moves and the
    // release even from outside the window.
    case WM_LBUTTONDOWN:
      pressedAt_ = POINT{GET_X_LPARAM(l), GET_Y_LPARAM(l)};
      lastAt_ = *pressedAt_;
      banding_ = (w & MK_SHIFT) != 0;
      dragged_ = false;
      ::SetCapture(window);
      ::SetFocus(window);
      return 0;
    case WM_MOUSEMOVE: {
      if (!pressedAt_) return 0;
      const POINT at{GET_X_LPARAM(l), GET_Y_LPARAM(l)};
      // A press that wanders less than four pixels, across plus down, still counts as a click: (2,
      // 1) does, (3, 1) starts a drag. Once started, a drag stays one even if the mouse returns.
      if (!dragged_ && std::abs(at.x - pressedAt_->x) + std::abs(at.y - pressedAt_->y) < 4) return 0;
      dragged_ = true;
      if (banding_) {
        model_.SetBand(std::pair<double, double>(pressedAt_->x, at.x));
      } else {
        // Pans by the step since the last handled move. lastAt_ stays at the press point below the
        // threshold, so nothing is lost: pressed at 100, a move to 102 is ignored, 105 pans by 5
        // and 109 by 4.
        model_.PanPixels(at.x - lastAt_.x);
      }
      lastAt_ = at;
      Redraw();
      return 0;
    }
    case WM_LBUTTONUP: {
      if (!pressedAt_) return 0;
      const POINT start = *pressedAt_;
      const POINT at{GET_X_LPARAM(l), GET_Y_LPARAM(l)};
      // Cleared before ReleaseCapture, which sends WM_CAPTURECHANGED at once; that handler would
      // otherwise take this normal end for a lost capture.
      pressedAt_.reset();
      ::ReleaseCapture();
      if (banding_ && dragged_) {
        model_.SetBand(std::nullopt);
        // Zooms to the stretch between press and release, after the band is removed. A pan needs
        // nothing more here, and a press without a drag, with Shift or not, is treated as a click
        // on a record.
        model_.ZoomToPixels(start.x, at.x);
      } else if (!dragged_) {
        if (const auto record = model_.HitTest(at.x, at.y)) {
          model_.SetCurrent(*record);
          if (select_) select_(*record);
        }
      }
      Redraw();
      return 0;
    }
    case WM_CAPTURECHANGED:
      // Another window took the capture in mid-gesture, so no release will come: the gesture is
      // dropped and its band removed without zooming.
      if (pressedAt_ && reinterpret_cast<HWND>(l) != window) {
        pressedAt_.reset();
        model_.SetBand(std::nullopt);
        Redraw();
      }
      return 0;
    case WM_KEYDOWN: OnKey(w); return 0;
    case WM_CLOSE:
      // Closing only hides it: it opens again where it was.
      ::ShowWindow(window, SW_HIDE);
      return 0;
    default: break;
  }
  return ::DefWindowProcW(window, message, w, l);
}

}  // namespace zev::win32
