// Completion notices: the box by default, a desktop notification over a real session bus to
// a notification service, the box again where no service answers, or nothing.
#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QProcess>
#include <QThread>
#include <QVariantMap>
#include <mutex>

#include "core/completion_notice.h"
#include "core/desktop_notifier.h"
#include "fixtures/fake_desktop.h"

namespace zandrel {
namespace {

TEST(CompletionNotice, EachChoiceAndTheFallback) {
    struct Case {
        CompletionNotice notice;
        bool service;
        const char* kind;  // what the desktop shows, "" for nothing
    };
    for (const Case& c : {Case{CompletionNotice::message_box, true, "info"},
                          Case{CompletionNotice::desktop_notification, true, "notify"},
                          Case{CompletionNotice::desktop_notification, false, "info"},
                          Case{CompletionNotice::none, true, ""}}) {
        test::FakeDesktop desktop;
        desktop.notification_service = c.service;
        show_completion_notice(desktop, c.notice, "Download Complete",
                               "Successfully downloaded: a.txt");
        const auto calls = desktop.calls();
        const std::string label = completion_notice_label(c.notice);
        if (*c.kind == '\0') {
            EXPECT_TRUE(calls.empty()) << label;
            continue;
        }
        ASSERT_EQ(calls.size(), 1u) << label;
        EXPECT_EQ(calls[0].kind, c.kind) << label;
        EXPECT_EQ(calls[0].title, "Download Complete");
        EXPECT_EQ(calls[0].text, "Successfully downloaded: a.txt");
    }
    for (auto n : {CompletionNotice::message_box, CompletionNotice::desktop_notification,
                   CompletionNotice::none})
        EXPECT_EQ(completion_notice_from_key(completion_notice_key(n)), n);
    EXPECT_FALSE(completion_notice_from_key("loud"));
}

// The freedesktop service's one method that the client calls, as a notification daemon has it.
class NotificationService : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
  public:
    std::vector<std::pair<QString, QString>> received() const {
        std::lock_guard lock(mutex_);
        return received_;
    }

  public Q_SLOTS:
    uint Notify(const QString& app_name, uint replaces_id, const QString& app_icon,
                const QString& summary, const QString& body, const QStringList& actions,
                const QVariantMap& hints, int expire_timeout) {
        Q_UNUSED(replaces_id);
        Q_UNUSED(app_icon);
        Q_UNUSED(actions);
        Q_UNUSED(hints);
        Q_UNUSED(expire_timeout);
        std::lock_guard lock(mutex_);
        received_.emplace_back(app_name + QStringLiteral("|") + summary, body);
        return static_cast<uint>(received_.size());
    }

  private:
    mutable std::mutex mutex_;
    std::vector<std::pair<QString, QString>> received_;
};

// A private session bus for this process, and the service on a thread of its own (the client's
// call waits on the calling thread).
class SessionBus : public ::testing::Test {
  protected:
    void SetUp() override {
        daemon.start(QStringLiteral("dbus-daemon"),
                     {QStringLiteral("--session"), QStringLiteral("--nofork"),
                      QStringLiteral("--nopidfile"), QStringLiteral("--print-address")});
        ASSERT_TRUE(daemon.waitForStarted(5000)) << "dbus-daemon is not installed";
        ASSERT_TRUE(daemon.waitForReadyRead(5000));
        address = QString::fromUtf8(daemon.readLine()).trimmed();
        ASSERT_FALSE(address.isEmpty());
        // Read by the first use of the session bus, which comes below.
        qputenv("DBUS_SESSION_BUS_ADDRESS", address.toUtf8());
        worker.start();
        service.moveToThread(&worker);
    }
    void TearDown() override {
        worker.quit();
        worker.wait();
        daemon.kill();
        daemon.waitForFinished();
    }
    QDBusConnection service_bus() {
        return QDBusConnection::connectToBus(address, QStringLiteral("notification-service"));
    }

    QProcess daemon;
    QString address;
    QThread worker;
    NotificationService service;
};

TEST_F(SessionBus, NotificationsReachTheServiceAndFailWithoutIt) {
    EXPECT_FALSE(DesktopNotifier::notify(QStringLiteral("Download Complete"),
                                         QStringLiteral("nobody listens")));

    QDBusConnection bus = service_bus();
    ASSERT_TRUE(bus.isConnected());
    ASSERT_TRUE(bus.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &service,
                                   QDBusConnection::ExportAllSlots));
    ASSERT_TRUE(bus.registerService(QStringLiteral("org.freedesktop.Notifications")));
    EXPECT_TRUE(DesktopNotifier::notify(QStringLiteral("Download Complete"),
                                        QStringLiteral("Successfully downloaded: a.txt")));
    const auto received = service.received();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].first, QStringLiteral("Zandrel|Download Complete"));
    EXPECT_EQ(received[0].second, QStringLiteral("Successfully downloaded: a.txt"));

    ASSERT_TRUE(bus.unregisterService(QStringLiteral("org.freedesktop.Notifications")));
    EXPECT_FALSE(
        DesktopNotifier::notify(QStringLiteral("Download Complete"), QStringLiteral("gone again")));
    bus.unregisterObject(QStringLiteral("/org/freedesktop/Notifications"));
    QDBusConnection::disconnectFromBus(QStringLiteral("notification-service"));
}

}  // namespace
}  // namespace zandrel

#include "desktop_notice_test.moc"
