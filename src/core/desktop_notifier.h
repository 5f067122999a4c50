#pragma once
// Desktop notifications through the freedesktop notification service on the session bus
// (org.freedesktop.Notifications). Where no session bus or no such service exists, notify
// says so, and the caller falls back to a message box.
#include <QString>

namespace zandrel {

class DesktopNotifier {
  public:
    // How long a service that exists may take to answer; the call waits on the calling thread.
    static constexpr int answer_timeout_ms = 1000;

    // True when the service accepted the notification.
    static bool notify(const QString& summary, const QString& body);
};

}  // namespace zandrel
