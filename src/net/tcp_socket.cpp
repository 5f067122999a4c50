/*
 * Implements blocking-style TCP sockets and a listener on top of POSIX calls, with failures turned
 * into NetError. A TcpSocket comes from a bounded connect, from a race between two endpoints, or
 * from the listener's accept, and owns its descriptor until it is closed or released. Receives
 * rely on the kernel's receive time-out, so the descriptor has to be in blocking mode, while sends
 * never block in the kernel and wait in poll instead. System errors pass through one mapping from
 * errno to ErrorKind, which lets callers tell a time-out, a refusal and a closed socket apart.
 */
#include "net/tcp_socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <optional>

namespace zandrel::net {

namespace {

// The errno value stays in the NetError as its code, so callers such as bind_any can still test
// for one exact error after the kind has been generalised.
NetError error_of(int code) {
    ErrorKind kind = ErrorKind::other;
    std::string text = std::strerror(code);
    switch (code) {
        // A blocking recv whose SO_RCVTIMEO runs out fails with EAGAIN, not ETIMEDOUT, so these
        // codes share one kind and one text.
        case EAGAIN:
#if EAGAIN != EWOULDBLOCK
        // Where both names have the same value, as on Linux, a second label would be a duplicate
        // case and would not compile.
        case EWOULDBLOCK:
#endif
        case ETIMEDOUT:
            kind = ErrorKind::timeout;
            text = "timed out";
            break;
        case ECONNREFUSED:
            kind = ErrorKind::refused;
            break;
        case EADDRINUSE:
            kind = ErrorKind::address_in_use;
            break;
        // These are what calls on a descriptor that is gone or shut down report; on Linux, accept
        // on a listener after shutdown() fails with EINVAL.
        case EBADF:
        case EINVAL:
        case ENOTSOCK:
            kind = ErrorKind::closed;
            break;
        default:
            break;
    }
    return NetError(kind, text, code);
}

}  // namespace

// The code is passed by value, so the caller's errno is read before anything here can change it.
void throw_errno(int code) { throw error_of(code); }

// A colon in the host is taken as the sign of an IPv6 address: "::1" and 80 give "[::1]:80", while
// "example.org" and 80 give "example.org:80".
std::string endpoint_text(const std::string& host, int port) {
    return host.find(':') == std::string::npos ? fmt::format("{}:{}", host, port)
                                               : fmt::format("[{}]:{}", host, port);
}

namespace {

// Splits seconds into whole seconds and microseconds: 2.5 becomes 2 s and 500000 us. Zero or less
// gives an all-zero timeval, which SO_RCVTIMEO and SO_SNDTIMEO take as no limit.
timeval to_timeval(double seconds) {
    timeval tv{};
    if (seconds > 0) {
        tv.tv_sec = static_cast<time_t>(seconds);
        tv.tv_usec = static_cast<suseconds_t>((seconds - std::floor(seconds)) * 1e6);
        // A positive time-out below one microsecond would truncate to zero and so turn into no
        // limit; it is raised to the shortest real one.
        if (tv.tv_sec == 0 && tv.tv_usec == 0) tv.tv_usec = 1;
    }
    return tv;
}

std::string format_address(const sockaddr_storage& ss, bool with_port) {
    char host[INET6_ADDRSTRLEN] = {0};
    int port = 0;
    bool bracketed = false;
    if (ss.ss_family == AF_INET) {
        const auto* in = reinterpret_cast<const sockaddr_in*>(&ss);
        inet_ntop(AF_INET, &in->sin_addr, host, sizeof host);
        port = ntohs(in->sin_port);
    } else if (ss.ss_family == AF_INET6) {
        const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&ss);
        // An IPv4 peer on a dual-stack socket arrives as ::ffff:a.b.c.d; it is named as the
        // IPv4 address it is, so logs and per-peer keys match a plain IPv4 connection.
        if (IN6_IS_ADDR_V4MAPPED(&in6->sin6_addr)) {
            // The IPv4 address is the last four of the sixteen bytes, already in network order as
            // inet_ntop expects.
            inet_ntop(AF_INET, &in6->sin6_addr.s6_addr[12], host, sizeof host);
        } else {
            inet_ntop(AF_INET6, &in6->sin6_addr, host, sizeof host);
            bracketed = true;
        }
        port = ntohs(in6->sin6_port);
    }
    if (!with_port) return std::string(host);
    // Formatted, not `"[" + text`: GCC 12 at -O3 takes that for an overlapping copy and fails
    // the Release build under -Werror=restrict (GCC bug 105329).
    const char* text = host;
    return bracketed ? fmt::format("[{}]:{}", text, port) : fmt::format("{}:{}", text, port);
}

// Fills addr with host (IPv4 or IPv6 text) and port; returns the address's length.
socklen_t make_listen_address(const std::string& host, int port, sockaddr_storage& addr) {
    // Only numeric addresses are accepted, with no name lookup: "localhost" fails both parses and
    // throws. The caller passes a zeroed addr, since the fields not set here are left as they are.
    auto* in = reinterpret_cast<sockaddr_in*>(&addr);
    if (inet_pton(AF_INET, host.c_str(), &in->sin_addr) == 1) {
        in->sin_family = AF_INET;
        in->sin_port = htons(static_cast<uint16_t>(port));
        return sizeof(sockaddr_in);
    }
    auto* in6 = reinterpret_cast<sockaddr_in6*>(&addr);
    if (inet_pton(AF_INET6, host.c_str(), &in6->sin6_addr) == 1) {
        in6->sin6_family = AF_INET6;
        in6->sin6_port = htons(static_cast<uint16_t>(port));
        return sizeof(sockaddr_in6);
    }
    throw NetError(ErrorKind::other, "Invalid address: " + host);
}

// A socket whose connect has completed, in blocking mode, ready for the transfer.
TcpSocket connected_socket(int fd, double timeout_s) {
    // The socket takes ownership before any call that can throw, so a failing set_timeout closes
    // the descriptor.
    TcpSocket s(fd);
    int one = 1;
    // Turns off Nagle's algorithm, so small writes go out without waiting for earlier data to be
    // acknowledged.
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    s.set_timeout(timeout_s);
    return s;
}

}  // namespace

