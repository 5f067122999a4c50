/*
 * Opens the stream and returns it only once the certificate, if there is one, has been accepted.
 * The tests run in a fixed order: system verification or a matching pin, then refusal for any
 * other pin, and only then the question to the user.
 */
#include "server/server_stream.h"

#include "base/app_log.h"
#include "net/tcp_socket.h"

namespace zandrel::server {

std::unique_ptr<net::Stream> open_server_stream(const ClientState& state, double timeout_s,
                                                const TrustOnFirstUse& ask) {
    const std::string& host = state.server_host;
    const int port = state.server_port;
    if (!state.server_tls)
        return std::make_unique<net::TcpSocket>(net::TcpSocket::connect(host, port, timeout_s));

    auto tls = net::TlsSocket::connect(host, port, timeout_s);
    if (tls->verified() ||
        (!state.server_fingerprint.empty() && tls->fingerprint() == state.server_fingerprint))
        return tls;
    // With a pin set, `ask` is never reached, so a changed certificate cannot be accepted by a
    // click.
    if (!state.server_fingerprint.empty()) {
        log::error("Server certificate changed: {}:{} offers {}, the trusted one is {}", host, port,
                   tls->fingerprint(), state.server_fingerprint);
        throw UntrustedServer("Server certificate changed - refusing to connect");
    }
    // A certificate without a fingerprint is refused unasked, as there would be nothing to pin.
    if (tls->fingerprint().empty() || !ask || !ask(*tls)) {
        log::error("Server certificate not trusted: {}:{} offers {} ({})", host, port,
                   tls->fingerprint(), tls->verify_error());
        throw UntrustedServer("Server certificate not trusted - refusing to connect");
    }
    log::info("Trusting the certificate of {}:{}: {}", host, port, tls->fingerprint());
    return tls;
}

}  // namespace zandrel::server
