#pragma once
// The search connection: the request, and its reply: a 4-byte unsigned length in network byte
// order, then exactly that many bytes of UTF-8 JSON. Nothing else in the system carries this
// prefix.
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "net/stream.h"
#include "wire/message.h"

namespace zandrel::wire {

// The request. A non-empty session_token (the hub's, from this registration's success reply)
// follows the base protocol's members: it ties the search to the live session wherever it comes
// from, and a hub that does not know the member ignores it.
Json make_search(const std::string& query, const std::string& peer_id,
                 const std::string& session_token);

inline constexpr std::size_t search_length_bytes = 4;
// Pieces in which the body is read; never more than what is still missing.
inline constexpr std::size_t search_body_piece = 4096;

// The prefix followed by the body. Throws std::length_error for a body of 4 GiB or more,
// which the prefix cannot announce.
std::string frame_search_reply(std::string_view body);
void write_search_reply(net::Stream& socket, std::string_view body);

std::uint32_t decode_search_length(const unsigned char (&prefix)[search_length_bytes]);

enum class SearchReplyOutcome {
    complete,       // the whole announced body arrived
    short_length,   // the stream ended before 4 bytes of length
    length_failed,  // receiving the length failed or timed out (error holds the text)
    body_failed,    // receiving the body failed or timed out (error holds the text)
    incomplete,     // the stream ended before the announced length
};

struct SearchReplyRead {
    SearchReplyOutcome outcome = SearchReplyOutcome::short_length;
    std::uint32_t announced_length = 0;
    std::string body;   // what arrived, complete or not
    std::string error;  // the receive failure's text for length_failed and body_failed
};

// Reads one reply with `read_timeout_s` applying to every receive separately, so a slow but
// steady reply is not cut off, and `deadline` to the whole: a receive past it fails as timed
// out. The body grows only with the bytes that arrive, never with the length announced.
SearchReplyRead read_search_reply(net::Stream& socket, double read_timeout_s,
                                  std::chrono::steady_clock::time_point deadline);

}  // namespace zandrel::wire