// The socket held before is closed first, and the self-check keeps a self-assignment from closing
// the descriptor it should keep. release() leaves other without a descriptor, so its destructor
// closes nothing.
TcpSocket& TcpSocket::operator=(TcpSocket&& other) noexcept {
    if (this != &other) {
        close();
        fd_ = other.release();
        timeout_s_ = other.timeout_s_;
    }
    return *this;
}

// Tries the resolved addresses in the resolver's order and returns the first that connects. If
// none does, the error of the last one tried is thrown.
TcpSocket TcpSocket::connect(const std::string& host, int port, double timeout_s) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    if (int rc = getaddrinfo(host.c_str(), service.c_str(), &hints, &found); rc != 0)
        throw NetError(ErrorKind::other, gai_strerror(rc));
    int last_error = ECONNREFUSED;
    for (addrinfo* ai = found; ai; ai = ai->ai_next) {
        int fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol);
        if (fd < 0) {
            last_error = errno;
            continue;
        }
        // Non-blocking connect bounded by poll, then back to blocking mode.
        int flags = fcntl(fd, F_GETFL, 0);
        fcntl(fd, F_SETFL, flags | O_NONBLOCK);
        int rc = ::connect(fd, ai->ai_addr, ai->ai_addrlen);
        if (rc != 0 && errno == EINPROGRESS) {
            pollfd p{fd, POLLOUT, 0};
            // A time-out of 0 or less becomes -1, which makes poll wait without limit; 1.5 becomes
            // 1500 ms.
            int wait_ms = timeout_s > 0 ? static_cast<int>(timeout_s * 1000) : -1;
            int pr;
            do pr = ::poll(&p, 1, wait_ms);
            while (pr < 0 && errno == EINTR);
            if (pr == 0) {
                ::close(fd);
                last_error = ETIMEDOUT;
                continue;
            }
            // Poll also wakes for a failed connect, so waking proves nothing yet. SO_ERROR holds
            // the real result, which is put into rc and errno so that the check below serves
            // immediate and delayed failures alike.
            int err = 0;
            socklen_t len = sizeof err;
            getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
            rc = err == 0 ? 0 : -1;
            errno = err;
        }
        if (rc != 0) {
            last_error = errno;
            ::close(fd);
            continue;
        }
        // Blocking mode must be restored, because recv_some depends on SO_RCVTIMEO, which has no
        // effect on a non-blocking descriptor.
        fcntl(fd, F_SETFL, flags);
        freeaddrinfo(found);
        return connected_socket(fd, timeout_s);
    }
    freeaddrinfo(found);
    throw_errno(last_error);
}

namespace {

// One connect of connect_first_of: under way while fd is open, until it fails or wins.
struct Attempt {
    bool started = false;
    int fd = -1;
    std::optional<NetError> failure;
    std::chrono::steady_clock::time_point deadline;

