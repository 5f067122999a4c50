#pragma once
// The connections to the central server, the long-lived one and each search's: plain TCP by
// default, TLS when the setting `server_tls` is on. Over TLS nothing is sent before the
// server's certificate is trusted: it verifies against the system's store, or its fingerprint
// equals the pinned `server_fingerprint`, or, with none pinned, the user agrees to trust it.
#include <functional>
#include <memory>
#include <stdexcept>

#include "net/stream.h"
#include "net/tls_socket.h"
#include "settings/client_state.h"

namespace zandrel::server {

// The server's certificate is not trusted; what() is the status text for the user.
class UntrustedServer : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Asked when the certificate does not verify and no fingerprint is pinned yet; true trusts
// it, and the caller has then pinned socket.fingerprint().
using TrustOnFirstUse = std::function<bool(const net::TlsSocket& socket)>;

// Connects to the state's server_host and server_port within timeout_s. Throws NetError when
// connecting fails and UntrustedServer (logged here, with both fingerprints) when the
// certificate is refused; without `ask` an unpinned certificate that does not verify is
// refused.
std::unique_ptr<net::Stream> open_server_stream(const ClientState& state, double timeout_s,
                                                const TrustOnFirstUse& ask = {});

}  // namespace zandrel::server
