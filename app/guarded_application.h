// The application object: an exception that escapes a window's handler is shown in an
// error box, and the program goes on.
#pragma once

#include <QApplication>

#include <functional>

class GuardedApplication : public QApplication {
 public:
  using ErrorSink = std::function<void(const QString& text)>;

  GuardedApplication(int& argc, char** argv);
  // Where the escaped exception's text goes (an error box unless set).
  void SetErrorSink(ErrorSink sink) { sink_ = std::move(sink); }

  bool notify(QObject* receiver, QEvent* event) override;

 private:
  ErrorSink sink_;
};

// Support for the start-up benchmark: once `window` has painted its first frame, the
// time is written to standard output ("first-frame <steady clock in ns>") and the
// process ends at once.
void ReportFirstFrameAndExit(QWidget& window);
