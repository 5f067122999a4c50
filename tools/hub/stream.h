#pragma once
// A member's byte stream, plain TCP or TLS, read and written on its session's strand.
#include <asio.hpp>
#include <asio/ssl.hpp>
#include <string>
#include <system_error>
#include <utility>
#include <variant>
#include <vector>

namespace zandrel::hub {

using tcp = asio::ip::tcp;

struct IoResult {
    std::error_code error;
    std::size_t bytes = 0;
};

class Stream {
  public:
    using TlsSocket = asio::ssl::stream<tcp::socket>;

    explicit Stream(tcp::socket socket);
    Stream(tcp::socket socket, asio::ssl::context& tls);

    bool tls() const { return std::holds_alternative<TlsSocket>(socket_); }
    // The server's side of the TLS handshake; nothing to do on a plain stream.
    asio::awaitable<std::error_code> handshake();
    asio::awaitable<IoResult> read_some(asio::mutable_buffer buffer);
    asio::awaitable<IoResult> write_some(const std::vector<asio::const_buffer>& buffers);
    // Plain TCP only: writes what the socket takes without waiting, from any thread, and
    // returns how much that was (0 when it takes nothing now or has failed: the writer
    // then finds out).
    std::size_t write_now(const std::vector<asio::const_buffer>& buffers);
    // Ends both directions; pending reads and writes complete with an error.
    void close();
    // The peer's address as text, or "unknown" once the socket is gone.
    std::string remote_ip() const;
    // Whether the peer has closed its side, even while bytes it sent are still unread. Any
    // thread: it only asks the kernel about the descriptor.
    bool peer_hung_up() const;

  private:
    tcp::socket& lowest();
    const tcp::socket& lowest() const;

    std::variant<tcp::socket, TlsSocket> socket_;
    int descriptor_;        // taken at construction, so other strands can ask without the socket
    std::string gathered_;  // TLS writes one buffer at a time: small messages go as one
};

// TLS 1.3 only, with the hub's certificate chain and private key (PEM files).
asio::ssl::context make_tls_context(const std::string& certificate_file,
                                    const std::string& key_file);

}  // namespace zandrel::hub
