#pragma once
// The socket of one connection to the server, shared by every thread that writes on it. A
// message is written whole under one lock, so that two threads never interleave their bytes.
#include <memory>
#include <mutex>

#include "net/stream.h"
#include "wire/message.h"

namespace zandrel::server {

class ServerSocket {
  public:
    explicit ServerSocket(std::unique_ptr<net::Stream> stream) : stream_(std::move(stream)) {}

    // Throws NetError when the write fails or takes longer than timeout_s.
    void write(const wire::Json& message, double timeout_s);
    // For the one reader; writes go through write().
    net::Stream& stream() { return *stream_; }
    // Wakes a read or a write in progress; the descriptor closes with the last owner.
    void shutdown_both() { stream_->shutdown_both(); }
    // Wakes the reader only; the server is told nothing.
    void shutdown_reading();

  private:
    std::unique_ptr<net::Stream> stream_;
    std::mutex write_mutex_;
};

}  // namespace zandrel::server
