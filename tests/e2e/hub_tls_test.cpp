// The real hub serving TLS 1.3 beside or instead of plain TCP, with a certificate made for
// the test.
#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include <asio.hpp>
#include <asio/ssl.hpp>
#include <thread>

#include "fixtures/loopback_relay.h"
#include "fixtures/raw_hub_client.h"
#include "fixtures/tls_certificate.h"
#include "wire/message_splitter.h"
#include "wire/receive.h"
#include "wire/search_framing.h"
#include "wire/server_messages.h"

using namespace zandrel;
using asio::ip::tcp;
using wire::Json;

namespace {

// A member speaking the server protocol over TLS, verifying the hub's certificate.
class TlsClient {
  public:
    // Connects and completes the handshake before it returns, so a constructed client is ready to
    // send. The calls take no error code, so a refused connection or a certificate that fails
    // verification throws out of the constructor and fails the test.
    TlsClient(const test::TlsCertificate& certificate, int port)
        : tls_(asio::ssl::context::tls_client), stream_(io_, tls_) {
        tls_.load_verify_file(certificate.certificate_file());
        // Set on the stream because it was already created from the context in the initializer
        // list, and a stream takes over the context's verify mode at that moment.
        stream_.set_verify_mode(asio::ssl::verify_peer);
        stream_.set_verify_callback(asio::ssl::host_name_verification("localhost"));
        stream_.lowest_layer().connect(
            {asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)});
        stream_.handshake(asio::ssl::stream_base::client);
    }

    int version() { return SSL_version(stream_.native_handle()); }
    void send(const Json& m) { asio::write(stream_, asio::buffer(wire::dumps(m))); }

    // The next message named `name` (others skipped), or null when the stream ends.
    Json next(const std::string& name = {}) {
        // Messages already buffered are used up before the socket is read again, since one read
        // may bring several messages or only part of one. A skipped message is dropped for good,
        // so callers must ask for messages in the order they arrive. The read has no time limit.
        for (;;) {
            while (auto text = splitter_.next()) {
                Json m = Json::parse(*text);
                const auto label =
                    wire::text_member(m, "type", wire::text_member(m, "command", ""));
                if (name.empty() || label == name) return m;
            }
            char buffer[4096];
            std::error_code error;
            const std::size_t n = stream_.read_some(asio::buffer(buffer), error);
            // Any read error counts as the end, not only an orderly close; callers see it as a
            // null Json.
            if (error) return nullptr;
            splitter_.append(std::string_view(buffer, n));
        }
    }

    // The search connection's reply: the 4-byte length, then the body.
    Json search_reply() {
        // Reads straight from the stream, past splitter_, so it belongs on a connection where
        // next() has not been called: bytes already taken into the splitter would be missing here.
        // asio::read fills the whole buffer or throws, so a reply cut short cannot pass as a
        // complete one.
        unsigned char prefix[4];
        asio::read(stream_, asio::buffer(prefix));
        std::string body(wire::decode_search_length(prefix), '\0');
        asio::read(stream_, asio::buffer(body));
        return Json::parse(body);
    }

  private:
    // The stream is built from both io_ and tls_, so it must stay declared after them; members are
    // destroyed in reverse order, which ends the stream first.
    asio::io_context io_;
    asio::ssl::context tls_;
    asio::ssl::stream<tcp::socket> stream_;
    wire::MessageSplitter splitter_{1u << 24};
};

}  // namespace

