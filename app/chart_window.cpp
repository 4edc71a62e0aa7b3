/*
 * Draws a laid-out zev::ChartModel with QPainter and turns the mouse, the wheel and the keys into
 * calls on that model. PaintChart only reads the model's layout, so input handlers change the
 * model first and then call update(), and the next paintEvent shows the result. Records arrive
 * through a listener on the record view, sizes and text measures through SetSize. A click goes the
 * other way: the model finds the record under the mouse, and the select callback passes its index
 * to the owner.
 */
#include "app/chart_window.h"

#include <QFontMetrics>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QPolygonF>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <vector>

#include "app/look.h"
#include "i18n/dictionary.h"
#include "session/record_view.h"

namespace {

QColor ColourOf(const zev::ChartRgb& c, int alpha = 255) { return QColor(c.r, c.g, c.b, alpha); }

QString Q(const std::string& text) { return QString::fromStdString(text); }

// Draws one marker centred on `c`. Cross and Bar are mere strokes, so they replace the darker
// outline pen with one in the full colour. The brush is reset at the end, but the pen stays
// changed, so callers set their own before drawing on.
void DrawMarker(QPainter& painter, QPointF c, zev::MarkerShape shape, const zev::ChartRgb& colour, double size) {
  const double h = size / 2;
  const QColor fill = ColourOf(colour);
  painter.setPen(QPen(fill.darker(130), 1));
  painter.setBrush(fill);
  switch (shape) {
    case zev::MarkerShape::Triangle: {
      const QPointF points[] = {{c.x(), c.y() - h}, {c.x() + h, c.y() + h}, {c.x() - h, c.y() + h}};
      painter.drawPolygon(points, 3);
      break;
    }
    case zev::MarkerShape::Diamond: {
      const QPointF points[] = {{c.x(), c.y() - h}, {c.x() + h, c.y()}, {c.x(), c.y() + h}, {c.x() - h, c.y()}};
      painter.drawPolygon(points, 4);
      break;
    }
    case zev::MarkerShape::Square: painter.drawRect(QRectF(c.x() - h + 1, c.y() - h + 1, size - 2, size - 2)); break;
    case zev::MarkerShape::Circle: painter.drawEllipse(c, h, h); break;
    case zev::MarkerShape::Cross:
      painter.setPen(QPen(fill, 2));
      painter.drawLine(QPointF(c.x() - h, c.y() - h), QPointF(c.x() + h, c.y() + h));
      painter.drawLine(QPointF(c.x() - h, c.y() + h), QPointF(c.x() + h, c.y() - h));
      break;
    case zev::MarkerShape::Bar:
      painter.setPen(QPen(fill, 1));
      painter.drawLine(QPointF(c.x(), c.y() - h), QPointF(c.x(), c.y() + h));
      break;
  }
  painter.setBrush(Qt::NoBrush);
}

QRect ToQt(const zev::ChartRect& r) { return QRect(r.left, r.top, r.width, r.height); }

}  // namespace

zev::ChartFont QtChartFont(const QFont& font) {
  const QFontMetrics metrics(font);
  // The lambda keeps its own copy of the metrics, so the measure outlives the font it was made
  // from. The text is UTF-8 and need not end in a zero, hence the explicit length.
  return zev::ChartFont{[metrics](std::string_view text) {
                          return metrics.horizontalAdvance(QString::fromUtf8(text.data(), static_cast<int>(text.size())));
                        },
                        metrics.height()};
}