    Attempt() = default;
    Attempt(const Attempt&) = delete;
    Attempt& operator=(const Attempt&) = delete;
    ~Attempt() {
        if (fd >= 0) ::close(fd);
    }

    bool pending() const { return fd >= 0; }
    void fail(const NetError& e) {
        // The descriptor is closed and cleared together, so a failed attempt is no longer pending.
        // Calling this on an attempt that was never started only records the failure.
        if (fd >= 0) ::close(fd);
        fd = -1;
        failure = e;
    }
};

// Starts connecting to the endpoint's first address without waiting for it.
void start(Attempt& a, const Endpoint& to, std::chrono::steady_clock::time_point deadline) {
    a.started = true;
    a.deadline = deadline;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(to.port);
    if (int rc = getaddrinfo(to.host.c_str(), service.c_str(), &hints, &found); rc != 0) {
        a.failure = NetError(ErrorKind::other, gai_strerror(rc));
        return;
    }
    // Non-blocking from creation, so connect normally returns EINPROGRESS. One that completes at
    // once also stays pending, and the next poll reports it as writable.
    a.fd = ::socket(found->ai_family, found->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC,
                    found->ai_protocol);
    if (a.fd < 0) {
        a.fail(error_of(errno));
    } else if (::connect(a.fd, found->ai_addr, found->ai_addrlen) != 0 && errno != EINPROGRESS) {
        a.fail(error_of(errno));
    }
    freeaddrinfo(found);
}

// Rounds up, so poll does not wake just before the moment and spin with zero waits: 0.3 ms left
// gives 1. A moment already past gives 0, and the upper clamp keeps the value within int.
int milliseconds_until(std::chrono::steady_clock::time_point at) {
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(at - std::chrono::steady_clock::now());
    return static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(left.count(), 0, 1 << 30));
}

}  // namespace

// Each pass starts what is due, expires what is late, then sleeps until the next event. With a 250
// ms delay and a 10 s time-out, the second attempt starts at about 250 ms and may run until about
// 10.25 s; if the first is refused at 40 ms, the second starts right then.
TcpSocket TcpSocket::connect_first_of(const Endpoint& first, const Endpoint& second,
                                      std::chrono::milliseconds second_delay, double timeout_s) {
    using Clock = std::chrono::steady_clock;
    // No time-out: a day, which no connect outlasts.
    const auto timeout = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(timeout_s > 0 ? timeout_s : 86400.0));
    const auto began = Clock::now();
    Attempt attempts[2];
    start(attempts[0], first, began + timeout);
    for (;;) {
        const auto now = Clock::now();
        // A first attempt that has failed leaves no reason to wait.
        if (!attempts[1].started && (attempts[0].failure || now >= began + second_delay))
            start(attempts[1], second, now + timeout);
        for (auto& a : attempts)
            if (a.pending() && now >= a.deadline) a.fail(error_of(ETIMEDOUT));
        // Past this check at least one attempt is pending: either the first, or the second, which
        // is started as soon as the first has failed. The poll below therefore has a descriptor to
        // watch.
        if (attempts[0].failure && attempts[1].failure)
            throw BothConnectsFailed(*attempts[0].failure, *attempts[1].failure);

        pollfd waiting[2];
        // Maps a poll slot back to its attempt, as failed attempts are left out: once the first
        // has failed, slot 0 holds attempt 1.
        int which[2];
        nfds_t count = 0;
        // Until the second attempt starts, its start time also ends the sleep; afterwards only the
        // deadlines of pending attempts do.
        auto wake = began + second_delay;
        if (attempts[1].started) wake = Clock::time_point::max();
        for (int i = 0; i < 2; ++i) {
            if (!attempts[i].pending()) continue;
            waiting[count] = {attempts[i].fd, POLLOUT, 0};
            which[count++] = i;
            wake = std::min(wake, attempts[i].deadline);
        }
        int ready;
        // The wait is computed anew after each interruption, so signals do not push the wake-up
        // time back.
        do ready = ::poll(waiting, count, milliseconds_until(wake));
        while (ready < 0 && errno == EINTR);
        if (ready < 0) throw_errno(errno);
        // In order, so the first endpoint wins when both connected meanwhile.
        for (nfds_t k = 0; k < count; ++k) {
            // Any event counts, not just POLLOUT, since poll may report a failed connect as
            // POLLERR or POLLHUP; SO_ERROR then decides.
            if (waiting[k].revents == 0) continue;
            Attempt& a = attempts[which[k]];
            int err = 0;
            socklen_t len = sizeof err;
            getsockopt(a.fd, SOL_SOCKET, SO_ERROR, &err, &len);
            if (err != 0) {
                a.fail(error_of(err));
                continue;
            }
            const int fd = a.fd;
            // Takes the descriptor away from the attempt, whose destructor would otherwise close
            // the connection being returned.
            a.fd = -1;
            attempts[1 - which[k]].fail(error_of(ECANCELED));
            fcntl(fd, F_SETFL, fcntl(fd, F_GETFL, 0) & ~O_NONBLOCK);
            return connected_socket(fd, timeout_s);
        }
    }
}

