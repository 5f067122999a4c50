/*
 * Sends one desktop notification over the session bus and waits for the answer to learn whether
 * the service took it.
 */
#include "core/desktop_notifier.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QStringList>
#include <QVariantMap>

namespace zandrel {

bool DesktopNotifier::notify(const QString& summary, const QString& body) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return false;
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.Notifications"),
        QStringLiteral("/org/freedesktop/Notifications"),
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
    // app_name, replaces_id, app_icon, summary, body, actions, hints, expire_timeout
    call << QStringLiteral("Zandrel") << 0u << QString() << summary << body << QStringList()
         << QVariantMap() << -1;
    // Holds the calling thread for at most answer_timeout_ms. A missing service or a timeout comes
    // back as an error message rather than a ReplyMessage, so both give false.
    const QDBusMessage reply = bus.call(call, QDBus::Block, answer_timeout_ms);
    return reply.type() == QDBusMessage::ReplyMessage;
}

}  // namespace zandrel
