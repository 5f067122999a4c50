#pragma once
// Small RAII wrappers over POSIX TCP sockets. Every blocking call waits at most the time-out
// set on the socket; failures are NetError with the system's text.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "net/net_error.h"
#include "net/stream.h"

namespace zandrel::net {

struct Endpoint {
    std::string host;  // a name or an address
    int port = 0;
};

// "host:port", with an IPv6 address in brackets so that its port stays readable.
std::string endpoint_text(const std::string& host, int port);

// Neither of connect_first_of's two attempts connected: each one's failure.
class BothConnectsFailed : public NetError {
  public:
    BothConnectsFailed(const NetError& first, const NetError& second)
        : NetError(first.kind(), std::string(first.what()) + "; " + second.what(), first.code()),
          first_(first),
          second_(second) {}
    const NetError& first() const { return first_; }
    const NetError& second() const { return second_; }

  private:
    NetError first_;
    NetError second_;
};

class TcpSocket final : public Stream {
  public:
    TcpSocket() = default;
    explicit TcpSocket(int fd) : fd_(fd) {}
    TcpSocket(TcpSocket&& other) noexcept : Stream(), fd_(other.release()) {}
    TcpSocket& operator=(TcpSocket&& other) noexcept;
    TcpSocket(const TcpSocket&) = delete;
    TcpSocket& operator=(const TcpSocket&) = delete;
    ~TcpSocket() override { close(); }

    // Connects to host:port (name resolved), waiting at most timeout_s for the connection.
    static TcpSocket connect(const std::string& host, int port, double timeout_s);
    // Happy eyeballs over two endpoints (each name resolved to its first address): connects
    // to `first` at once and to `second` once second_delay has passed or `first` has failed,
    // whichever comes sooner, and returns the connection that completes first, the other
    // closed. Each attempt waits at most timeout_s. Throws BothConnectsFailed when neither
    // connects.
    static TcpSocket connect_first_of(const Endpoint& first, const Endpoint& second,
                                      std::chrono::milliseconds second_delay, double timeout_s);

    bool valid() const { return fd_ >= 0; }
    int fd() const override { return fd_; }
    int release() {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }

    void set_timeout(double seconds) override;
    double timeout() const override { return timeout_s_; }
    std::size_t recv_some(void* buffer, std::size_t len) override;
    // Copies up to len bytes of an open file from offset (advanced) with sendfile; returns the
    // bytes copied, 0 at the file's end. Waits like send_all. A file that sendfile cannot read
    // fails with EINVAL or ENOSYS as the NetError's code.
    std::size_t send_file_piece(int file_fd, std::int64_t& offset, std::size_t len);

    void shutdown_both() override;
    void close() override;

    // "127.0.0.1:40512" or "[2001:db8::1]:40512" style text of the remote end; an IPv4 peer
    // of a dual-stack socket is named by its IPv4 address.
    std::string peer_address() const;
    std::string peer_ip() const;
    int local_port() const;

  private:
    void write_all_within(const void* data, std::size_t len, double stall_timeout_s) override;
    // Waits until the socket can take more bytes, at most timeout_s (0 or less: no limit).
    void wait_until_writable(double timeout_s) const;

    int fd_ = -1;
    double timeout_s_ = 0;
};

class TcpListener {
  public:
    TcpListener() = default;
    TcpListener(TcpListener&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    TcpListener& operator=(TcpListener&& other) noexcept;
    TcpListener(const TcpListener&) = delete;
    TcpListener& operator=(const TcpListener&) = delete;
    ~TcpListener() { close(); }

    // Binds host ("0.0.0.0", "127.0.0.1") and port with address reuse, then listens.
    // Port 0 picks a free port.
    static TcpListener bind(const std::string& host, int port, int backlog = 5);
    // Binds every address of both families on one socket (IPv4 arrives IPv4-mapped), or
    // IPv4 alone where the system has no IPv6.
    static TcpListener bind_any(int port, int backlog = 5);

    bool valid() const { return fd_ >= 0; }
    int port() const;
    // Blocks until a connection arrives; throws NetError(closed) once shutdown() ran.
    TcpSocket accept(std::string* remote_address = nullptr);
    // Wakes a thread blocked in accept and makes every later accept fail.
    void shutdown();
    void close();

  private:
    int fd_ = -1;
};

}  // namespace zandrel::net
