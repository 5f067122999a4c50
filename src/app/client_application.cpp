/*
 * Overrides notify, through which Qt delivers events, so that an exception from a handler is
 * reported with its event and receiver instead of unwinding through the event loop.
 */
#include "app/client_application.h"

#include <fmt/format.h>

#include <QEvent>
#include <QMetaEnum>
#include <exception>

#include "core/operation_guard.h"

namespace zandrel {

namespace {

// "the Timer event of QSingleShotTimer": where an uncaught failure came from.
std::string event_operation(const QObject* receiver, const QEvent* event) {
    // valueToKey returns null for a number outside the enum's named values, such as a custom event
    // type.
    const char* type = QMetaEnum::fromType<QEvent::Type>().valueToKey(event->type());
    return fmt::format("the {} event of {}", type ? type : "unnamed",
                       receiver ? receiver->metaObject()->className() : "nothing");
}

}  // namespace

ClientApplication::ClientApplication(int& argc, char** argv) : QApplication(argc, argv) {}

bool ClientApplication::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        report_failure(event_operation(receiver, event), std::current_exception());
        // False tells Qt that the event was not handled.
        return false;
    }
}

}  // namespace zandrel
