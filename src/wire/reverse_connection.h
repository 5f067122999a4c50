#pragma once
// Reverse connections: a downloader that others can reach asks, through our hub, a sharer that
// nobody can reach to open the connection instead. The sharer connects to the downloader's
// peer port, names the one-time token in a hello, and then serves the one request that follows
// on that connection as its file server serves any. docs/protocol.md tells the exchange.
#include <optional>
#include <string>

#include "wire/message.h"

namespace zandrel::wire {

// 128 random bits as 32 lowercase hexadecimal digits.
std::string random_connection_token();
// Exactly the form random_connection_token makes; nothing else is ever forwarded or matched.
bool is_connection_token(const std::string& text);

// The hub's refusal when the member named is not on it (any longer).
inline constexpr const char* unknown_peer_refusal = "Unknown peer";

// Downloader to hub: {"command": "connect_to_me", "peer_id", "port", "token"}.
Json make_connect_to_me(const std::string& peer_id, int port, const std::string& token);
struct ConnectToMe {
    std::string peer_id;  // the sharer's
    int port = 0;
    std::string token;
};
// Nothing unless the message is one with a text peer_id, a port in 1..65535 and a token.
std::optional<ConnectToMe> read_connect_to_me(const Json& message);

// Hub to sharer: {"command": "connect_to_me", "address", "port", "token"}; address is where the
// downloader's server connection comes from.
Json make_connect_request(const std::string& address, int port, const std::string& token);
struct ConnectRequest {
    std::string address;
    int port = 0;
    std::string token;
};
// Nothing unless the message is one with a numeric IPv4 or IPv6 address, a port in 1..65535
// and a token.
std::optional<ConnectRequest> read_connect_request(const Json& message);

// Hub to downloader: {"command": "connect_to_me_refused", "token", "message"}, and, when the
// request came past the sender's rate, "retry_after": the whole seconds until one more fits.
Json make_connect_refused(const std::string& token, const std::string& message,
                          std::optional<long long> retry_after = std::nullopt);
inline constexpr long long longest_retry_after_s = 3600;
struct ConnectRefused {
    std::string token;
    std::string message;
    // Seconds, 1 to longest_retry_after_s; nothing when absent or out of that range.
    std::optional<long long> retry_after;
};
std::optional<ConnectRefused> read_connect_refused(const Json& message);

// Sharer to downloader, first on the connection: {"command": "connect_hello", "token"}.
inline constexpr const char* connect_hello_command = "connect_hello";
Json make_connect_hello(const std::string& token);
// The hello's token, or nothing when the message is no hello; a hello with a token of the
// wrong form reads as an empty token, which matches nothing.
std::optional<std::string> read_connect_hello(const Json& message);

}  // namespace zandrel::wire
