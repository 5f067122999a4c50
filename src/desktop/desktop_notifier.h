#pragma once
// Desktop notifications through the freedesktop notification service on the session bus
// (org.freedesktop.Notifications), sent without waiting: the answer comes back through the
// event loop of the thread that made the notifier, so a service that is slow or never
// answers does not hold that thread up.
#include <QObject>
#include <QString>
#include <functional>

namespace zandrel {

class DesktopNotifier {
  public:
    // How long a service that exists may take to answer before it counts as not taking it.
    static constexpr int answer_timeout_ms = 1000;
    // true when the service took the notification; false without a session bus, without a
    // service, on an error answer, or on no answer in time.
    using Answered = std::function<void(bool taken)>;

    // Sends the notification and returns at once, from any thread; answered runs later on the
    // notifier's thread, and never once the notifier is gone.
    void notify(const QString& summary, const QString& body, Answered answered);

  private:
    QObject pending_;  // parent of the calls waiting for their answer
};

}  // namespace zandrel
