#pragma once
#include <cstddef>
#include <string>

#include "net/stream.h"

namespace zandrel::wire {

// Hard cap on what one message may gather, so a peer cannot make us hold unbounded memory.
inline constexpr std::size_t max_message_bytes = 64u * 1024u * 1024u;

// Gathers bytes until the decoded text, trimmed, ends with "}" or "]" and braces and brackets
// balance over the whole text; returns what was gathered (possibly incomplete or empty) at
// end of stream, on a receive time-out with something gathered, when timeout_s has passed, or
// once max_bytes have been gathered.
std::string receive_complete_message(net::Stream& socket, double timeout_s = 60.0,
                                     std::size_t max_bytes = max_message_bytes);

// The completion test on text gathered so far.
bool is_complete_message(std::string_view decoded_text);

}  // namespace zandrel::wire
