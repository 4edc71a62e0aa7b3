/*
 * Exceptions thrown while Qt delivers an event are caught in notify and handed as text to a
 * replaceable sink, so the event loop carries on. Separately, an event filter owned by its window
 * waits for the first paint, prints the time and ends the process.
 */
#include "app/guarded_application.h"

#include <QMessageBox>
#include <QTimer>
#include <QWidget>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>

GuardedApplication::GuardedApplication(int& argc, char** argv) : QApplication(argc, argv) {
  sink_ = [](const QString& text) { QMessageBox::critical(nullptr, QStringLiteral("ZEV2 LOG"), text); };
}

bool GuardedApplication::notify(QObject* receiver, QEvent* event) {
  try {
    return QApplication::notify(receiver, event);
  } catch (const std::exception& e) {
    sink_(QString::fromLocal8Bit(e.what()));
  } catch (...) {
    sink_(QString());
  }
  return false;
}

namespace {

class FirstFrameWatch : public QObject {
 public:
  explicit FirstFrameWatch(QWidget& window) : QObject(&window) { window.installEventFilter(this); }

  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint && !seen_) {
      seen_ = true;
      // Queued: it runs once the whole window is painted and on screen.
      QTimer::singleShot(0, [] {
        const auto now = std::chrono::steady_clock::now().time_since_epoch();
        std::printf("first-frame %lld\n",
                    static_cast<long long>(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count()));
        std::fflush(stdout);
        // _Exit runs no destructors and does not flush stdio, hence the fflush just before it.
        std::_Exit(0);
      });
    }
    // The paint must go on to the window: returning true would swallow it and leave nothing drawn.
    return false;
  }

 private:
  bool seen_ = false;
};

}  // namespace

void ReportFirstFrameAndExit(QWidget& window) { new FirstFrameWatch(window); }
