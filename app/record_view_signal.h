// A RecordView's changes as a Qt signal, for the Qt windows that follow the view
// through signals and slots. One per RecordView, made by the window that owns the
// view's table.
#pragma once

#include <QObject>

#include <cstdint>

#include "session/record_view.h"

class RecordViewSignal : public QObject {
  Q_OBJECT

 public:
  RecordViewSignal(zev::RecordView& view, QObject* parent) : QObject(parent), view_(view) {
    listener_ = view_.AddChangedListener([this] { emit changed(); });
  }
  ~RecordViewSignal() override { view_.RemoveChangedListener(listener_); }
  RecordViewSignal(const RecordViewSignal&) = delete;
  RecordViewSignal& operator=(const RecordViewSignal&) = delete;

  zev::RecordView& view() const { return view_; }

 signals:
  // The records, the filters' outcome or the limits changed.
  void changed();

 private:
  zev::RecordView& view_;
  std::uint64_t listener_ = 0;
};
