// Whole clients reach the real zandrel-hub over TLS: registration, the room, private lines
// and a search all work; the certificate is trusted through the system's store, or pinned
// after asking the user, and a changed one is refused before anything is sent; the network
// key and the chat never cross the wire in clear. Bytes are caught by a recording relay on
// loopback in front of the hub's TLS port.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>
#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "chat/view/chat_tab.h"
#include "chat/view/private_chat_tabs.h"
#include "fixtures/hub_process.h"
#include "fixtures/loopback_relay.h"
#include "fixtures/network_client.h"
#include "fixtures/tls_certificate.h"
#include "fixtures/wait_for.h"
#include "fixtures/window_parts.h"
#include "search/search_exchange.h"
#include "server/server_connection.h"

using namespace zandrel;
using namespace std::chrono_literals;

namespace {

constexpr const char* trust_title = "Trust Server Certificate";

// The hub serving TLS only, with the given certificate, and the relay that records what
// crosses the wire to it. Clients dial wire_port().
struct TlsNetwork {
    explicit TlsNetwork(const test::TlsCertificate& certificate)
        : hub(test::tls_hub_options(certificate)), wire(hub.port()) {}
    int wire_port() const { return wire.port(); }

    test::HubProcess hub;
    test::LoopbackRelay wire;
};

// A whole client that dials the network's wire and records its server status texts.
struct Client {
    Client(const TlsNetwork& network, const std::string& nickname, const std::string& shared,
           const std::string& more_settings = "server_tls = true\n")
        : peer(network.hub, nickname, shared, network.wire_port(), more_settings) {
        QObject::connect(&peer.client->server_connection(),
                         &server::ServerConnection::status_changed,
                         [this](const QString& s) { statuses.push_back(s.toStdString()); });
    }
    FileExplorerClient& client() { return *peer.client; }
    test::FakeDesktop& desktop() { return *peer.desktop; }
    bool connected() { return peer.connected(); }
    MainWindow& window() { return peer.window(); }
    bool shows_lock() { return !test::part<QLabel>(window(), "connection_lock").isHidden(); }
    std::string settings_file() const { return peer.home.read("client_settings.ini"); }
    bool saw_status(const std::string& text) const {
        return std::find(statuses.begin(), statuses.end(), text) != statuses.end();
    }
    std::string last_status() const { return statuses.empty() ? "" : statuses.back(); }
    void type_and_return(QLineEdit* entry, const QString& text) {
        entry->setText(text);
        QTest::keyClick(entry, Qt::Key_Return);
    }

    // Declared first: the client still reports while it closes.
    std::vector<std::string> statuses;
    test::NetworkClient peer;
};

bool contains(const std::string& haystack, const std::string& needle) {
    return haystack.find(needle) != std::string::npos;
}

}  // namespace

