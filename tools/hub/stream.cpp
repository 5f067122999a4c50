/*
 * Carries one connection's bytes over a plain TCP socket or a TLS stream, the constructor used
 * fixing which. The coroutines ask the variant which it holds and hand failures back in their
 * result, since redirect_error keeps them from being thrown. write_now and peer_hung_up bypass
 * Asio and use the stored descriptor directly. make_tls_context prepares a context for the TLS
 * case and throws on failure.
 */
#include "stream.h"

#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include "address_group.h"

namespace zandrel::hub {
namespace {

// What one gathered TLS write copies at most.
constexpr std::size_t max_gathered_bytes = 64u * 1024u;

}  // namespace

// socket_ must stay declared before descriptor_, because members are initialized in that order and
// lowest() reads the variant.
Stream::Stream(tcp::socket socket)
    : socket_(std::in_place_type<tcp::socket>, std::move(socket)),
      descriptor_(lowest().native_handle()) {}

Stream::Stream(tcp::socket socket, asio::ssl::context& tls)
    : socket_(std::in_place_type<TlsSocket>, std::move(socket), tls),
      descriptor_(lowest().native_handle()) {}

tcp::socket& Stream::lowest() {
    if (auto* s = std::get_if<TlsSocket>(&socket_)) return s->next_layer();
    return std::get<tcp::socket>(socket_);
}

const tcp::socket& Stream::lowest() const {
    if (const auto* s = std::get_if<TlsSocket>(&socket_)) return s->next_layer();
    return std::get<tcp::socket>(socket_);
}

asio::awaitable<std::error_code> Stream::handshake() {
    std::error_code error;
    if (auto* s = std::get_if<TlsSocket>(&socket_))
        co_await s->async_handshake(asio::ssl::stream_base::server,
                                    asio::redirect_error(asio::use_awaitable, error));
    co_return error;
}

asio::awaitable<IoResult> Stream::read_some(asio::mutable_buffer buffer) {
    IoResult r;
    auto token = asio::redirect_error(asio::use_awaitable, r.error);
    if (auto* s = std::get_if<TlsSocket>(&socket_))
        r.bytes = co_await s->async_read_some(buffer, token);
    else
        r.bytes = co_await std::get<tcp::socket>(socket_).async_read_some(buffer, token);
    co_return r;
}

asio::awaitable<IoResult> Stream::write_some(const std::vector<asio::const_buffer>& buffers) {
    IoResult r;
    auto token = asio::redirect_error(asio::use_awaitable, r.error);
    auto* s = std::get_if<TlsSocket>(&socket_);
    if (!s) {
        r.bytes = co_await std::get<tcp::socket>(socket_).async_write_some(buffers, token);
        co_return r;
    }
    // buffers must hold at least one entry, as front() is read. A lone or large first buffer gains
    // nothing from copying; this path may send only part of it.
    if (buffers.size() == 1 || buffers.front().size() >= max_gathered_bytes) {
        r.bytes = co_await s->async_write_some(asio::buffer(buffers.front()), token);
        co_return r;
    }
    // Every gathered write reuses this string, so a second must not start while one is awaited.
    gathered_.clear();
    for (const auto& b : buffers) {
        // The last buffer may be cut: after 40000 bytes, a second buffer of 30000 gives only 65536
        // - 40000 = 25536, and the caller goes on from the count returned.
        const std::size_t n = std::min(b.size(), max_gathered_bytes - gathered_.size());
        gathered_.append(static_cast<const char*>(b.data()), n);
        if (gathered_.size() == max_gathered_bytes) break;
    }
    // All of it goes out before this returns, so the caller may drop what was copied.
    r.bytes = co_await asio::async_write(*s, asio::buffer(gathered_), token);
    co_return r;
}

std::size_t Stream::write_now(const std::vector<asio::const_buffer>& buffers) {
    iovec pieces[64];
    std::size_t count = 0;
    for (const auto& b : buffers) {
        // Buffers past the 64th are not offered, so a short count need not mean a full socket.
        if (count == std::size(pieces)) break;
        pieces[count++] = iovec{const_cast<void*>(b.data()), b.size()};
    }
    msghdr message{};
    message.msg_iov = pieces;
    message.msg_iovlen = count;
    // Without MSG_NOSIGNAL, writing to a closed connection could raise SIGPIPE and end the
    // process.
    const ssize_t n = ::sendmsg(descriptor_, &message, MSG_DONTWAIT | MSG_NOSIGNAL);
    return n > 0 ? static_cast<std::size_t>(n) : 0;
}

void Stream::close() {
    std::error_code ignored;
    lowest().shutdown(tcp::socket::shutdown_both, ignored);
    lowest().close(ignored);
}

bool Stream::peer_hung_up() const {
    pollfd p{descriptor_, POLLRDHUP, 0};
    // The kernel reports POLLHUP, POLLERR and POLLNVAL unasked. A failed poll leaves revents at 0
    // and so reads as not hung up.
    return ::poll(&p, 1, 0) != 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) != 0;
}

std::string Stream::remote_ip() const {
    std::error_code error;
    const auto endpoint = lowest().remote_endpoint(error);
    return error ? std::string("unknown") : unmapped(endpoint.address()).to_string();
}

asio::ssl::context make_tls_context(const std::string& certificate_file,
                                    const std::string& key_file) {
    asio::ssl::context tls(asio::ssl::context::tls_server);
    if (SSL_CTX_set_min_proto_version(tls.native_handle(), TLS1_3_VERSION) != 1)
        throw std::runtime_error("TLS 1.3 is not available");
    tls.set_options(asio::ssl::context::no_compression);
    tls.use_certificate_chain_file(certificate_file);
    tls.use_private_key_file(key_file, asio::ssl::context::pem);
    return tls;
}

}  // namespace zandrel::hub