void TcpSocket::set_timeout(double seconds) {
    if (fd_ < 0) throw NetError(ErrorKind::closed, "Bad file descriptor", EBADF);
    timeval tv = to_timeval(seconds);
    if (setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0 ||
        setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv) != 0)
        throw_errno(errno);
    // Recorded only after both options are set. send_file_piece uses this value for its waits in
    // poll, where the kernel's send time-out plays no part.
    timeout_s_ = seconds;
}

// Returns as soon as some bytes are there, often fewer than len; 0 means the peer has ended its
// side. An interrupted call is repeated, and a time-out is thrown.
std::size_t TcpSocket::recv_some(void* buffer, std::size_t len) {
    if (fd_ < 0) throw NetError(ErrorKind::closed, "Bad file descriptor", EBADF);
    for (;;) {
        ssize_t n = ::recv(fd_, buffer, len, 0);
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno == EINTR) continue;
        throw_errno(errno);
    }
}

// Sends never block inside the kernel: a blocking send that took some bytes and then waited
// would restart its time-out on the next call, so a peer that stops reading could hold the
// writer for twice the time-out. Waiting in poll bounds every stall by one time-out.
void TcpSocket::wait_until_writable(double timeout_s) const {
    // Rounded up, so a time-out below a millisecond still waits: 0.0004 s gives 1 ms, not an
    // immediate return.
    const int wait_ms = timeout_s > 0 ? static_cast<int>(std::ceil(timeout_s * 1000)) : -1;
    pollfd p{fd_, POLLOUT, 0};
    int ready = 0;
    do ready = ::poll(&p, 1, wait_ms);
    while (ready < 0 && errno == EINTR);
    if (ready < 0) throw_errno(errno);
    if (ready == 0) throw_errno(ETIMEDOUT);
    // Writable, or in error: the next send reports which.
}

void TcpSocket::write_all_within(const void* data, std::size_t len, double stall_timeout_s) {
    if (fd_ < 0) throw NetError(ErrorKind::closed, "Bad file descriptor", EBADF);
    const char* p = static_cast<const char*>(data);
    while (len > 0) {
        // MSG_NOSIGNAL turns a write to a closed connection into EPIPE instead of a SIGPIPE that
        // could end the process.
        ssize_t n = ::send(fd_, p, len, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                // Every wait gets the full time-out again, so the limit is on each stall and not
                // on the whole transfer; a slow peer that keeps reading is not cut off.
                wait_until_writable(stall_timeout_s);
                continue;
            }
            throw_errno(errno);
        }
        p += n;
        len -= static_cast<std::size_t>(n);
    }
}

namespace {

// sendfile has no per-call flag for not blocking, so the socket is switched for the call.
class NonBlockingScope {
  public:
    explicit NonBlockingScope(int fd) : fd_(fd), flags_(::fcntl(fd, F_GETFL)) {
        // If this throws, the destructor does not run, so flags that were never read are not
        // written back.
        if (flags_ < 0 || ::fcntl(fd_, F_SETFL, flags_ | O_NONBLOCK) != 0) throw_errno(errno);
    }
    ~NonBlockingScope() { ::fcntl(fd_, F_SETFL, flags_); }
    NonBlockingScope(const NonBlockingScope&) = delete;
    NonBlockingScope& operator=(const NonBlockingScope&) = delete;

  private:
    int fd_;
    int flags_;
};

}  // namespace

// Makes one successful sendfile call, which may copy less than len, so the caller repeats with the
// advanced offset until it has enough or gets 0.
std::size_t TcpSocket::send_file_piece(int file_fd, std::int64_t& offset, std::size_t len) {
    if (fd_ < 0) throw NetError(ErrorKind::closed, "Bad file descriptor", EBADF);
    const NonBlockingScope non_blocking(fd_);
    for (;;) {
        off_t at = static_cast<off_t>(offset);
        const ssize_t n = ::sendfile(fd_, file_fd, &at, len);
        offset = static_cast<std::int64_t>(at);
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            wait_until_writable(timeout_s_);
            continue;
        }
        // Thrown directly because error_of would class EINVAL as a closed socket; here it can mean
        // that sendfile does not support the file, and the connection is still usable.
        if (errno == EINVAL || errno == ENOSYS)
            throw NetError(ErrorKind::other, std::strerror(errno), errno);
        throw_errno(errno);
    }
}

