/*
 * Names an event's type and its receiver's class for failure reports, with "unnamed" for unknown
 * types and "nothing" for a null receiver.
 */
#include "app/client/guarded_application.h"

#include <fmt/format.h>

#include <QMetaEnum>

namespace zandrel {

std::string event_operation(const QObject* receiver, const QEvent* event) {
    const char* type = QMetaEnum::fromType<QEvent::Type>().valueToKey(event->type());
    return fmt::format("the {} event of {}", type ? type : "unnamed",
                       receiver ? receiver->metaObject()->className() : "nothing");
}

}  // namespace zandrel
