#pragma once
// The listening sockets (plain TCP, TLS or both) and their accept loops, on one strand. When
// the process runs out of descriptors, a reserved one is given up to take the waiting
// connection and close it at once, so that the stranger learns at once and the backlog does
// not wake the loop again and again.
#include <asio.hpp>
#include <asio/ssl.hpp>
#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "hub_options.h"
#include "stream.h"

namespace zandrel::hub {

class Listener {
  public:
    struct Bound {
        std::string host;  // the address listened on ("0.0.0.0" where "::" had no IPv6)
        int port = 0;
        bool tls = false;
    };
    // A connection accepted, its stream and the strand made for it; on the accepting strand.
    using Accepted = std::function<void(Stream stream, asio::strand<asio::any_io_executor>)>;

    Listener(asio::io_context& io, const HubOptions& options);

    // Binds the listening sockets; returns the ports actually bound.
    std::vector<Bound> bind();
    void start(Accepted accepted);
    // Whether the process ran out of descriptors within `span`. Any thread.
    bool out_of_descriptors_within(std::chrono::steady_clock::duration span) const;

  private:
    struct Socket {
        explicit Socket(const asio::any_io_executor& ex) : acceptor(ex) {}
        tcp::acceptor acceptor;
        bool tls = false;
    };

    asio::awaitable<void> accept_loop(Socket& socket);
    void refuse_while_out_of_descriptors(tcp::acceptor& acceptor);

    asio::io_context& io_;
    const HubOptions& options_;
    asio::strand<asio::io_context::executor_type> accepting_;  // every socket's loop
    std::deque<Socket> sockets_;
    std::optional<asio::ssl::context> tls_;
    Accepted accepted_;
    int reserve_fd_ = -1;  // given up to accept and refuse a connection when out of descriptors
    // When the process last ran out of descriptors (steady clock ticks).
    std::atomic<std::chrono::steady_clock::rep> out_of_descriptors_at_{0};
    std::chrono::steady_clock::time_point last_refusal_log_{};
};

}  // namespace zandrel::hub
