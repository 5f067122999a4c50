// Two whole clients in this process talk through the real zandrel-hub on loopback: in the
// public room and in a private conversation.
#include <gtest/gtest.h>

#include <QEventLoop>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <thread>

#include "app/file_explorer_client.h"
#include "chat/view/chat_tab.h"
#include "chat/view/private_chat_tabs.h"
#include "fixtures/fake_desktop.h"
#include "fixtures/hostile_client.h"
#include "fixtures/hub_process.h"
#include "fixtures/sandbox.h"
#include "fixtures/sanitizers.h"
#include "fixtures/ui_stall_meter.h"
#include "fixtures/wait_for.h"
#include "fixtures/window_parts.h"
#include "net/tcp_socket.h"
#include "ui/main_window.h"
#include "wire/receive.h"
#include "wire/server_messages.h"

using namespace zandrel;
using namespace std::chrono_literals;

namespace {

// A complete client with a sandbox folder of its own, so two of them can live in one process
// without sharing settings or logs. The settings file is written before the client is built, and
// the command line repeats the hub's address, so each client starts with its nickname and the
// hub's key already in place.
struct ChatClient {
    ChatClient(const std::string& nickname, const test::HubProcess& hub) {
        box.write("client_settings.ini",
                  "[Client]\nnickname = " + nickname + "\nsecurity_key = " + hub.key() + "\n");
        ClientOptions o;
        o.command_line = {hub.host(), hub.port(), std::nullopt};
        o.working_dir = box.str();
        o.desktop = std::make_shared<test::FakeDesktop>();
        // Both clients share the test's process, so closing one must not end it.
        o.exit_process_on_close = false;
        o.registration_delay = std::chrono::milliseconds(200);
        client = std::make_unique<FileExplorerClient>(std::move(o));
    }
    // Closing runs in the destructor's body, while the client and its sandbox folder both still
    // exist.
    ~ChatClient() { client->on_closing(); }

    chat::ChatTab& tab() { return *client->chat_tab(); }
    QString room_text() { return tab().chat_display()->toPlainText(); }
    QTabWidget& notebook() { return test::part<QTabWidget>(*client->main_window(), "notebook"); }
    QString current_tab() { return notebook().tabText(notebook().currentIndex()); }
    void type_and_return(QLineEdit* entry, const QString& text) {
        entry->setText(text);
        QTest::keyClick(entry, Qt::Key_Return);
    }
    // The match is exact, so a client's own row, which reads "alice (You)", is not found by asking
    // for "alice".
    bool lists_user(const QString& row) {
        return !tab().users_list()->findItems(row, Qt::MatchExactly).isEmpty();
    }

    // Members are destroyed in reverse order: the client goes first, and only then the folder it
    // works in.
    test::Sandbox box;
    std::unique_ptr<FileExplorerClient> client;
};

}  // namespace

