/*
 * Builds the datagram of a MAP request and reads the server's answer back against that same
 * request, without a socket or stored state. The encoder and the decoder use the same offsets and
 * big-endian helpers, so a change to the layout has to be made in both. The helpers index without
 * a bounds check; the decoder therefore settles the length before it reads a field.
 */
#include "connectivity/pcp_message.h"

#include <fmt/format.h>

#include <algorithm>

namespace zandrel::connectivity::pcp {
namespace {

constexpr std::uint8_t version = 2;
constexpr std::uint8_t opcode_map = 1;
constexpr std::uint8_t response_bit = 0x80;
constexpr std::uint8_t protocol_tcp = 6;
// The common header and the MAP opcode's fields.
constexpr std::size_t header_size = 24;
// 24 + 36 = 60 bytes: the exact length of a request built here and the least a response may have.
constexpr std::size_t map_size = header_size + 36;

void put16(std::vector<std::uint8_t>& out, std::size_t at, std::uint16_t value) {
    out[at] = static_cast<std::uint8_t>(value >> 8);
    out[at + 1] = static_cast<std::uint8_t>(value);
}

// Highest byte first: a lifetime of 7200 (0x00001C20) is written as 00 00 1C 20.
void put32(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t value) {
    for (std::size_t i = 0; i < 4; ++i)
        out[at + i] = static_cast<std::uint8_t>(value >> (24 - 8 * i));
}

std::uint16_t get16(std::span<const std::uint8_t> in, std::size_t at) {
    return static_cast<std::uint16_t>(in[at] << 8 | in[at + 1]);
}

// Each byte is widened to unsigned before the shift; as a promoted int, a first byte of 0x80 or
// more would be shifted into the sign bit.
std::uint32_t get32(std::span<const std::uint8_t> in, std::size_t at) {
    return std::uint32_t{in[at]} << 24 | std::uint32_t{in[at + 1]} << 16 |
           std::uint32_t{in[at + 2]} << 8 | std::uint32_t{in[at + 3]};
}

bool is_ipv4_mapped(const std::array<std::uint8_t, 16>& address) {
    return std::all_of(address.begin(), address.begin() + 10,
                       [](std::uint8_t b) { return b == 0; }) &&
           address[10] == 0xff && address[11] == 0xff;
}

}  // namespace

std::vector<std::uint8_t> encode_map_request(const MapRequest& request) {
    // Starting from zeros leaves the fields not written below, such as the reserved ones, at 0.
    std::vector<std::uint8_t> out(map_size, 0);
    out[0] = version;
    out[1] = opcode_map;
    put32(out, 4, request.lifetime);
    std::copy(request.client_address.begin(), request.client_address.end(), out.begin() + 8);
    std::copy(request.nonce.begin(), request.nonce.end(), out.begin() + header_size);
    out[header_size + 12] = protocol_tcp;
    put16(out, header_size + 16, request.internal_port);
    put16(out, header_size + 18, request.suggested_port);
    // The suggested external address: "any" of the client's family, ::ffff:0.0.0.0 or ::.
    if (is_ipv4_mapped(request.client_address)) {
        // The suggested address starts at header_size + 20, so these are its bytes 10 and 11,
        // where the mapped prefix has its ff ff.
        out[header_size + 30] = 0xff;
        out[header_size + 31] = 0xff;
    }
    return out;
}

std::optional<MapResponse> decode_map_response(std::span<const std::uint8_t> datagram,
                                               const MapRequest& request) {
    // Options may follow the MAP fields; none that we sent asks for an answer, so they are
    // left unread.
    if (datagram.size() < map_size || datagram.size() > max_message_size ||
        datagram.size() % 4 != 0)
        return std::nullopt;
    // The second byte must be 0x80 | 1 = 0x81; a request, which has 0x01 there, is dropped.
    if (datagram[0] != version || datagram[1] != (response_bit | opcode_map)) return std::nullopt;
    if (!std::equal(request.nonce.begin(), request.nonce.end(), datagram.begin() + header_size))
        return std::nullopt;
    if (datagram[header_size + 12] != protocol_tcp ||
        get16(datagram, header_size + 16) != request.internal_port)
        return std::nullopt;
    MapResponse response;
    // A refusal is returned as well, so the caller has to look at the result before it uses the
    // port.
    response.result = datagram[3];
    response.lifetime = get32(datagram, 4);
    response.external_port = get16(datagram, header_size + 18);
    // Every request of a mapping carries its nonce: a map's success that came twice or late
    // is told from a delete's by the lifetime, which a deleted mapping no longer has.
    if (response.result == 0 && (request.lifetime == 0) != (response.lifetime == 0))
        return std::nullopt;
    return response;
}

std::string result_text(std::uint8_t code) {
    static constexpr std::array<const char*, 14> names = {
        "SUCCESS",          "UNSUPP_VERSION",        "NOT_AUTHORIZED",   "MALFORMED_REQUEST",
        "UNSUPP_OPCODE",    "UNSUPP_OPTION",         "MALFORMED_OPTION", "NETWORK_FAILURE",
        "NO_RESOURCES",     "UNSUPP_PROTOCOL",       "USER_EX_QUOTA",    "CANNOT_PROVIDE_EXTERNAL",
        "ADDRESS_MISMATCH", "EXCESSIVE_REMOTE_PEERS"};
    // Code 13 is the last with a name; 14 becomes "PCP result 14".
    if (code < names.size()) return names[code];
    return fmt::format("PCP result {}", code);
}

}  // namespace zandrel::connectivity::pcp
