/*
 * Gathers serialized events in one string, which goes out when the timer started by the first of
 * them ends.
 */
#include "announcer.h"

namespace zandrel::hub {

void Announcer::announce(const wire::Json& event, const Session* joined) {
    burst_ += wire::dumps(event);
    // With 300 bytes queued and a join of 80, the newcomer's slice starts at 380.
    if (joined) joined_in_burst_[joined] = burst_.size();
    if (armed_) return;
    armed_ = true;
    timer_.expires_after(window_);
    timer_.async_wait([this](std::error_code error) {
        // Cancelled only as the announcer goes.
        if (error != asio::error::operation_aborted) flush();
    });
}

void Announcer::flush() {
    armed_ = false;
    const auto bytes = std::make_shared<const std::string>(std::move(burst_));
    burst_.clear();
    fan_out_([&](const Session& peer) -> std::optional<Chunk> {
        std::size_t from = 0;
        if (auto it = joined_in_burst_.find(&peer); it != joined_in_burst_.end()) from = it->second;
        // Nothing followed its own join, so it gets no chunk.
        if (from >= bytes->size()) return std::nullopt;
        return Chunk{bytes, from, bytes->size() - from};
    });
    joined_in_burst_.clear();
}

}  // namespace zandrel::hub
