/*
 * Opens a stream to the server, sends one register message and reads the reply into a result:
 * registered, refused or failed. The requested host and port are stored in the client state first,
 * and the message is built from that state after the stream is open. On success the result carries
 * the stream itself, the session token and any messages that arrived right behind the reply.
 * Standard exceptions on the way are turned into a status text, so callers get them as a failed
 * result.
 */
#include "server/registration.h"

#include <fmt/format.h>

#include <cstdio>
#include <stdexcept>
#include <typeinfo>

#include "base/app_log.h"
#include "net/global_ipv6.h"
#include "net/net_error.h"
#include "server/message_split.h"
#include "settings/settings.h"
#include "wire/reachability_message.h"
#include "wire/receive.h"
#include "wire/server_messages.h"

namespace zandrel::server {

using wire::Json;

namespace {

// Bytes in escaped printable form, b'...' with \x escapes, for the log.
std::string printable_bytes(std::string_view bytes) {
    std::string out = "b'";
    for (const char ch : bytes) {
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
            case '\\':
                out += "\\\\";
                break;
            case '\'':
                out += "\\'";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                // Bytes from 0x7f up are escaped one by one, so a two-byte UTF-8 letter such as é
                // appears as \xc3\xa9.
                if (c < 0x20 || c >= 0x7f)
                    out += fmt::format("\\x{:02x}", c);
                else
                    out.push_back(ch);
        }
    }
    return out + "'";
}

int parse_port(const std::string& text) {
    // Kept as long long until the range check, so that 65536 is rejected rather than narrowed.
    // Port 0 passes.
    const long long port = parse_int(text);
    if (port < 0 || port > 65535)
        throw std::invalid_argument(fmt::format("port must be 0-65535: {}", port));
    return static_cast<int>(port);
}

Json register_message(const ClientState& state, const std::string& session_token) {
    // An unknown external address is sent as an empty text.
    const std::string external_ip = state.external_ip.value_or("");
    log::info("Registering with external IP: {}", external_ip);
    // Read anew each time: a laptop's global IPv6 address comes and goes with its network.
    const std::string external_ip6 = net::own_global_ipv6();
    if (!external_ip6.empty()) log::info("Registering with external IPv6: {}", external_ip6);
    log::info("Registering with client port: {}", state.client_port.load());
    Json message = wire::make_register(state.peer_id, state.nickname, state.client_port.load(),
                                       external_ip, *state.shared_folders.snapshot(),
                                       state.security_key, session_token, external_ip6);
    wire::ask_for_reachability(message);
    return message;
}

// The server's reply to a register message, read within timeout_s.
RegistrationResult read_reply(net::Stream& stream, double timeout_s, Registered& registered) {
    const std::string bytes = wire::receive_complete_message(stream, timeout_s);
    // Nothing arrived within the time limit, or the server closed without answering.
    if (bytes.empty()) return RegistrationFailed{"No response from server"};
    Json reply;
    // Our hub may push a message right behind its reply (the reachability report), and one
    // read can bring both: the first is the reply, the others go to the listener.
    try {
        std::string first = bytes;
        if (auto split = split_concatenated_messages(wire::decode_text(bytes))) {
            first = std::move(split->front());
            // With three messages in one read, the first is parsed below and the other two are
            // moved here in order. A single message leaves the list as it was.
            registered.pushed_behind.assign(std::make_move_iterator(split->begin() + 1),
                                            std::make_move_iterator(split->end()));
        }
        reply = wire::parse(wire::decode_text(first));
    } catch (const nlohmann::json::parse_error& e) {
        log::error("JSON decode error: {}", e.what());
        log::error("Raw response: {}", printable_bytes(bytes));
        return RegistrationFailed{fmt::format("Invalid JSON response: {}", e.what())};
    }
    if (wire::is_empty_or_false(reply)) {
        log::error("Raw response: {}", printable_bytes(bytes));
        return RegistrationFailed{"Invalid response encoding from server"};
    }
    // Valid JSON of another shape, such as a list, is thrown to register_with_server(), which
    // reports it as a connection error.
    if (!reply.is_object()) throw std::runtime_error("the reply is not a JSON object");
    const auto status = wire::read_status_reply(reply);
    if (status.status == "error") {
        const std::string why = status.has_message ? status.message : "Authentication failed";
        log::error("Authentication failed: {}", why);
        // The second value is false for exactly these two texts and true for any other error, the
        // default text included. The comparison is literal, so a change in the server's wording
        // changes the result.
        return Refused{why,
                       why != "Nickname already in use" && why != "Peer identity already in use"};
    }
    if (status.status != "success")
        return RegistrationFailed{fmt::format(
            "Registration failed: {}", status.has_message ? status.message : "Unknown error")};
    const auto token = reply.find("session_token");
    // A token that is missing or not a string is no failure; the field then keeps its value.
    if (token != reply.end() && token->is_string())
        registered.session_token = token->get<std::string>();
    registered.reply = std::move(reply);
    // The parameter is a reference, so without the move the return would try to copy it, stream
    // included.
    return std::move(registered);
}

}  // namespace

std::string connection_failure_status(const std::exception& e) {
    // Tested first, so that its own text reaches the user unchanged. Time-outs and refused
    // connections also return early; only the remaining errors are logged and written to stderr.
    if (dynamic_cast<const UntrustedServer*>(&e)) return e.what();
    if (const auto* net_error = dynamic_cast<const net::NetError*>(&e)) {
        if (net_error->kind() == net::ErrorKind::timeout) return "Connection timeout";
        if (net_error->kind() == net::ErrorKind::refused)
            return "Connection refused - server may be down";
    }
    log::error("Registration error: {}", e.what());
    // typeid on the reference gives the type actually thrown, which e.what() alone may not reveal.
    std::fprintf(stderr, "Registration error: %s: %s\n", typeid(e).name(), e.what());
    return fmt::format("Connection error: {}", e.what());
}

RegistrationResult register_with_server(ClientState& state, const RegistrationRequest& request) {
    try {
        state.server_host = request.host;
        state.server_port = parse_port(request.port_text);
        Registered registered;
        // Opening, sending and reading each get the full timeout_s, so a slow registration can
        // take longer than that in total.
        registered.stream = open_server_stream(state, request.timeout_s, request.ask_to_trust);
        registered.over_tls = state.server_tls;
        // Must run before register_message(), which reads the external address from the state.
        if (request.refresh_external_ip) request.refresh_external_ip();
        const std::string text = wire::dumps(register_message(state, request.session_token));
        registered.stream->send_all_within(text, request.timeout_s);
        // Refers to the stream object, not to the pointer in registered, so it stays valid when
        // read_reply() moves registered into the result.
        auto& stream = *registered.stream;
        return read_reply(stream, request.timeout_s, registered);
    } catch (const std::exception& e) {
        return RegistrationFailed{connection_failure_status(e)};
    }
}

}  // namespace zandrel::server