TEST(ServerTls, RegisterChatPrivateLinesAndSearchOverTls) {
    test::keep_clients_on_loopback();
    const test::TlsCertificate certificate;
    const std::string fingerprint = certificate.sha256_fingerprint();
    TlsNetwork network(certificate);
    test::Sandbox share;
    share.write("Tide Tables.txt", "high at noon");

    Client ann(network, "ann", share.str());
    Client bob(network, "bob", "");
    ann.desktop().yes_no_answers.push_back(true);
    bob.desktop().yes_no_answers.push_back(true);
    ASSERT_TRUE(test::wait_for([&] { return ann.connected() && bob.connected(); }, 20s))
        << (bob.last_status());

    // Trusted on first use: asked once with the fingerprint, which is pinned in the settings.
    const auto asked = bob.desktop().calls_of("yes_no");
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].title, trust_title);
    EXPECT_TRUE(contains(asked[0].text, fingerprint)) << asked[0].text;
    EXPECT_EQ(bob.client().state().server_fingerprint, fingerprint);
    EXPECT_TRUE(contains(bob.settings_file(), "server_fingerprint = " + fingerprint + "\n"));
    EXPECT_TRUE(contains(bob.settings_file(), "server_tls = true\n"));
    EXPECT_TRUE(bob.shows_lock());
    const QString shots = qEnvironmentVariable("ZANDREL_SCREENSHOT_DIR");
    if (!shots.isEmpty()) bob.window().grab().save(shots + QStringLiteral("/server_tls_lock.png"));

    // The room and a private line.
    chat::ChatTab& ann_tab = *ann.client().chat_tab();
    ASSERT_TRUE(test::wait_for([&] { return ann_tab.send_btn()->isEnabled(); }, 20s));
    ann.type_and_return(ann_tab.message_entry(), QStringLiteral("low tide at six"));
    ASSERT_TRUE(test::wait_for([&] {
        return bob.client().chat_tab()->chat_display()->toPlainText().contains(
            QStringLiteral("ann: low tide at six"));
    }));
    bob.client().private_chat_tabs()->create_private_chat_tab("ann");
    bob.type_and_return(bob.client().private_chat_tabs()->entry("ann"),
                        QStringLiteral("meet at the pier"));
    ASSERT_TRUE(test::wait_for([&] {
        auto* view = ann.client().private_chat_tabs()->conversation("bob");
        return view && view->toPlainText().contains(QStringLiteral("bob: meet at the pier"));
    }));

    // A search runs on a TLS connection of its own.
    const int connections_before = network.wire.connections();
    std::vector<std::string> search_statuses;
    QObject::connect(bob.client().search_exchange(), &search::SearchExchange::status_changed,
                     [&](const QString& s) { search_statuses.push_back(s.toStdString()); });
    test::search_for(bob.window(), QStringLiteral("tide"));
    ASSERT_TRUE(test::wait_for(
        [&] { return !search_statuses.empty() && search_statuses.back().rfind("Found ", 0) == 0; },
        20s))
        << (search_statuses.empty() ? "" : search_statuses.back());
    EXPECT_EQ(search_statuses.back(), "Found 1 results for 'tide'");
    EXPECT_EQ(
        test::shown_column(*bob.client().results_view(), search::ResultRowsModel::name_column),
        std::vector<std::string>{"Tide Tables.txt"});
    EXPECT_EQ(network.wire.connections(), connections_before + 1);
    EXPECT_TRUE(network.hub.lines_with("TLS handshake").empty());

    // Nothing of it crossed the wire in clear.
    const std::string wire = network.wire.recorded();
    for (const std::string& secret : {network.hub.key(), std::string("low tide at six"),
                                      std::string("meet at the pier"), std::string("Tide Tables")})
        EXPECT_FALSE(contains(wire, secret)) << secret;
    EXPECT_FALSE(contains(wire, "\"command\""));
}

// The same capture sees the key when the client speaks plain TCP, so the test above can fail.
TEST(ServerTls, PlainConnectionShowsTheKeyOnTheWire) {
    test::keep_clients_on_loopback();
    test::HubProcess hub;
    test::LoopbackRelay wire(hub.port());
    test::NetworkClient ann(hub, "ann", "", wire.port());
    ASSERT_TRUE(test::wait_for([&] { return ann.connected(); }, 20s));
    EXPECT_TRUE(contains(wire.recorded(), hub.key()));
    EXPECT_TRUE(test::part<QLabel>(ann.window(), "connection_lock").isHidden());
}

// A member who has not turned TLS on, at a hub that serves TLS only: no registration, and the
// hub's log says why.
TEST(ServerTls, APlainClientAtATlsOnlyHubIsRefusedWithALogLine) {
    test::keep_clients_on_loopback();
    const test::TlsCertificate certificate;
    TlsNetwork network(certificate);
    Client ann(network, "ann", "", "");
    ASSERT_TRUE(test::wait_for([&] { return ann.saw_status("No response from server"); }, 20s))
        << ann.last_status();
    EXPECT_FALSE(ann.connected());
    EXPECT_TRUE(network.hub.wait_for_line("TLS handshake with 127.0.0.1 failed"));
    EXPECT_TRUE(network.hub.lines_with("Registered ann").empty());
}

