/*
 * Builds search requests and carries their replies over a stream as a length prefix and a body.
 * The writing side frames the body whole and sends it in one call. The reading side collects the
 * prefix, decodes it and then gathers that many bytes, renewing the socket's time-out before each
 * receive. Network failures on reading come back as an outcome with the error text, not as an
 * exception.
 */
#include "wire/search_framing.h"

#include <algorithm>
#include <limits>
#include <stdexcept>

namespace zandrel::wire {

namespace {
// Up-front room for the body; more comes as bytes arrive.
constexpr std::size_t initial_body_reserve = 1u << 20;

// Gives the next receive the read time-out, or what is left before the deadline when less.
void limit_next_receive(net::Stream& socket, double read_timeout_s,
                        std::chrono::steady_clock::time_point deadline) {
    const double left =
        std::chrono::duration<double>(deadline - std::chrono::steady_clock::now()).count();
    // This throws the same error type as a failed receive, so the catch blocks in
    // read_search_reply handle both alike. With a read time-out of 30 s and 12 s left, the next
    // receive gets 12.
    if (left <= 0) throw net::NetError(net::ErrorKind::timeout, "timed out");
    socket.set_timeout(std::min(read_timeout_s, left));
}
}  // namespace

Json make_search(const std::string& query, const std::string& peer_id,
                 const std::string& session_token) {
    Json message{{"command", "search"}, {"query", query}, {"peer_id", peer_id}};
    if (!session_token.empty()) message["session_token"] = session_token;
    return message;
}

std::string frame_search_reply(std::string_view body) {
    // Tested before the cast, which would wrap: a body of 4 GiB plus 5 bytes would announce 5.
    if (body.size() > std::numeric_limits<std::uint32_t>::max())
        throw std::length_error("search reply too long for its length prefix");
    const auto n = static_cast<std::uint32_t>(body.size());
    std::string framed;
    framed.reserve(search_length_bytes + body.size());
    // Most significant byte first: a length of 300 goes out as 0, 0, 1, 44.
    framed.push_back(static_cast<char>((n >> 24) & 0xffu));
    framed.push_back(static_cast<char>((n >> 16) & 0xffu));
    framed.push_back(static_cast<char>((n >> 8) & 0xffu));
    framed.push_back(static_cast<char>(n & 0xffu));
    framed.append(body);
    return framed;
}

void write_search_reply(net::Stream& socket, std::string_view body) {
    socket.send_all(frame_search_reply(body));
}

std::uint32_t decode_search_length(const unsigned char (&prefix)[search_length_bytes]) {
    return (std::uint32_t{prefix[0]} << 24) | (std::uint32_t{prefix[1]} << 16) |
           (std::uint32_t{prefix[2]} << 8) | std::uint32_t{prefix[3]};
}

SearchReplyRead read_search_reply(net::Stream& socket, double read_timeout_s,
                                  std::chrono::steady_clock::time_point deadline) {
    SearchReplyRead read;
    unsigned char prefix[search_length_bytes] = {};
    std::size_t got = 0;
    try {
        // The prefix may arrive split, say 1 byte and then 3, so bytes are collected until all
        // four are there.
        while (got < sizeof prefix) {
            limit_next_receive(socket, read_timeout_s, deadline);
            const std::size_t n = socket.recv_some(prefix + got, sizeof prefix - got);
            if (n == 0) break;
            got += n;
        }
    } catch (const net::NetError& e) {
        read.outcome = SearchReplyOutcome::length_failed;
        read.error = e.what();
        return read;
    }
    if (got < sizeof prefix) {
        read.outcome = SearchReplyOutcome::short_length;
        return read;
    }
    read.announced_length = decode_search_length(prefix);

    const std::size_t wanted = read.announced_length;
    // The reserve is capped at 1 MiB, however large the announced length.
    read.body.reserve(std::min(wanted, initial_body_reserve));
    char piece[search_body_piece];
    try {
        while (read.body.size() < wanted) {
            limit_next_receive(socket, read_timeout_s, deadline);
            const std::size_t n =
                socket.recv_some(piece, std::min(sizeof piece, wanted - read.body.size()));
            if (n == 0) break;
            read.body.append(piece, n);
        }
    } catch (const net::NetError& e) {
        read.outcome = SearchReplyOutcome::body_failed;
        read.error = e.what();
        return read;
    }
    read.outcome =
        read.body.size() < wanted ? SearchReplyOutcome::incomplete : SearchReplyOutcome::complete;
    return read;
}

}  // namespace zandrel::wire
