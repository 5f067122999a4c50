// Completion notices: the box by default, a desktop notification over a real session bus to
// a notification service, the box again where no service takes it (none there, an error
// answer, or no answer at all, which never holds the UI thread up), or nothing.
#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QProcess>
#include <QThread>
#include <QVariantMap>
#include <mutex>
#include <optional>

#include "desktop/completion_notice.h"
#include "desktop/desktop_notifier.h"
#include "fixtures/fake_desktop.h"
#include "fixtures/wait_for.h"
#include "ui/qt_desktop.h"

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

// The freedesktop service's one method that the client calls, as a notification daemon has
// it; or one that answers with an error, or one that takes the call and never answers.
class NotificationService : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
  public:
    enum class Answer { id, error, never };
    explicit NotificationService(Answer answer) : answer_(answer) {}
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
        if (answer_ == Answer::error)
            sendErrorReply(QDBusError::AccessDenied, QStringLiteral("Notifications are off"));
        if (answer_ == Answer::never) setDelayedReply(true);  // and no reply ever follows
        return static_cast<uint>(received_.size());
    }

  private:
    const Answer answer_;
    mutable std::mutex mutex_;
    std::vector<std::pair<QString, QString>> received_;
};

// The real desktop, with its information box recorded instead of shown.
class RecordingQtDesktop : public QtDesktop {
  public:
    void show_info(const std::string& title, const std::string& text) override {
        boxes.emplace_back(title, text);
    }
    std::vector<std::pair<std::string, std::string>> boxes;
};

// A private session bus for the whole suite (the process connects to the session bus once),
// and a service on a thread of its own per test.
class SessionBus : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        daemon = new QProcess;
        daemon->start(QStringLiteral("dbus-daemon"),
                      {QStringLiteral("--session"), QStringLiteral("--nofork"),
                       QStringLiteral("--nopidfile"), QStringLiteral("--print-address")});
        ASSERT_TRUE(daemon->waitForStarted(5000)) << "dbus-daemon is not installed";
        ASSERT_TRUE(daemon->waitForReadyRead(5000));
        address = QString::fromUtf8(daemon->readLine()).trimmed();
        ASSERT_FALSE(address.isEmpty());
        // Read by the first use of the session bus, which comes in the tests.
        qputenv("DBUS_SESSION_BUS_ADDRESS", address.toUtf8());
    }
    static void TearDownTestSuite() {
        daemon->kill();
        daemon->waitForFinished();
        delete daemon;
    }
    void SetUp() override { worker.start(); }
    void TearDown() override {
        if (service) {
            bus().unregisterService(QStringLiteral("org.freedesktop.Notifications"));
            bus().unregisterObject(QStringLiteral("/org/freedesktop/Notifications"));
        }
        QDBusConnection::disconnectFromBus(QStringLiteral("notification-service"));
        worker.quit();
        worker.wait();
    }
    static QDBusConnection bus() {
        return QDBusConnection::connectToBus(address, QStringLiteral("notification-service"));
    }
    void run_service(NotificationService::Answer answer) {
        service.emplace(answer);
        service->moveToThread(&worker);
        QDBusConnection b = bus();
        ASSERT_TRUE(b.isConnected());
        ASSERT_TRUE(b.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &*service,
                                     QDBusConnection::ExportAllSlots));
        ASSERT_TRUE(b.registerService(QStringLiteral("org.freedesktop.Notifications")));
    }
    // Sends one notification; the answer, once it has come.
    std::optional<bool> notify(DesktopNotifier& notifier, const QString& body) {
        std::optional<bool> answer;
        notifier.notify(QStringLiteral("Download Complete"), body,
                        [&](bool taken) { answer = taken; });
        EXPECT_FALSE(answer) << "answered before the call returned";
        EXPECT_TRUE(test::wait_for([&] { return answer.has_value(); }, std::chrono::seconds(5)));
        return answer;
    }

    static inline QProcess* daemon = nullptr;
    static inline QString address;
    QThread worker;
    std::optional<NotificationService> service;
};

TEST_F(SessionBus, TheServiceTakesTheNotification) {
    run_service(NotificationService::Answer::id);
    DesktopNotifier notifier;
    EXPECT_EQ(notify(notifier, QStringLiteral("Successfully downloaded: a.txt")), true);
    const auto received = service->received();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].first, QStringLiteral("Zandrel|Download Complete"));
    EXPECT_EQ(received[0].second, QStringLiteral("Successfully downloaded: a.txt"));
}

TEST_F(SessionBus, NoServiceAnErrorOrNoAnswerEachEndInTheBox) {
    struct Case {
        const char* name;
        std::optional<NotificationService::Answer> service;
    };
    for (const Case& c :
         {Case{"no service", std::nullopt}, Case{"an error", NotificationService::Answer::error},
          Case{"no answer", NotificationService::Answer::never}}) {
        SCOPED_TRACE(c.name);
        if (c.service) run_service(*c.service);
        {
            DesktopNotifier notifier;
            EXPECT_EQ(notify(notifier, QStringLiteral("nobody takes it")), false);
        }
        // The window's desktop, as the completion notice uses it: the call returns at once,
        // and the box comes once the notification has failed.
        RecordingQtDesktop desktop;
        show_completion_notice(desktop, CompletionNotice::desktop_notification, "Download Complete",
                               "Successfully downloaded: b.txt");
        EXPECT_TRUE(desktop.boxes.empty());
        ASSERT_TRUE(
            test::wait_for([&] { return !desktop.boxes.empty(); }, std::chrono::seconds(5)));
        EXPECT_EQ(desktop.boxes[0].first, "Download Complete");
        EXPECT_EQ(desktop.boxes[0].second, "Successfully downloaded: b.txt");
        if (c.service) {
            EXPECT_EQ(service->received().size(), 2u);
            bus().unregisterService(QStringLiteral("org.freedesktop.Notifications"));
            bus().unregisterObject(QStringLiteral("/org/freedesktop/Notifications"));
            service.reset();
        }
    }
}

}  // namespace
}  // namespace zandrel

#include "desktop_notice_test.moc"
