#pragma once
// Closes refused connections gently on one thread of its own: after the reply the write side
// is shut, and whatever the peer still sends is read and dropped until it closes (or for at
// most two seconds). Closing at once with its request unread would reset the connection, and
// the peer could lose the reply before reading it.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "net/tcp_socket.h"

namespace zandrel::peer {

class LingeringClose {
  public:
    LingeringClose() = default;
    ~LingeringClose() { stop(); }
    LingeringClose(const LingeringClose&) = delete;
    LingeringClose& operator=(const LingeringClose&) = delete;

    // Takes a connection whose reply is written.
    void close_after_reply(net::TcpSocket socket);
    // Closes every connection held and joins the thread.
    void stop();

  private:
    struct Held {
        net::TcpSocket socket;
        std::chrono::steady_clock::time_point until;
    };
    void run();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Held> incoming_;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace zandrel::peer
