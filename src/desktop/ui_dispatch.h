#pragma once
// Hands a closure from any thread to the UI thread's event loop (a queued call, 0 ms).
#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <utility>

namespace zandrel {

// Runs fn on the thread of context (normally a UI-thread object) once the loop gets to it;
// dropped silently when context is gone by then.
template <typename Fn>
void ui_dispatch(QObject* context, Fn&& fn) {
    QMetaObject::invokeMethod(context, std::forward<Fn>(fn), Qt::QueuedConnection);
}

// The same on the application object.
template <typename Fn>
void ui_dispatch(Fn&& fn) {
    if (auto* app = QCoreApplication::instance())
        QMetaObject::invokeMethod(app, std::forward<Fn>(fn), Qt::QueuedConnection);
}

}  // namespace zandrel