// Ends both directions but keeps the descriptor, so its number cannot be reused while another
// thread is still blocked on it.
void TcpSocket::shutdown_both() {
    if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
}

// Clearing the descriptor makes a repeated close harmless, including the one from the destructor.
void TcpSocket::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

// Empty when the socket is closed or has no connected peer.
std::string TcpSocket::peer_address() const {
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    if (fd_ < 0 || getpeername(fd_, reinterpret_cast<sockaddr*>(&ss), &len) != 0) return {};
    return format_address(ss, true);
}

std::string TcpSocket::peer_ip() const {
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    if (fd_ < 0 || getpeername(fd_, reinterpret_cast<sockaddr*>(&ss), &len) != 0) return {};
    return format_address(ss, false);
}

// Returns 0 when there is no open socket to ask.
int TcpSocket::local_port() const {
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    if (fd_ < 0 || getsockname(fd_, reinterpret_cast<sockaddr*>(&ss), &len) != 0) return 0;
    if (ss.ss_family == AF_INET) return ntohs(reinterpret_cast<sockaddr_in*>(&ss)->sin_port);
    return ntohs(reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port);
}

TcpListener& TcpListener::operator=(TcpListener&& other) noexcept {
    if (this != &other) {
        close();
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}

TcpListener TcpListener::bind(const std::string& host, int port, int backlog) {
    sockaddr_storage addr{};
    const socklen_t addr_len = make_listen_address(host, port, addr);
    int fd = ::socket(addr.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw_errno(errno);
    int one = 1;
    // Lets a restarted server bind its port while old connections on it are still in TIME_WAIT.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (addr.ss_family == AF_INET6) {
        // "::" takes IPv4 connections too, whatever the system's bindv6only default.
        int zero = 0;
        setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &zero, sizeof zero);
    }
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), addr_len) != 0 ||
        ::listen(fd, backlog) != 0) {
        // Saved first, because close may overwrite errno.
        int err = errno;
        ::close(fd);
        throw_errno(err);
    }
    TcpListener l;
    // Ownership passes to the listener only after listen has succeeded; the failure path above
    // closes the descriptor itself.
    l.fd_ = fd;
    return l;
}

TcpListener TcpListener::bind_any(int port, int backlog) {
    try {
        // Other failures, such as a port in use, are rethrown, so IPv4 alone is not tried for
        // them.
        return bind("::", port, backlog);
    } catch (const NetError& e) {
        // A system without IPv6 cannot even make the socket; IPv4 alone is all it has.
        if (e.code() != EAFNOSUPPORT) throw;
    }
    return bind("0.0.0.0", port, backlog);
}

// Asks the system instead of remembering the argument, so after binding port 0 it gives the port
// that was picked.
int TcpListener::port() const {
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    if (fd_ < 0 || getsockname(fd_, reinterpret_cast<sockaddr*>(&ss), &len) != 0) return 0;
    if (ss.ss_family == AF_INET) return ntohs(reinterpret_cast<sockaddr_in*>(&ss)->sin_port);
    return ntohs(reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port);
}

// The returned socket has no time-out until the caller sets one.
TcpSocket TcpListener::accept(std::string* remote_address) {
    for (;;) {
        sockaddr_storage ss{};
        socklen_t len = sizeof ss;
        int fd = ::accept4(fd_, reinterpret_cast<sockaddr*>(&ss), &len, SOCK_CLOEXEC);
        if (fd >= 0) {
            if (remote_address) *remote_address = format_address(ss, true);
            int one = 1;
            setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            return TcpSocket(fd);
        }
        // ECONNABORTED means that one client left before it was accepted; the listener itself is
        // fine, so it waits for the next.
        if (errno == EINTR || errno == ECONNABORTED) continue;
        throw_errno(errno);
    }
}

// The descriptor stays open and valid() stays true; close() still has to follow to free it.
void TcpListener::shutdown() {
    if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
}

// Shuts down before closing, since on Linux close alone does not wake a thread blocked in accept.
void TcpListener::close() {
    if (fd_ >= 0) {
        ::shutdown(fd_, SHUT_RDWR);
        ::close(fd_);
    }
    fd_ = -1;
}

}  // namespace zandrel::net