TEST(ChatHub, TwoClientsTalkInTheRoomAndPrivately) {
    test::HubProcess hub;
    ChatClient alice("alice", hub);
    ChatClient bob("bob", hub);
    ASSERT_TRUE(test::wait_for(
        [&] { return alice.tab().send_btn()->isEnabled() && bob.tab().send_btn()->isEnabled(); },
        20s));
    // Being connected does not mean the user list already has both members, so bob's row gets a
    // wait of its own.
    ASSERT_TRUE(test::wait_for([&] { return alice.lists_user(QStringLiteral("bob")); }, 20s));
    EXPECT_TRUE(alice.lists_user(QStringLiteral("alice (You)")));

    // The room: links are shown normalised, each message once on the sender's side.
    alice.type_and_return(alice.tab().message_entry(), QStringLiteral("hello www.example.org"));
    // Checked without waiting, since the key press is handled, and the entry cleared, before
    // type_and_return returns.
    EXPECT_TRUE(alice.tab().message_entry()->text().isEmpty());
    ASSERT_TRUE(test::wait_for([&] {
        return bob.room_text().contains(QStringLiteral("alice: hello http://www.example.org\n"));
    }));
    bob.type_and_return(bob.tab().message_entry(), QStringLiteral("hi alice"));
    ASSERT_TRUE(test::wait_for(
        [&] { return alice.room_text().contains(QStringLiteral("bob: hi alice")); }));
    // Counting, rather than searching, catches a line shown once when typed and again when it
    // comes back from the hub.
    EXPECT_EQ(alice.room_text().count(QStringLiteral("alice: hello")), 1);
    EXPECT_EQ(bob.room_text().count(QStringLiteral("bob: hi alice")), 1);
    EXPECT_NE(alice.box.read("chat_history.log").find("] alice: hello www.example.org\n\n"),
              std::string::npos);

    // Privately: alice opens bob from her users list; bob is looking at another tab.
    bob.notebook().setCurrentIndex(0);
    QListWidget* list = alice.tab().users_list();
    // Looked up again just before use: the [0] below needs a match, and the list may have changed
    // since the first wait.
    ASSERT_TRUE(test::wait_for([&] { return alice.lists_user(QStringLiteral("bob")); }));
    // visualItemRect answers in the viewport's coordinates, so the clicks go to the viewport and
    // not to the list itself.
    const QPoint row =
        list->visualItemRect(list->findItems(QStringLiteral("bob"), Qt::MatchExactly)[0]).center();
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, row);
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, row);
    // Fatal on failure, because the next line types into the entry that this conversation's tab
    // brings.
    ASSERT_EQ(alice.current_tab(), QStringLiteral("PM: bob"));
    alice.type_and_return(alice.client->private_chat_tabs()->entry("bob"), QStringLiteral("psst"));
    // Bob was moved to the first tab above, so this passes only if the incoming message brings its
    // own tab to the front.
    ASSERT_TRUE(test::wait_for([&] { return bob.current_tab() == QStringLiteral("PM: alice"); }));
    // Bob has not opened this conversation himself, so the view may still be null while polling.
    // Alice's is used unchecked further down because she opened hers.
    ASSERT_TRUE(test::wait_for([&] {
        auto* view = bob.client->private_chat_tabs()->conversation("alice");
        return view && view->toPlainText().contains(QStringLiteral("] alice: psst\n"));
    }));
    bob.type_and_return(bob.client->private_chat_tabs()->entry("alice"), QStringLiteral("what?"));
    ASSERT_TRUE(test::wait_for([&] {
        return alice.client->private_chat_tabs()->conversation("bob")->toPlainText().contains(
            QStringLiteral("] bob: what?\n"));
    }));
    EXPECT_EQ(alice.client->private_chat_tabs()->conversation("bob")->toPlainText().count(
                  QStringLiteral("alice: psst")),
              1);
    // Private lines stay out of the room and its log.
    EXPECT_FALSE(bob.room_text().contains(QStringLiteral("psst")));
    // The log is alice's, who sent the private line: her own copy must not be logged with the
    // room's either.
    EXPECT_EQ(alice.box.read("chat_history.log").find("psst"), std::string::npos);

    // Pictures are saved only when the variable names a folder. Bob's window still shows the
    // private tab; alice's is first switched back to the room.
    const QString dir = qEnvironmentVariable("ZANDREL_SCREENSHOT_DIR");
    if (!dir.isEmpty()) {
        bob.client->main_window()->grab().save(dir + QStringLiteral("/chat_hub_bob_pm.png"));
        alice.notebook().setCurrentWidget(&alice.tab());
        alice.client->main_window()->grab().save(dir + QStringLiteral("/chat_hub_alice_room.png"));
    }
}

// Lines past the sender's rate are dropped by the hub, and the sender's room says so once.
TEST(ChatHub, LinesPastTheSendersRateAreDroppedAndTheSenderIsToldOnce) {
    test::HubProcess::Options options;
    // Two lines at once and no refill make the result independent of the machine's speed: of the
    // four lines below, "one" and "two" pass, "three" and "four" are dropped.
    options.extra_args = {"--chat-burst", "2", "--chat-rate", "0"};
    test::HubProcess hub(options);
    ChatClient alice("alice", hub);
    ChatClient bob("bob", hub);
    // Each registers again after start-up's move to a free port; the lines go after that.
    ASSERT_TRUE(test::wait_for(
        [&] {
            return hub.lines_with("Registered alice").size() >= 2 &&
                   hub.lines_with("Registered bob").size() >= 2;
        },
        20s));
    ASSERT_TRUE(test::wait_for(
        [&] { return alice.tab().send_btn()->isEnabled() && bob.tab().send_btn()->isEnabled(); },
        20s));
    for (const char* line : {"one", "two", "three", "four"})
        alice.type_and_return(alice.tab().message_entry(), QString::fromUtf8(line));
    // The 2 and the 0 in this text are the burst and rate given to the hub above; change them
    // together.
    const QString told = QStringLiteral(
        "*** Server refused: Too many chat lines: 2 at once, then 0 a second; the rest are "
        "dropped ***");
    ASSERT_TRUE(test::wait_for([&] { return alice.room_text().contains(told); }, 10s))
        << alice.room_text().toStdString();
    // Alice sent "one" before "two", so once "two" is shown the check for "one" needs no wait.
    ASSERT_TRUE(
        test::wait_for([&] { return bob.room_text().contains(QStringLiteral("alice: two")); }));
    EXPECT_TRUE(bob.room_text().contains(QStringLiteral("alice: one")));
    // Two lines were dropped, yet the notice appears once.
    EXPECT_EQ(alice.room_text().count(told), 1);
}

