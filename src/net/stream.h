#pragma once
// What the server protocol needs of a connection, whether plain TCP or TLS: receives bounded
// by a time-out, whole writes bounded by a stall time-out, and a way to wake a blocked reader.
// Failures are NetError, as for TcpSocket.
#include <cstddef>
#include <string_view>

#include "net/net_error.h"

namespace zandrel::net {

class Stream {
  public:
    virtual ~Stream() = default;

    // Time-out for every later receive and send; 0 or less means wait forever.
    virtual void set_timeout(double seconds) = 0;
    virtual double timeout() const = 0;

    // Receives up to len bytes; returns 0 at end of stream. Throws NetError(timeout) when
    // nothing arrives within the time-out.
    virtual std::size_t recv_some(void* buffer, std::size_t len) = 0;
    // Reads exactly len bytes; returns fewer only at end of stream.
    std::size_t recv_exact(void* buffer, std::size_t len);

    // Writes everything or throws; fails with a time-out once the peer has taken no byte for
    // the time-out, however long the whole write takes.
    void send_all(const void* data, std::size_t len) { write_all_within(data, len, timeout()); }
    void send_all(std::string_view data) { send_all(data.data(), data.size()); }
    // The same with a stall time-out of its own, apart from the stream's, which a reading
    // thread may set for its reads meanwhile.
    void send_all_within(std::string_view data, double stall_timeout_s) {
        write_all_within(data.data(), data.size(), stall_timeout_s);
    }

    // The descriptor beneath, for polling whether the other side has closed.
    virtual int fd() const = 0;
    // Wakes a thread blocked in a receive or send on this stream; later calls fail.
    virtual void shutdown_both() = 0;
    virtual void close() = 0;

  protected:
    Stream() = default;
    Stream(const Stream&) = default;
    Stream& operator=(const Stream&) = default;

    virtual void write_all_within(const void* data, std::size_t len, double stall_timeout_s) = 0;
};

}  // namespace zandrel::net