// The order of drawing is the order of layers: backgrounds, range band, time grid, panels,
// markers, axis, cursor, legend and last the message. Moving a step changes what covers what.
void PaintChart(QPainter& painter, const zev::ChartModel& model, const QRect& rect) {
  const zev::ChartLayout& layout = model.Layout();
  painter.save();
  // The layout counts from its own corner at 0,0; after this shift its coordinates are used
  // unchanged, wherever `rect` lies on the device.
  painter.translate(rect.topLeft());
  painter.setClipRect(QRect(0, 0, rect.width(), rect.height()));
  painter.fillRect(QRect(0, 0, layout.width, layout.height), ColourOf(layout.background));
  const QFontMetrics metrics(painter.font());
  const QColor text = ColourOf(layout.text);
  const QColor grid = ColourOf(layout.grid);
  const QColor frame = ColourOf(layout.frame);

  // The plots and the marker lane, with the time grid through all of them.
  std::vector<QRect> plots;
  for (const auto& panel : layout.panels) plots.push_back(ToQt(panel.plot));
  // The marker lane joins the list as one more plot, so background, band, time grid and cursor
  // line run through it as through the panels.
  plots.push_back(ToQt(layout.events));
  for (const QRect& plot : plots) painter.fillRect(plot, ColourOf(layout.plotBackground));
  if (layout.band) {
    const QColor band = ColourOf(layout.bandFill, 160);
    for (const QRect& plot : plots) {
      painter.fillRect(QRectF(layout.band->first, plot.top(), layout.band->second - layout.band->first, plot.height()),
                       band);
    }
  }
  painter.setPen(QPen(grid, 1));
  for (const auto& tick : layout.xTicks) {
    for (const QRect& plot : plots) painter.drawLine(QPointF(tick.position, plot.top()), QPointF(tick.position, plot.bottom()));
  }

  for (const auto& panel : layout.panels) {
    const QRect plot = ToQt(panel.plot);
    painter.setPen(QPen(grid, 1));
    for (const auto& tick : panel.yTicks) {
      painter.drawLine(QPointF(plot.left(), tick.position), QPointF(plot.right(), tick.position));
    }
    painter.setPen(text);
    for (const auto& tick : panel.yTicks) {
      // The box is as high as one text line and centred on the tick, and it ends 6 pixels before
      // the plot: with the plot at 50, labels are right-aligned at 44.
      const QRectF box(0, tick.position - metrics.height() / 2.0, plot.left() - 6, metrics.height());
      painter.drawText(box, Qt::AlignRight | Qt::AlignVCenter, Q(tick.label));
    }
    painter.save();
    // Keeps lines of a zoomed or panned chart out of the labels and the neighbouring panels. The
    // extra pixel takes in the end of the limit lines, which run to left + width, one past
    // QRect::right().
    painter.setClipRect(plot.adjusted(0, 0, 1, 1));
    // Lines one pixel wide without smoothing: a full log's lines paint in a few
    // milliseconds, smoothed they take twice as long and look hardly different.
    painter.setRenderHint(QPainter::Antialiasing, false);
    for (const auto& line : panel.lines) {
      // Slightly translucent, so that where two lines of a panel cross both stay visible.
      const QColor colour = ColourOf(line.colour, panel.lines.size() > 1 ? 190 : 255);
      // A cosmetic pen one pixel wide: drawn a line at a time, whereas a wider one makes
      // the painter stroke thousands of crossing segments as one outline.
      QPen pen(colour, 1);
      // Cosmetic means the width ignores the painter's scaling, so the line stays one device pixel
      // wide on a scaled painter too.
      pen.setCosmetic(true);
      painter.setPen(pen);
      for (const auto& segment : line.segments) {
        // A polyline of a single point has no length and would leave no trace, so a lone value is
        // drawn as a dot.
        if (segment.size() == 1) {
          painter.setBrush(colour);
          painter.drawEllipse(QPointF(segment[0].x, segment[0].y), 2.2, 2.2);
          painter.setBrush(Qt::NoBrush);
          continue;
        }
        QPolygonF polyline;
        polyline.reserve(static_cast<qsizetype>(segment.size()));
        for (const auto& p : segment) polyline.append(QPointF(p.x, p.y));
        painter.drawPolyline(polyline);
      }
    }
    // The limits over the lines: the reference the values are read against.
    for (const auto& limit : panel.limits) {
      painter.setPen(QPen(ColourOf(limit.colour), 1, Qt::DashLine));
      painter.drawLine(QPointF(plot.left(), limit.y), QPointF(plot.left() + plot.width(), limit.y));
    }
    painter.restore();
    painter.setPen(QPen(frame, 1));
    painter.drawRect(plot);
    // The title over a light box so that a line passing under it stays readable.
    const QString title = Q(panel.title);
    const QRect titleBox(plot.left() + 1, plot.top() + 1, metrics.horizontalAdvance(title) + 8, metrics.height());
    painter.fillRect(titleBox, QColor(255, 255, 255, 210));
    painter.setPen(text);
    painter.drawText(titleBox, Qt::AlignCenter, title);
  }

  const QRect lane = ToQt(layout.events);
  painter.save();
  // Widened by a marker's size on both sides, so that a marker standing on the lane's first or
  // last pixel is not cut in half.
  painter.setClipRect(lane.adjusted(-layout.markerSize, 0, layout.markerSize, 1));
  {
    // A full log has thousands of markers: each style is drawn once, smoothly, into a
    // small image that is then copied to every place it stands.
    struct Sprite {
      zev::MarkerShape shape;
      zev::ChartRgb colour;
      QPixmap image;
    };
    std::vector<Sprite> sprites;
    sprites.reserve(16);  // a few styles; the references handed out stay valid
    // Two spare pixels on each side leave room for the outline and its smoothed edge, which reach
    // beyond the marker's nominal size.
    const int side = layout.markerSize + 4;
    const qreal ratio = painter.device()->devicePixelRatioF();
    auto spriteOf = [&](const zev::ChartMarker& marker) -> const QPixmap& {
      for (const Sprite& sprite : sprites) {
        if (sprite.shape == marker.shape && sprite.colour == marker.colour) return sprite.image;
      }
      // The image is sized in device pixels: a marker size of 8 gives a side of 12, and at a ratio
      // of 2 an image of 24 by 24. With the ratio set on it, the image is still drawn and
      // addressed as 12 by 12.
      QPixmap image(static_cast<int>(side * ratio), static_cast<int>(side * ratio));
      image.setDevicePixelRatio(ratio);
      image.fill(Qt::transparent);
      QPainter sprite(&image);
      sprite.setRenderHint(QPainter::Antialiasing, true);
      DrawMarker(sprite, QPointF(side / 2.0, side / 2.0), marker.shape, marker.colour, layout.markerSize);
      // The painter must let go of the image before it is moved into the list.
      sprite.end();
      sprites.push_back({marker.shape, marker.colour, std::move(image)});
      return sprites.back().image;
    };
    for (const auto& marker : layout.markers) {
      painter.drawPixmap(QPointF(marker.centre.x - side / 2.0, marker.centre.y - side / 2.0), spriteOf(marker));
    }
  }
  painter.restore();
  painter.setPen(QPen(frame, 1));
  painter.drawRect(lane);

  // The time axis under the lane.
  painter.setPen(text);
  for (const auto& tick : layout.xTicks) {
    painter.drawLine(QPointF(tick.position, lane.bottom()), QPointF(tick.position, lane.bottom() + 4));
    // Centred under the tick, yet never cut off by the window's edges.
    auto centred = [&](const QString& label) {
      const double w = metrics.horizontalAdvance(label);
      // In a layout 1000 wide, a label of 60 at tick 990 would start at 960 and is moved back to
      // 938; at tick 10 it would start at -20 and is moved to 2. The inner max keeps the upper
      // bound from falling below the lower one in a very narrow layout, which std::clamp does not
      // allow.
      return std::clamp(tick.position - w / 2, 2.0, std::max(2.0, layout.width - w - 2));
    };
    const QString label = Q(tick.label);
    // drawText with a point takes the baseline, so the ascent is added to place the text's top 5
    // pixels under the lane.
    painter.drawText(QPointF(centred(label), lane.bottom() + 5 + metrics.ascent()), label);
    if (!tick.subLabel.empty()) {
      const QString date = Q(tick.subLabel);
      painter.drawText(QPointF(centred(date), lane.bottom() + 5 + metrics.height() + metrics.ascent()), date);
    }
  }

  if (layout.cursorX) {
    painter.setPen(QPen(ColourOf(layout.cursor), 1));
    for (const QRect& plot : plots) painter.drawLine(QPointF(*layout.cursorX, plot.top()), QPointF(*layout.cursorX, plot.bottom()));
  }

  // The legend.
  painter.setRenderHint(QPainter::Antialiasing, true);
  for (const auto& entry : layout.legend) {
    int x = entry.x;
    if (entry.symbol) {
      if (entry.line) {
        painter.setPen(QPen(ColourOf(entry.colour), entry.dashed ? 1 : 2, entry.dashed ? Qt::DashLine : Qt::SolidLine));
        painter.drawLine(QPointF(x, entry.y), QPointF(x + 16, entry.y));
      } else {
        DrawMarker(painter, QPointF(x + 8, entry.y), entry.shape, entry.colour, layout.markerSize);
      }
      // A line sample is 16 wide and a marker sits at its middle, x + 8; 6 more pixels separate
      // either from the text. Entries without a symbol start at x itself.
      x += 22;
    }
    painter.setPen(text);
    // entry.y is the middle of the row. With a height of 16 and an ascent of 12 the baseline falls
    // at y + 4.
    painter.drawText(QPointF(x, entry.y - metrics.height() / 2.0 + metrics.ascent()), Q(entry.text));
  }
  painter.setRenderHint(QPainter::Antialiasing, false);

  // The panel check guards front(), which needs at least one panel. The message is centred over
  // everything from the first panel's top to the lane's bottom.
  if (!layout.message.empty() && !layout.panels.empty()) {
    const QRect area(layout.panels.front().plot.left, layout.panels.front().plot.top, layout.panels.front().plot.width,
                     layout.events.bottom() - layout.panels.front().plot.top);
    painter.setPen(text);
    painter.drawText(area, Qt::AlignCenter | Qt::TextWordWrap, Q(layout.message));
  }
  painter.restore();
}

