// The Qt application with Voxlark's error guard: an exception escaping an event handler
// (slot, timer, widget event) is logged as "Uncaught exception" and the event loop goes on.
#pragma once

#include <QApplication>

namespace voxlark {

class GuardedApplication : public QApplication {
  Q_OBJECT

 public:
  GuardedApplication(int& argc, char** argv);

  bool notify(QObject* receiver, QEvent* event) override;
};

// Logs the exception being handled (call inside a catch block) with its type and message.
void exception_handler();

}  // namespace voxlark
