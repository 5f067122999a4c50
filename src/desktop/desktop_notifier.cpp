/*
 * Sends desktop notifications over the session bus without blocking, and reports through a
 * callback whether the service took them. A call from another thread is first queued to the
 * notifier's own thread, where a watcher then waits for the answer.
 */
#include "desktop/desktop_notifier.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QStringList>
#include <QThread>
#include <QVariantMap>

namespace zandrel {

void DesktopNotifier::notify(const QString& summary, const QString& body, Answered answered) {
    // The watcher created below becomes a child of pending_, and Qt requires parent and child to
    // live in the same thread.
    if (QThread::currentThread() != pending_.thread()) {
        QMetaObject::invokeMethod(
            &pending_, [this, summary, body, answered] { notify(summary, body, answered); },
            Qt::QueuedConnection);
        return;
    }
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        answered(false);
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.Notifications"),
        QStringLiteral("/org/freedesktop/Notifications"),
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
    // app_name, replaces_id, app_icon, summary, body, actions, hints, expire_timeout
    call << QStringLiteral("Zandrel") << 0u << QString() << summary << body << QStringList()
         << QVariantMap() << -1;
    // A missing service is an error answer from the bus itself; a silent one times out.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, answer_timeout_ms), &pending_);
    // With pending_ as context and parent, destroying the notifier drops both connection and
    // watcher, so no late answer reaches the callback. The watcher is emitting this signal when
    // the lambda runs, hence deleteLater() instead of delete.
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, &pending_,
                     [watcher, answered = std::move(answered)] {
                         watcher->deleteLater();
                         answered(!watcher->isError());
                     });
}

}  // namespace zandrel