ChartWindow::ChartWindow(zev::RecordView& view, std::function<void(std::size_t)> select, QWidget* owner)
    : QWidget(owner, Qt::Window), view_(view), select_(std::move(select)) {
  setObjectName(QStringLiteral("chartWindow"));
  setAttribute(Qt::WA_QuitOnClose, false);
  // Qt no longer clears the window before a paint, so PaintChart has to cover all of it; its first
  // fill does so as long as the layout has the window's size.
  setAttribute(Qt::WA_OpaquePaintEvent, true);
  setFocusPolicy(Qt::StrongFocus);
  const DesignScale sc = DesignScale::ForScreen(96);
  setFont(InterfaceFont(sc(11)));
  setMinimumSize(sc(420), sc(360));
  resize(WithinScreen(QSize(sc(1000), sc(680)), *this));
  // A hidden window gets its resize event only when it is shown, so the model is given its size
  // here. The font must already be set, since the texts are measured with it.
  model_.SetSize(width(), height(), QtChartFont(font()));
  listener_ = view_.AddChangedListener([this] { Reload(); });
  Reload();
}

// The listener holds `this`; left registered, it would call into a destroyed window at the view's
// next change.
ChartWindow::~ChartWindow() { view_.RemoveChangedListener(listener_); }

void ChartWindow::SetTexts(const zev::Dictionary& words, char decimalSeparator) {
  setWindowTitle(QString::fromStdString(std::string(words.Translate("Wykres"))));
  model_.SetTexts(&words, decimalSeparator);
  update();
}

