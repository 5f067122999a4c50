#include "net/http_get.h"

#include <gtest/gtest.h>

#include <thread>

#include "net/tcp_socket.h"

using namespace zandrel;

namespace {

// Answers one connection with a canned HTTP response, or holds it open without answering.
// A trickled response goes out in `pieces` parts with `gap` between them, as over a slow link.
class OneShotServer {
  public:
    explicit OneShotServer(std::string response, bool answer = true, std::size_t pieces = 1,
                           std::chrono::milliseconds gap = {})
        : listener_(net::TcpListener::bind("127.0.0.1", 0)) {
        thread_ = std::thread([this, response = std::move(response), answer, pieces, gap] {
            try {
                auto s = listener_.accept();
                s.set_timeout(5);
                char buf[4096];
                s.recv_some(buf, sizeof buf);
                if (!answer) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
                    return;
                }
                const std::size_t step = (response.size() + pieces - 1) / pieces;
                for (std::size_t at = 0; at < response.size(); at += step) {
                    if (at > 0) std::this_thread::sleep_for(gap);
                    s.send_all(response.substr(at, step));
                }
            } catch (const std::exception&) {
            }
        });
    }
    ~OneShotServer() {
        listener_.shutdown();
        thread_.join();
    }
    std::string url() const {
        return "http://127.0.0.1:" + std::to_string(listener_.port()) + "/x";
    }

  private:
    net::TcpListener listener_;
    std::thread thread_;
};

std::string response(int status, const std::string& body) {
    return "HTTP/1.1 " + std::to_string(status) +
           " X\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nConnection: close\r\n\r\n" + body;
}

}  // namespace

TEST(HttpGet, ReturnsStatusAndBody) {
    for (int status : {200, 404, 500}) {
        OneShotServer server(response(status, "1.2.3.4\n"));
        const auto r = net::http_get({.url = server.url(), .timeout_s = 5});
        EXPECT_EQ(r.status, status);
        EXPECT_EQ(r.body, "1.2.3.4\n");
        EXPECT_EQ(r.content_type, "text/plain");
    }
}

TEST(HttpGet, FailureKinds) {
    int closed_port;
    {
        auto l = net::TcpListener::bind("127.0.0.1", 0);
        closed_port = l.port();
    }
    try {
        net::http_get(
            {.url = "http://127.0.0.1:" + std::to_string(closed_port) + "/", .timeout_s = 2});
        FAIL();
    } catch (const net::HttpError& e) {
        EXPECT_EQ(e.kind(), net::HttpFailureKind::connect) << e.what();
    }
    {
        OneShotServer silent("", /*answer=*/false);
        try {
            net::http_get({.url = silent.url(), .timeout_s = 0.3});
            FAIL();
        } catch (const net::HttpError& e) {
            EXPECT_EQ(e.kind(), net::HttpFailureKind::timeout) << e.what();
        }
    }
    {
        OneShotServer big(response(200, std::string(5000, 'x')));
        try {
            net::http_get({.url = big.url(), .timeout_s = 5, .max_body_bytes = 4096});
            FAIL();
        } catch (const net::HttpError& e) {
            EXPECT_EQ(e.kind(), net::HttpFailureKind::too_large);
        }
    }
}

// The time-out is the wait for each read: a slow answer that keeps arriving is received whole,
// one that trickles on past the ceiling fails as a timeout.
TEST(HttpGet, TimeOutIsTheWaitForEachReadUnderACeiling) {
    using namespace std::chrono_literals;
    const std::string body(2000, 'i');
    {
        // 1.5 s in all, never 0.2 s without a byte: over the 0.5 s wait, under its ceiling.
        OneShotServer slow(response(200, body), true, 15, 100ms);
        const auto r = net::http_get({.url = slow.url(), .timeout_s = 0.5});
        EXPECT_EQ(r.body, body);
    }
    {
        // 3 s in all against a ceiling of 4 x 0.25 s.
        OneShotServer endless(response(200, body), true, 30, 100ms);
        const auto started = std::chrono::steady_clock::now();
        try {
            net::http_get({.url = endless.url(), .timeout_s = 0.25});
            FAIL();
        } catch (const net::HttpError& e) {
            EXPECT_EQ(e.kind(), net::HttpFailureKind::timeout) << e.what();
        }
        EXPECT_LT(std::chrono::steady_clock::now() - started, 2500ms);
    }
}
