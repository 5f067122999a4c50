/*
 * Gathers one JSON message from a stream that carries no length ahead of it, finding the end from
 * the text itself. Each received piece is appended and counted, and the text goes back once the
 * counts balance and its last non-blank character is a closer. End of stream, time-outs and the
 * size cap also end the wait with whatever has come, so only parsing tells a caller whether the
 * result is whole.
 */
#include "wire/receive.h"

#include <algorithm>
#include <chrono>

#include "base/app_log.h"
#include "wire/message.h"

namespace zandrel::wire {
namespace {

bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// Running counts of the four characters, kept across receives so the test stays linear in
// the bytes gathered. Latin-1 and UTF-8 agree on ASCII, so counting raw bytes is the same as
// counting decoded characters.
struct BraceCounts {
    long long open_brace = 0, close_brace = 0, open_bracket = 0, close_bracket = 0;
    void add(std::string_view bytes) {
        for (char c : bytes) {
            switch (c) {
                case '{':
                    ++open_brace;
                    break;
                case '}':
                    ++close_brace;
                    break;
                case '[':
                    ++open_bracket;
                    break;
                case ']':
                    ++close_bracket;
                    break;
                default:
                    break;
            }
        }
    }
    // Zero counts balance too, so empty text or a bare `12` passes this test; ends_with_closer
    // holds those back.
    bool balanced() const { return open_brace == close_brace && open_bracket == close_bracket; }
};

bool ends_with_closer(std::string_view text) {
    std::size_t end = text.size();
    while (end > 0 && is_blank(text[end - 1])) --end;
    return end > 0 && (text[end - 1] == '}' || text[end - 1] == ']');
}

}  // namespace

bool is_complete_message(std::string_view text) {
    BraceCounts counts;
    counts.add(text);
    return ends_with_closer(text) && counts.balanced();
}

std::string receive_complete_message(net::Stream& socket, double timeout_s, std::size_t max_bytes) {
    using clock = std::chrono::steady_clock;
    std::string gathered;
    try {
        socket.set_timeout(timeout_s);
        const auto start = clock::now();
        BraceCounts counts;
        char buffer[8192];
        gathered.reserve(std::min<std::size_t>(max_bytes, sizeof buffer));
        while (std::chrono::duration<double>(clock::now() - start).count() < timeout_s) {
            std::size_t n = 0;
            try {
                // Asking for no more than the room left keeps gathered from ever growing past
                // max_bytes.
                n = socket.recv_some(buffer, std::min(sizeof buffer, max_bytes - gathered.size()));
            } catch (const net::NetError& e) {
                if (e.kind() == net::ErrorKind::timeout) {
                    if (!gathered.empty()) return gathered;
                    // With nothing gathered yet, a time-out only leads back to the clock check
                    // above.
                    continue;
                }
                log::error("Error receiving data: {}", e.what());
                return gathered;
            }
            if (n == 0) return gathered;
            const std::string_view piece(buffer, n);
            gathered.append(piece);
            counts.add(piece);
            // With `{"a": [1` and then `]}`, the first piece leaves both pairs at 1 to 0 and the
            // second evens them.
            if (counts.balanced() && ends_with_closer(gathered)) return gathered;
            if (gathered.size() >= max_bytes) return gathered;
        }
        return gathered;
    } catch (const std::exception& e) {
        // A failure other than a NetError from the receive drops the partial text, while the inner
        // handler returns it.
        log::error("Error in receive_complete_message: {}", e.what());
        return {};
    }
}

}  // namespace zandrel::wire