// A member renaming between messages writes to one client from 10,000 names in a burst.
TEST(ChatHub, TenThousandSendersInABurstLeaveTheWindowResponsive) {
    constexpr int senders = 10'000;
    test::HubProcess::Options options;
    options.extra_args = {"--chat-burst", "100000"};  // the whole burst reaches the victim
    test::HubProcess hub(options);
    ChatClient victim("victim", hub);
    // Registered, and registered again after start-up's move to a free port: a registration
    // during the burst would read its answer together with pushed messages and fail.
    ASSERT_TRUE(
        test::wait_for([&] { return hub.lines_with("Registered victim").size() >= 2; }, 20s));
    ASSERT_TRUE(test::wait_for([&] { return victim.tab().send_btn()->isEnabled(); }, 20s));
    chat::PrivateChatTabs& tabs = *victim.client->private_chat_tabs();

    test::UiStallMeter stalls;
    // A peak only ever rises, so the difference taken later is how far the burst pushed it above
    // everything before.
    const auto memory_before = test::peak_resident_bytes();

    auto flooder = net::TcpSocket::connect(hub.host(), hub.port(), 5.0);
    flooder.send_all(
        wire::dumps(wire::make_register("f100d000", "flooder", 40999, "127.0.0.1", {}, hub.key())));
    // The answer is read here, before the reader thread starts, or that thread could swallow it.
    ASSERT_NE(wire::receive_complete_message(flooder, 5.0).find("success"), std::string::npos);
    std::atomic<bool> done = false;
    // The hub's answers and user lists are read away, as a real client would.
    std::thread reader([&] {
        char buffer[65536];
        try {
            // The short time-out brings the loop back to look at done even when nothing arrives. A
            // time-out is the one error it carries on after; a closed connection ends it.
            flooder.set_timeout(0.2);
            while (!done) {
                try {
                    if (flooder.recv_some(buffer, sizeof buffer) == 0) return;
                } catch (const net::NetError& e) {
                    if (e.kind() != net::ErrorKind::timeout) return;
                }
            }
        } catch (const std::exception&) {
        }
    });
    // Sending happens off the window's thread, which must stay free to run the event loop. Each
    // round renames the member and then writes under that name, from "s0" to "s9999", so the
    // victim sees a new sender every time.
    std::thread writer([&] {
        for (int i = 0; i < senders; ++i) {
            const std::string name = "s" + std::to_string(i);
            flooder.send_all(wire::dumps(wire::make_update_nickname("f100d000", name)) +
                             wire::dumps(wire::make_private_message(name, "victim", "hello")));
        }
    });
    // The window's own event loop, as the user's, until every sender is accounted for.
    QEventLoop loop;
    QTimer check;
    check.setInterval(50);
    QObject::connect(&check, &QTimer::timeout, [&] {
        if (tabs.sender_count() >= senders) loop.quit();
    });
    // A backstop: if messages go missing the loop still ends, and all_arrived is then false.
    QTimer::singleShot(120s, &loop, &QEventLoop::quit);
    stalls.start();
    check.start();
    loop.exec();
    // The timer stops at "at least" the number; this asks for exactly that many, so a surplus
    // sender fails too.
    const bool all_arrived = tabs.sender_count() == senders;
    // Stopped before the joins, which block this thread and would count as a stall.
    stalls.stop();
    // The writer is joined before done is set, so the reader keeps draining the hub's answers
    // until the last message is sent.
    writer.join();
    done = true;
    reader.join();
    const auto grown = test::peak_resident_bytes() - memory_before;
    const auto stall_ms = stalls.longest().count();
    std::printf("10,000 senders: longest UI stall %lld ms, memory %llu MB more, %zu waiting\n",
                static_cast<long long>(stall_ms), static_cast<unsigned long long>(grown >> 20),
                tabs.waiting_senders().size());
    // Asserted only after both joins: a fatal failure returns from the test, and destroying a
    // thread still joinable would terminate the process.
    ASSERT_TRUE(all_arrived) << tabs.sender_count();
    EXPECT_LT(stall_ms, 200);
    // A sanitizer's own bookkeeping adds to the memory measured, so the limit of 150 MB holds only
    // for plain builds. The stall limit applies to both.
    if (!test::memory_is_sanitized) {
        EXPECT_LT(grown, 150ull << 20);
    }
    // Every sender's message is kept: a waiting one shows it once opened.
    const std::string last = tabs.waiting_senders().back();
    tabs.open_waiting(last);
    EXPECT_TRUE(tabs.conversation(last)->toPlainText().endsWith(
        QString::fromStdString(last + ": hello\n")));
}
