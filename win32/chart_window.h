// The chart window ("Wykres") of zev2log.exe: what zev::ChartModel lays out, drawn with
// GDI into an off-screen bitmap and copied at once, so that zooming and panning never
// flicker. The wheel zooms around the pointer, a drag pans, a drag with Shift zooms to
// the range dragged over; + and - zoom, the arrows pan, Home shows every record again,
// Escape closes; a click on a point or a marker makes its record current in the table.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>

#include "session/chart_model.h"

namespace zev {
class Dictionary;
class RecordView;
}  // namespace zev

namespace zev::win32 {

// Draws `model` (laid out for width x height) into `dc` at its origin.
void PaintChart(HDC dc, const ChartModel& model, HFONT font);
// The model's measure of texts in `font`.
ChartFont GdiChartFont(HFONT font);

class ChartWindow {
 public:
  // Shows `view` (kept alive by the owner, longer than the window) and follows its
  // changes; `select` gets the index in view.Records() of a record clicked.
  ChartWindow(RecordView& view, std::function<void(std::size_t)> select);
  ~ChartWindow();
  ChartWindow(const ChartWindow&) = delete;
  ChartWindow& operator=(const ChartWindow&) = delete;

  void Create(HWND owner);
  HWND Handle() const { return window_; }
  // The language of the texts and the values' decimal separator.
  void SetTexts(const Dictionary& words, char decimalSeparator);
  // Shown and brought to the front.
  void Bring();
  const ChartModel& Model() const { return model_; }

  LRESULT HandleMessage(HWND window, UINT message, WPARAM w, LPARAM l);

 private:
  void Reload();
  void Redraw();
  void OnPaint();
  void OnKey(WPARAM key);

  RecordView& view_;
  std::function<void(std::size_t)> select_;
  std::uint64_t listener_ = 0;
  ChartModel model_;
  HWND window_ = nullptr;
  HFONT font_ = nullptr;
  // The drag under way: where it started and was last, and whether it selects a range.
  std::optional<POINT> pressedAt_;
  POINT lastAt_{};
  bool banding_ = false;
  bool dragged_ = false;
};

}  // namespace zev::win32
