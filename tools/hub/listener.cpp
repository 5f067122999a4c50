/*
 * Opens the hub's listening sockets and hands each accepted connection on as a Stream with a
 * strand of its own. bind has to come before start, since it creates the sockets, the TLS context
 * and the reserve descriptor that the accept loops use. The loops share the accepting_ strand, so
 * the reserve and the time of the last logged refusal need no lock; the time descriptors last ran
 * out is atomic because other threads may ask for it.
 */
#include "listener.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "base/app_log.h"
#include "log_failure.h"

namespace zandrel::hub {
namespace {

using clock_type = std::chrono::steady_clock;

}  // namespace

Listener::Listener(asio::io_context& io, const HubOptions& options)
    : io_(io), options_(options), accepting_(asio::make_strand(io)) {}

std::vector<Listener::Bound> Listener::bind() {
    auto address = asio::ip::make_address(options_.host);
    // address is captured by reference, so once the first call has fallen back to IPv4 a second
    // socket uses IPv4 from the start. sockets_ is a deque, so references to earlier elements
    // survive emplace_back.
    const auto listen = [&](int port, bool tls) {
        Socket& s = sockets_.emplace_back(accepting_);
        s.tls = tls;
        std::error_code error;
        s.acceptor.open(tcp::endpoint(address, 0).protocol(), error);
        if (error == asio::error::address_family_not_supported && address.is_v6() &&
            address.is_unspecified()) {
            // A system without IPv6 cannot serve "::"; its IPv4 addresses are all there is.
            log::warning("IPv6 is not available here; listening on every IPv4 address");
            address = asio::ip::address_v4::any();
            s.acceptor.open(tcp::endpoint(address, 0).protocol());
        } else if (error) {
            throw std::system_error(error);
        }
        const tcp::endpoint endpoint(address, static_cast<unsigned short>(port));
        s.acceptor.set_option(tcp::acceptor::reuse_address(true));
        // "::" serves IPv4 members too, whatever the system's bindv6only default.
        if (address.is_v6()) s.acceptor.set_option(asio::ip::v6_only(false));
        s.acceptor.bind(endpoint);
        s.acceptor.listen(asio::socket_base::max_listen_connections);
    };
    if (!options_.tls_cert.empty())
        tls_.emplace(make_tls_context(options_.tls_cert, options_.tls_key));
    // TLS without a port of its own takes the main port instead of plain TCP.
    listen(options_.port, tls_ && !options_.tls_port);
    if (tls_ && options_.tls_port) listen(*options_.tls_port, true);
    reserve_fd_ = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    std::vector<Bound> bound;
    for (const auto& s : sockets_) {
        // Asks the socket itself, because port 0 is replaced by the system's choice when it is
        // bound.
        const auto endpoint = s.acceptor.local_endpoint();
        bound.push_back({endpoint.address().to_string(), endpoint.port(), s.tls});
    }
    return bound;
}

void Listener::start(Accepted accepted) {
    accepted_ = std::move(accepted);
    for (auto& s : sockets_)
        asio::co_spawn(accepting_, accept_loop(s),
                       [](std::exception_ptr e) { log_failure("Accepting", e); });
}

bool Listener::out_of_descriptors_within(clock_type::duration span) const {
    const auto at = clock_type::time_point(clock_type::duration(out_of_descriptors_at_.load()));
    return clock_type::now() - at < span;
}

asio::awaitable<void> Listener::accept_loop(Socket& listening) {
    asio::steady_timer pause(accepting_);
    for (;;) {
        // Each connection gets a fresh strand, so connections can run in parallel while the
        // handlers of one do not overlap; the loop itself stays on accepting_.
        auto strand = asio::make_strand(io_);
        std::error_code error;
        tcp::socket socket = co_await listening.acceptor.async_accept(
            strand, asio::redirect_error(asio::use_awaitable, error));
        if (error) {
            if (error == asio::error::no_descriptors || error.value() == ENFILE) {
                refuse_while_out_of_descriptors(listening.acceptor);
            } else {
                log::error("Accept failed: {}", error.message());
            }
            // Never a busy loop: whatever failed gets a moment before the next try.
            pause.expires_after(std::chrono::milliseconds(10));
            co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, error));
            continue;
        }
        // An exception here costs one connection; letting it leave the loop would end accepting on
        // this socket.
        try {
            accepted_(listening.tls ? Stream(std::move(socket), *tls_) : Stream(std::move(socket)),
                      asio::strand<asio::any_io_executor>(strand));
        } catch (const std::exception& e) {
            log::error("Accept failed: {}", e.what());
        }
    }
}

void Listener::refuse_while_out_of_descriptors(tcp::acceptor& acceptor) {
    out_of_descriptors_at_ = clock_type::now().time_since_epoch().count();
    bool refused = false;
    // A descriptor freed since may let a reserve lost to another thread's open be taken back.
    if (reserve_fd_ < 0) reserve_fd_ = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    // Closing the reserve frees one descriptor, just enough to take a waiting connection and close
    // it. Another thread may grab it first; then accept4 fails, refused stays false, and the
    // reserve may stay at -1 until a later call reopens it.
    if (reserve_fd_ >= 0) {
        ::close(reserve_fd_);
        const int fd = ::accept4(acceptor.native_handle(), nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) {
            ::close(fd);
            refused = true;
        }
        reserve_fd_ = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    }
    const auto now = clock_type::now();
    // During a shortage this runs about every 10 ms for each socket, so without the limit each
    // could log up to about 100 lines a second.
    if (now - last_refusal_log_ >= std::chrono::seconds(1)) {
        last_refusal_log_ = now;
        log::error("Accept failed: Too many open files; {}",
                   refused ? "refusing new connections" : "waiting for descriptors");
    }
}

}  // namespace zandrel::hub