TEST(HubTls, MembersOnTlsAndPlainShareOneRoom) {
    test::TlsCertificate certificate;
    // With true the hub has a TLS port beside its plain one, which the two checks below confirm.
    // The other tests here leave it out, and there hub.port() itself speaks TLS.
    test::HubProcess hub(test::tls_hub_options(certificate, true));
    ASSERT_NE(hub.tls_port(), 0);
    ASSERT_NE(hub.tls_port(), hub.port());

    TlsClient alice(certificate, hub.tls_port());
    EXPECT_EQ(alice.version(), TLS1_3_VERSION);
    alice.send(test::register_message(hub, "aaaa0001", "alice"));
    ASSERT_EQ(alice.next()["status"], "success");
    test::RawClient bob(hub);
    ASSERT_EQ(test::registered(bob, hub, "bbbb0002", "bob")["status"], "success");
    EXPECT_EQ(alice.next("user_joined")["nickname"], "bob");

    // One message in each direction between the two transports: alice's chat line reaches bob's
    // plain socket, and bob's private message reaches alice through TLS.
    alice.send(wire::make_send_chat("aaaa0001", "alice", "over tls"));
    EXPECT_EQ(bob.next("chat_message")["message"], "over tls");
    bob.send(wire::make_private_message("bob", "alice", "in clear"));
    EXPECT_EQ(alice.next("private_message")["message"], "in clear");
    alice.send(wire::make_get_user_list());
    EXPECT_EQ(alice.next("user_list")["users"].size(), 2u);

    // A search over TLS: bob's file server answers.
    auto files = net::TcpListener::bind("127.0.0.1", 0);
    // First the hub's check of the port after the registration, then the search.
    std::thread answer([&] {
        // Exactly two connections are answered, both with the same one-file listing, and then the
        // thread ends. accept() blocks, so the join below returns only once both have come.
        for (int i = 0; i < 2; ++i) {
            auto s = files.accept();
            wire::receive_complete_message(s, 5);
            s.send_all(wire::dumps(Json{{"status", "success"},
                                        {"files", Json::array({Json{{"path", "/a.txt"},
                                                                    {"size", 1},
                                                                    {"relative_path", "a.txt"},
                                                                    {"type", "file"}}})}}));
        }
    });
    // The listener is bound before carol registers, so its port is known and can go into her
    // registration; the results therefore appear under cccc0003.
    test::RawClient carol(hub);
    ASSERT_EQ(test::registered(carol, hub, "cccc0003", "carol", files.port())["status"], "success");
    // This wait keeps the two connections in order: the hub's check has used up the first accept
    // before the search is sent, which leaves the second for the search.
    ASSERT_TRUE(hub.wait_for_line("carol (cccc0003) is reachable"));
    TlsClient search(certificate, hub.tls_port());
    // No token is sent. The search names alice's session and comes from the same loopback address
    // as her connection, so alice must stay connected until the reply is in.
    search.send(Json{{"command", "search"}, {"query", "a"}, {"peer_id", "aaaa0001"}});
    const Json reply = search.search_reply();
    answer.join();
    EXPECT_EQ(reply["status"], "success");
    EXPECT_EQ(reply["results"]["cccc0003"]["files"][0]["path"], "/a.txt");
}

TEST(HubTls, APlainClientOnTheTlsPortIsRefusedWithALogLine) {
    test::TlsCertificate certificate;
    test::HubProcess hub(test::tls_hub_options(certificate));
    test::RawClient plain(hub);
    plain.send(test::register_message(hub, "aaaa0001", "alice"));
    // Null means the hub closed the connection without a readable reply to the plain JSON.
    EXPECT_TRUE(plain.next().is_null());
    EXPECT_TRUE(hub.wait_for_line("TLS handshake with 127.0.0.1 failed"));
    // Checked after the handshake failure is in the log, so the absence of a registration line is
    // not just a matter of looking too early.
    EXPECT_TRUE(hub.lines_with("Registered alice").empty());
}

TEST(HubTls, TheNetworkKeyAndTheRoomNeverGoInClear) {
    test::TlsCertificate certificate;
    test::HubProcess hub(test::tls_hub_options(certificate));
    test::LoopbackRelay relay(hub.port());
    {
        // The relay passes the bytes through as they are, so the handshake and the certificate
        // check still run between alice and the hub. The block closes her connection before the
        // recording is read.
        TlsClient alice(certificate, relay.port());
        alice.send(test::register_message(hub, "aaaa0001", "alice"));
        ASSERT_EQ(alice.next()["status"], "success");
        alice.send(wire::make_send_chat("aaaa0001", "alice", "a secret line"));
        // Waiting for the echo proves that the line has crossed the relay before the recording is
        // searched for it.
        EXPECT_EQ(alice.next("chat_message")["message"], "a secret line");
    }
    const std::string wire_bytes = relay.recorded();
    // Guards the searches below, which would all succeed on an empty recording.
    EXPECT_GT(wire_bytes.size(), 200u);
    EXPECT_EQ(wire_bytes.find(hub.key()), std::string::npos);
    EXPECT_EQ(wire_bytes.find("a secret line"), std::string::npos);
    EXPECT_EQ(wire_bytes.find("register"), std::string::npos);
}
