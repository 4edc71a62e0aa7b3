// A RecordView's change callback as a Qt signal: the view has one callback, and every
// window that shows it (the summary, the chart) follows it through this signal. One per
// RecordView, made by the window that owns the view's table.
#pragma once

#include <QObject>

#include "session/record_view.h"

class RecordViewSignal : public QObject {
  Q_OBJECT

 public:
  RecordViewSignal(zev::RecordView& view, QObject* parent) : QObject(parent), view_(view) {
    view_.SetChangedCallback([this] { emit changed(); });
  }
  ~RecordViewSignal() override { view_.SetChangedCallback({}); }
  RecordViewSignal(const RecordViewSignal&) = delete;
  RecordViewSignal& operator=(const RecordViewSignal&) = delete;

  zev::RecordView& view() const { return view_; }

 signals:
  // The records, the filters' outcome or the limits changed.
  void changed();

 private:
  zev::RecordView& view_;
};
