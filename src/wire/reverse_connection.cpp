/*
 * Makes the one-time token of a reverse connection and writes and reads the JSON messages that
 * carry it. The writers put in their arguments unchecked; the readers test the command first and
 * then each required field, and give nothing if one fails. Two messages share the command
 * `connect_to_me` and differ in carrying `peer_id` or `address`, so the receiving side must pick
 * the reader that fits its role.
 */
#include "wire/reverse_connection.h"

#include <arpa/inet.h>
#include <sys/random.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

namespace zandrel::wire {
namespace {

constexpr std::size_t token_digits = 32;

// Readers call this before the field helpers below, which make no object test of their own.
bool is_command(const Json& m, const char* command) {
    if (!m.is_object()) return false;
    const auto it = m.find("command");
    return it != m.end() && *it == command;
}

std::optional<std::string> text(const Json& m, const char* key) {
    const auto it = m.find(key);
    if (it == m.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

std::optional<int> port(const Json& m) {
    const auto it = m.find("port");
    if (it == m.end() || !it->is_number_integer()) return std::nullopt;
    // The range is tested on the wide value, because narrowing first could turn 4294967376 into
    // port 80. A float such as 80.0 has already been turned away as no integer.
    const auto value = it->get<long long>();
    if (value <= 0 || value > 65535) return std::nullopt;
    return static_cast<int>(value);
}

std::optional<std::string> token(const Json& m) {
    auto t = text(m, "token");
    if (!t || !is_connection_token(*t)) return std::nullopt;
    return t;
}

// A numeric IPv4 or IPv6 address: the sharer never resolves a name the hub sends.
bool is_numeric_address(const std::string& address) {
    unsigned char bytes[16];
    return ::inet_pton(AF_INET, address.c_str(), bytes) == 1 ||
           ::inet_pton(AF_INET6, address.c_str(), bytes) == 1;
}

}  // namespace

std::string random_connection_token() {
    // Each byte gives two digits, so 32 digits need 16 bytes.
    unsigned char bytes[token_digits / 2];
    std::size_t got = 0;
    while (got < sizeof bytes) {
        // getrandom may deliver fewer bytes than asked or be interrupted by a signal. The loop
        // goes on from what it has, retries on EINTR and throws on other errors, so no token is
        // built from a partly filled buffer.
        const ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
        if (n > 0)
            got += static_cast<std::size_t>(n);
        else if (errno != EINTR)
            throw std::system_error(errno, std::generic_category(), "getrandom");
    }
    static constexpr char digits[] = "0123456789abcdef";
    std::string t;
    for (const unsigned char b : bytes) {
        // High half first: 0xA7 becomes `a7`. The digits must stay lowercase, since
        // is_connection_token refuses `A7`.
        t.push_back(digits[b >> 4]);
        t.push_back(digits[b & 0x0F]);
    }
    return t;
}

bool is_connection_token(const std::string& t) {
    return t.size() == token_digits && std::all_of(t.begin(), t.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

Json make_connect_to_me(const std::string& peer_id, int p, const std::string& t) {
    return Json{{"command", "connect_to_me"}, {"peer_id", peer_id}, {"port", p}, {"token", t}};
}

std::optional<ConnectToMe> read_connect_to_me(const Json& m) {
    if (!is_command(m, "connect_to_me")) return std::nullopt;
    auto id = text(m, "peer_id");
    auto p = port(m);
    auto t = token(m);
    if (!id || !p || !t) return std::nullopt;
    return ConnectToMe{std::move(*id), *p, std::move(*t)};
}

Json make_connect_request(const std::string& address, int p, const std::string& t) {
    return Json{{"command", "connect_to_me"}, {"address", address}, {"port", p}, {"token", t}};
}

std::optional<ConnectRequest> read_connect_request(const Json& m) {
    if (!is_command(m, "connect_to_me")) return std::nullopt;
    auto address = text(m, "address");
    auto p = port(m);
    auto t = token(m);
    if (!address || !is_numeric_address(*address) || !p || !t) return std::nullopt;
    return ConnectRequest{std::move(*address), *p, std::move(*t)};
}

Json make_connect_refused(const std::string& t, const std::string& message,
                          std::optional<long long> retry_after) {
    Json m{{"command", "connect_to_me_refused"}, {"token", t}, {"message", message}};
    if (retry_after) m["retry_after"] = *retry_after;
    return m;
}

std::optional<ConnectRefused> read_connect_refused(const Json& m) {
    if (!is_command(m, "connect_to_me_refused")) return std::nullopt;
    // Only the token is required here; a refusal without a text message still reads, with an empty
    // one.
    auto t = token(m);
    if (!t) return std::nullopt;
    ConnectRefused refused{std::move(*t), text(m, "message").value_or(""), std::nullopt};
    if (const auto it = m.find("retry_after"); it != m.end() && it->is_number_integer()) {
        const auto seconds = it->get<long long>();
        // A wait outside the range is dropped but the refusal is kept: 3600 is passed on, while 0
        // and 3601 leave retry_after unset.
        if (seconds >= 1 && seconds <= longest_retry_after_s) refused.retry_after = seconds;
    }
    return refused;
}

Json make_connect_hello(const std::string& t) {
    return Json{{"command", connect_hello_command}, {"token", t}};
}

std::optional<std::string> read_connect_hello(const Json& m) {
    if (!is_command(m, connect_hello_command)) return std::nullopt;
    return token(m).value_or("");
}

}  // namespace zandrel::wire
