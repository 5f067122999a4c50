#pragma once
// The reverse connections this client waits for: a transfer takes a one-time token, sends it
// through the hub to a sharer whom nobody can reach, and waits; the peer file server hands
// over the connection whose hello names the token. A token is good for one connection, and
// only while its transfer waits: an unknown, used or expired one is refused.
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "net/tcp_socket.h"

namespace zandrel::downloads {

class ReverseConnections {
  public:
    // A new token; the caller's wait_for spends it.
    std::string open_ticket();
    struct Outcome {
        std::optional<net::TcpSocket> socket;  // the sharer's connection
        std::string refusal;                   // the hub's word, when it refused
        std::chrono::seconds retry_after{0};   // when it refused for the rate: ask after this
    };
    // Blocks until the token's connection arrives, the hub refuses, cancel(token) is called,
    // or `wait` passes; the token is spent either way.
    Outcome wait_for(const std::string& token, std::chrono::milliseconds wait);
    void cancel(const std::string& token);
    // The hub refused to forward the request; retry_after is zero unless it may be asked again.
    void refuse(const std::string& token, const std::string& why,
                std::chrono::seconds retry_after = {});
    // From the peer file server: the connection whose hello named `token`. False (the caller
    // closes it) when no transfer waits for that token.
    bool hand_over(const std::string& token, net::TcpSocket& socket);

  private:
    struct Ticket {
        std::optional<net::TcpSocket> socket;
        std::optional<std::string> refusal;
        std::chrono::seconds retry_after{0};
        bool cancelled = false;
    };
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::map<std::string, Ticket> tickets_;
};

}  // namespace zandrel::downloads