// A member who turned TLS on, at a hub that speaks plain TCP: the handshake fails, and the
// client never falls back to sending its registration in clear.
TEST(ServerTls, ATlsClientAtAPlainHubNeverFallsBackToClearText) {
    test::keep_clients_on_loopback();
    test::HubProcess hub;
    test::LoopbackRelay wire(hub.port());
    std::vector<std::string> statuses;
    test::NetworkClient ann(hub, "ann", "", wire.port(), "server_tls = true\n");
    QObject::connect(&ann.client->server_connection(), &server::ServerConnection::status_changed,
                     [&](const QString& s) { statuses.push_back(s.toStdString()); });
    // Before the start-up's registration; the default's wait is another test's.
    ann.client->server_connection().set_registration_timeout(1.0);
    // The plain hub waits for a message and never answers the greeting.
    ASSERT_TRUE(test::wait_for(
        [&] { return !statuses.empty() && statuses.back() == "Connection timeout"; }, 30s))
        << (statuses.empty() ? "" : statuses.back());
    EXPECT_FALSE(ann.connected());
    EXPECT_FALSE(contains(wire.recorded(), hub.key()));
    EXPECT_FALSE(contains(wire.recorded(), "\"command\""));
    EXPECT_TRUE(hub.lines_with("Registered ann").empty());
}

// Whom the client trusts, and what it never sends to a server it does not.
TEST(ServerTls, TrustsTheSystemStoreOrThePinAndRefusesOthersBeforeSending) {
    test::keep_clients_on_loopback();
    const test::TlsCertificate self_signed;
    const test::TlsCertificate other;
    const test::TlsCertificate signed_by_authority("localhost",
                                                   test::TlsCertificate::Issuer::test_authority);
    const std::string pin = self_signed.sha256_fingerprint();
    // Stands for the system's store: OpenSSL reads it when each connection is set up.
    test::ScopedEnv store("SSL_CERT_FILE", signed_by_authority.authority_file());

    struct Case {
        const char* name;
        const test::TlsCertificate& offered;
        std::string pinned;
        std::optional<bool> answer;  // the user's answer, when asked
        bool connects;
        std::string status;  // shown when refused
        std::string pinned_after;
    };
    const std::vector<Case> cases = {
        {"verified by the store", signed_by_authority, "", std::nullopt, true, "", ""},
        {"pinned and offered again", self_signed, pin, std::nullopt, true, "", pin},
        {"changed", other, pin, std::nullopt, false,
         "Server certificate changed - refusing to connect", pin},
        {"declined on first use", self_signed, "", false, false,
         "Server certificate not trusted - refusing to connect", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TlsNetwork network(c.offered);
        std::string settings = "server_tls = true\n";
        if (!c.pinned.empty()) settings += "server_fingerprint = " + c.pinned + "\n";
        Client ann(network, "ann", "", settings);
        if (c.answer) ann.desktop().yes_no_answers.push_back(*c.answer);
        if (c.connects) {
            ASSERT_TRUE(test::wait_for([&] { return ann.connected(); }, 20s))
                << (ann.last_status());
            EXPECT_TRUE(ann.shows_lock());
        } else {
            ASSERT_TRUE(test::wait_for([&] { return ann.saw_status(c.status); }, 20s))
                << (ann.last_status());
            EXPECT_FALSE(ann.connected());
            EXPECT_TRUE(test::part<QLabel>(ann.window(), "connection_lock").isHidden());
            // The handshake was all: no byte of the registration reached the hub.
            EXPECT_TRUE(network.hub.lines_with("ann").empty());
            EXPECT_FALSE(contains(network.wire.recorded(), "\"command\""));
        }
        EXPECT_EQ(ann.desktop().calls_of("yes_no").size(), c.answer ? 1u : 0u);
        EXPECT_EQ(ann.client().state().server_fingerprint, c.pinned_after);
        EXPECT_EQ(contains(ann.settings_file(), "server_fingerprint"), !c.pinned_after.empty());
    }
}
