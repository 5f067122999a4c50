#pragma once
// The application object of either client: the last net under every event handler. An
// exception that an operation failed to catch at its own edge is logged as "Error in
// {operation}: {e}" and the event loop goes on. The window's client builds it on QApplication,
// the headless one on QCoreApplication.
#include <QEvent>
#include <QObject>
#include <exception>
#include <string>

#include "base/operation_guard.h"

namespace zandrel {

// "the Timer event of QSingleShotTimer": where an uncaught failure came from.
std::string event_operation(const QObject* receiver, const QEvent* event);

template <typename Application>
class GuardedApplication : public Application {
  public:
    GuardedApplication(int& argc, char** argv) : Application(argc, argv) {}

    bool notify(QObject* receiver, QEvent* event) override {
        try {
            return Application::notify(receiver, event);
        } catch (...) {
            report_failure(event_operation(receiver, event), std::current_exception());
            return false;
        }
    }
};

}  // namespace zandrel
