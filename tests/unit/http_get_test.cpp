#include "net/http_get.h"
#include "net/tcp_socket.h"

#include <gtest/gtest.h>

#include <thread>

using namespace zandrel;

namespace {

// Answers one connection with a canned HTTP response, or holds it open without answering.
class OneShotServer {
public:
    explicit OneShotServer(std::string response, bool answer = true)
        : listener_(net::TcpListener::bind("127.0.0.1", 0)) {
        thread_ = std::thread([this, response = std::move(response), answer] {
            try {
                auto s = listener_.accept();
                s.set_timeout(5);
                char buf[4096];
                s.recv_some(buf, sizeof buf);
                if (answer) s.send_all(response);
                else std::this_thread::sleep_for(std::chrono::milliseconds(1500));
            } catch (const std::exception&) {
            }
        });
    }
    ~OneShotServer() {
        listener_.shutdown();
        thread_.join();
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(listener_.port()) + "/x"; }

private:
    net::TcpListener listener_;
    std::thread thread_;
};

std::string response(int status, const std::string& body) {
    return "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Type: text/plain\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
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
        net::http_get({.url = "http://127.0.0.1:" + std::to_string(closed_port) + "/", .timeout_s = 2});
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
