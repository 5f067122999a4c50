#pragma once
// PCP (RFC 6887) MAP requests and their responses on the wire, for a TCP mapping of a port
// of an IPv4 address (through the NAT) or of an IPv6 address (through the firewall). A datagram is
// taken as the answer only when every field that names the request matches it; anything else may
// come from anyone and is dropped unread.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace zandrel::connectivity::pcp {

// The port a PCP server listens on (shared with NAT-PMP).
constexpr int server_port = 5351;
// The largest PCP message; a longer datagram is not one.
constexpr std::size_t max_message_size = 1100;

using Nonce = std::array<std::uint8_t, 12>;

struct MapRequest {
    // This host's address towards the server, which the server checks against the source; an
    // IPv4 address travels IPv4-mapped (::ffff:a.b.c.d).
    std::array<std::uint8_t, 16> client_address{};
    std::uint16_t internal_port = 0;
    // The external port asked for; the server may grant another.
    std::uint16_t suggested_port = 0;
    // 0 deletes the mapping.
    std::uint32_t lifetime = 0;
    // Names the mapping: a renewal or deletion carries the nonce that made it.
    Nonce nonce{};
};

struct MapResponse {
    std::uint8_t result = 0;  // 0 is SUCCESS
    std::uint32_t lifetime = 0;
    std::uint16_t external_port = 0;
};

std::vector<std::uint8_t> encode_map_request(const MapRequest& request);

// The server's answer to `request`, or nothing when the datagram is not one: too short, too
// long or not a whole number of 32-bit words, another version or opcode, not a response, or
// another nonce, protocol or internal port, or a success that grants a lifetime to a delete or
// none to a map.
std::optional<MapResponse> decode_map_response(std::span<const std::uint8_t> datagram,
                                               const MapRequest& request);

// The result code's name ("NOT_AUTHORIZED", ...), or its number when it has none.
std::string result_text(std::uint8_t code);

}  // namespace zandrel::connectivity::pcp