void ChartWindow::Reload() {
  model_.Load(view_);
  update();
}

void ChartWindow::Bring() {
  show();
  raise();
  activateWindow();
  // The keys that zoom and step arrive in keyPressEvent only while the window has the focus.
  setFocus();
}

void ChartWindow::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  // The painter starts with the widget's font, the same one SetSize measured with, so the texts
  // fit the places laid out for them.
  PaintChart(painter, model_, rect());
}

void ChartWindow::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // No update() is needed, since Qt repaints a resized widget by itself.
  model_.SetSize(width(), height(), QtChartFont(font()));
}

void ChartWindow::wheelEvent(QWheelEvent* event) {
  const int steps = event->angleDelta().y();
  if (steps == 0) return;
  // A usual wheel notch is 120 units and gives a factor of 1.25, a notch back 0.8. Fine wheels and
  // touchpads send less: 60 units give about 1.12, so two halves multiply to one whole notch.
  model_.ZoomAt(event->position().x(), std::pow(1.25, steps / 120.0));
  update();
  event->accept();
}

// Only notes the start; whether this becomes a click or a drag is settled by the later moves.
// Shift is read here once, so pressing or releasing it during the drag changes nothing.
void ChartWindow::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  pressedAt_ = event->position();
  lastAt_ = event->position();
  banding_ = (event->modifiers() & Qt::ShiftModifier) != 0;
  dragged_ = false;
}

void ChartWindow::mouseMoveEvent(QMouseEvent* event) {
  if (!pressedAt_) return;
  const QPointF at = event->position();
  // A hand's tremble stays a click: 2 pixels across and 1 down make 3, while 3 and 1 make 4 and
  // start a drag. After that the distance no longer counts, so the mouse may return to its start.
  if (!dragged_ && (at - *pressedAt_).manhattanLength() < 4) return;
  dragged_ = true;
  if (banding_) {
    model_.SetBand(std::pair{pressedAt_->x(), at.x()});
  } else {
    // Panning adds up the steps between moves, unlike the band, which is measured from the press.
    // lastAt_ stays at the press until the drag starts, so the first step includes the pixels held
    // back until then.
    model_.PanPixels(at.x() - lastAt_.x());
  }
  lastAt_ = at;
  update();
}

void ChartWindow::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton || !pressedAt_) return;
  const QPointF start = *pressedAt_;
  // Ends the drag, so moves that follow are ignored; the start was copied beforehand for the zoom
  // below.
  pressedAt_.reset();
  if (banding_ && dragged_) {
    // The band is only the preview of the range and is removed before the zoom takes its place. A
    // finished pan enters neither branch, as the moves have already done its work.
    model_.SetBand(std::nullopt);
    model_.ZoomToPixels(start.x(), event->position().x());
  } else if (!dragged_) {
    if (const auto record = model_.HitTest(event->position().x(), event->position().y())) {
      // The model marks the record before the owner hears of it. A click that hits nothing leaves
      // the current record alone.
      model_.SetCurrent(*record);
      if (select_) select_(*record);
    }
  }
  update();
}

void ChartWindow::keyPressEvent(QKeyEvent* event) {
  switch (event->key()) {
    case Qt::Key_Plus:
    // On many keyboards plus shares its key with the equals sign, so zooming in works without
    // Shift.
    case Qt::Key_Equal: model_.ZoomIn(); break;
    case Qt::Key_Minus: model_.ZoomOut(); break;
    case Qt::Key_Left: model_.Step(-1); break;
    case Qt::Key_Right: model_.Step(+1); break;
    case Qt::Key_Home: model_.Reset(); break;
    case Qt::Key_Escape: close(); return;
    // Keys not used here go to the base class, so that Qt can offer them to others; like Escape
    // they skip the repaint below.
    default: QWidget::keyPressEvent(event); return;
  }
  update();
}
