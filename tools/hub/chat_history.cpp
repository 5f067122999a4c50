/*
 * Keeps the newest lines within both bounds, and the reply built from them until another line
 * arrives.
 */
#include "chat_history.h"

namespace zandrel::hub {

void ChatHistory::add(wire::ChatEntry entry, std::size_t wire_bytes) {
    lines_.push_back(std::move(entry));
    line_bytes_.push_back(wire_bytes);
    bytes_ += wire_bytes;
    // A single line larger than max_bytes_ evicts everything, itself included, and leaves the
    // history empty.
    while (!lines_.empty() && (lines_.size() > max_lines_ || bytes_ > max_bytes_)) {
        bytes_ -= line_bytes_.front();
        lines_.pop_front();
        line_bytes_.pop_front();
    }
    serialized_.reset();
}

std::shared_ptr<const std::string> ChatHistory::serialized() {
    if (!serialized_)
        serialized_ = std::make_shared<const std::string>(
            wire::dumps(wire::make_chat_history({lines_.begin(), lines_.end()})));
    return serialized_;
}

}  // namespace zandrel::hub
