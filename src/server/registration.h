#pragma once
// One registration with the server, from the Port entry's text to the server's answer: the
// connection (over TLS the trust prompt goes through the caller's `ask_to_trust`), the
// register message and the reply. It shows nothing; the caller turns the result into what the
// user sees and, when registered, into the running connection.
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "net/stream.h"
#include "server/server_stream.h"
#include "settings/client_state.h"
#include "wire/message.h"

namespace zandrel::server {

struct RegistrationRequest {
    std::string host;
    std::string port_text;  // as the user typed it
    // The hub's token for the session this registration takes over; empty: a new session.
    std::string session_token;
    TrustOnFirstUse ask_to_trust;
    // Refreshes the state's external_ip once connected, before the message is written.
    std::function<void()> refresh_external_ip;
    // Bounds the connecting, the message's write and the wait for the reply, each.
    double timeout_s = 10.0;
};

struct Registered {
    std::unique_ptr<net::Stream> stream;
    bool over_tls = false;
    wire::Json reply;           // a JSON object with status "success"
    std::string session_token;  // the hub's token for this session; empty: none
    // Messages the server wrote right behind its reply and that came in the same read.
    std::vector<std::string> pushed_behind;
};

// The server said no (status "error").
struct Refused {
    std::string message;  // the server's text, "Authentication failed" when it gave none
    // A half-open old session holds the name or the identity until the hub drops it, so that
    // refusal is worth registering again for; any other (the key, first of all) is final.
    bool final = true;
};

struct RegistrationFailed {
    std::string status;  // what went wrong, as the status line shows it
};

using RegistrationResult = std::variant<Registered, Refused, RegistrationFailed>;

// The status line for a connection to the server that failed with `e` (logged here when it is
// none of the expected kinds).
std::string connection_failure_status(const std::exception& e);

// Sets the state's server_host and server_port from the request (also when it fails
// afterwards), then registers. Failures are logged here; nothing is thrown.
RegistrationResult register_with_server(ClientState& state, const RegistrationRequest& request);

}  // namespace zandrel::server
