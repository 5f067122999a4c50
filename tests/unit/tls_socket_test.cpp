// The TLS socket against a real TLS endpoint on loopback (OpenSSL's server in the relay
// fixture) in front of a plain echo server: what it reports about the certificate, that a
// read waiting for data never holds up a write from another thread, and how it ends.
#include "net/tls_socket.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "fixtures/accept_loop.h"
#include "fixtures/loopback_env.h"
#include "fixtures/loopback_relay.h"
#include "fixtures/tls_certificate.h"
#include "net/tcp_socket.h"

using namespace zandrel;
using namespace std::chrono_literals;

namespace {

// Echoes every byte of one connection at a time until the peer closes.
class EchoServer {
  public:
    EchoServer() : listener_(net::TcpListener::bind("127.0.0.1", 0)) {
        thread_ = std::thread([this] {
            test::serve_connections(listener_, [](net::TcpSocket client) {
                char buffer[4096];
                try {
                    while (const std::size_t n = client.recv_some(buffer, sizeof buffer))
                        client.send_all(buffer, n);
                } catch (const net::NetError&) {
                }
            });
        });
    }
    ~EchoServer() {
        listener_.shutdown();
        thread_.join();
    }
    int port() const { return listener_.port(); }

  private:
    net::TcpListener listener_;
    std::thread thread_;
};

struct TlsEcho {
    explicit TlsEcho(const test::TlsCertificate& certificate) : front(echo.port(), &certificate) {}
    EchoServer echo;
    test::LoopbackRelay front;
};

}  // namespace

TEST(TlsSocket, ReportsWhetherTheStoreVouchesForTheHostAndTheFingerprint) {
    const test::TlsCertificate self_signed;
    const test::TlsCertificate signed_by("localhost", test::TlsCertificate::Issuer::test_authority);
    test::ScopedEnv store("SSL_CERT_FILE", signed_by.authority_file());
    struct Case {
        const char* name;
        const test::TlsCertificate& certificate;
        std::string host;
        std::string verify_error;
    };
    const std::vector<Case> cases = {
        {"signed, by address", signed_by, "127.0.0.1", ""},
        {"signed, by name", signed_by, "localhost", ""},
        {"self-signed", self_signed, "127.0.0.1", "self-signed certificate"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TlsEcho server(c.certificate);
        const auto tls = net::TlsSocket::connect(c.host, server.front.port(), 5.0);
        EXPECT_EQ(tls->verified(), c.verify_error.empty());
        EXPECT_EQ(tls->verify_error(), c.verify_error);
        EXPECT_EQ(tls->fingerprint(), c.certificate.sha256_fingerprint());
    }
}

TEST(TlsSocket, AReadWaitingForDataNeverHoldsUpAWrite) {
    const test::TlsCertificate certificate;
    TlsEcho server(certificate);
    const auto tls = net::TlsSocket::connect("127.0.0.1", server.front.port(), 5.0);
    // The reader waits far longer than the write and its echo take.
    tls->set_timeout(20.0);
    std::string got;
    const auto start = std::chrono::steady_clock::now();
    std::thread reader([&] {
        char buffer[64];
        try {
            got.assign(buffer, tls->recv_exact(buffer, 4));
        } catch (const net::NetError& e) {
            got = e.what();
        }
    });
    // Nothing shows that the reader waits; this makes it all but certain that it does.
    std::this_thread::sleep_for(100ms);
    tls->send_all_within("ping", 5.0);
    reader.join();
    EXPECT_EQ(got, "ping");
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
}

TEST(TlsSocket, EndsLikeATcpSocket) {
    const test::TlsCertificate certificate;
    TlsEcho server(certificate);
    auto tls = net::TlsSocket::connect("127.0.0.1", server.front.port(), 5.0);
    tls->set_timeout(0.2);
    char buffer[16];
    try {
        tls->recv_some(buffer, sizeof buffer);
        ADD_FAILURE() << "nothing was sent, so nothing can arrive";
    } catch (const net::NetError& e) {
        EXPECT_EQ(e.kind(), net::ErrorKind::timeout);
    }
    // Woken by another thread's shutdown.
    tls->set_timeout(20.0);
    std::thread waker([&] {
        std::this_thread::sleep_for(100ms);
        tls->shutdown_both();
    });
    // As with TCP, the end of the stream or a reset, depending on what the other side did
    // meanwhile; never a wait for the full time-out.
    const auto start = std::chrono::steady_clock::now();
    bool ended = false;
    try {
        ended = tls->recv_some(buffer, sizeof buffer) == 0;
    } catch (const net::NetError& e) {
        ended = e.kind() != net::ErrorKind::timeout;
    }
    waker.join();
    EXPECT_TRUE(ended);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    EXPECT_THROW(tls->send_all("late"), net::NetError);
    tls->close();
    EXPECT_THROW(tls->recv_some(buffer, sizeof buffer), net::NetError);
}

TEST(TlsSocket, APlainServerFailsTheHandshakeWithOpenSslsReason) {
    // A plain server that answers the greeting with a line of text.
    auto listener = net::TcpListener::bind("127.0.0.1", 0);
    std::thread plain([&] {
        auto client = listener.accept();
        char buffer[512];
        client.set_timeout(5.0);
        client.recv_some(buffer, sizeof buffer);
        client.send_all(std::string_view(R"({"status": "error", "message": "no"})"));
    });
    try {
        net::TlsSocket::connect("127.0.0.1", listener.port(), 5.0);
        ADD_FAILURE() << "a plain server cannot complete a handshake";
    } catch (const net::NetError& e) {
        EXPECT_EQ(e.kind(), net::ErrorKind::other);
        EXPECT_EQ(std::string(e.what()).rfind("TLS handshake failed: ", 0), 0u) << e.what();
    }
    plain.join();
}
