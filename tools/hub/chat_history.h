#pragma once
// The public room's last lines, handed to newcomers that ask for them. Bounded both in lines
// and in wire bytes, so that the reply always fits a newcomer's queue. Owned by the hub's
// state strand.
#include <cstddef>
#include <deque>
#include <memory>
#include <string>

#include "wire/server_messages.h"

namespace zandrel::hub {

class ChatHistory {
  public:
    ChatHistory(std::size_t max_lines, std::size_t max_bytes)
        : max_lines_(max_lines), max_bytes_(max_bytes) {}

    // Keeps a line relayed to the room, whose relayed message took `wire_bytes`; the oldest
    // lines go when either bound is passed.
    void add(wire::ChatEntry entry, std::size_t wire_bytes);
    // The `chat_history` message, serialized once per change.
    std::shared_ptr<const std::string> serialized();
    // The lines kept, oldest first.
    const std::deque<wire::ChatEntry>& lines() const { return lines_; }

  private:
    std::size_t max_lines_;
    std::size_t max_bytes_;
    std::deque<wire::ChatEntry> lines_;
    std::deque<std::size_t> line_bytes_;  // each line's wire size
    std::size_t bytes_ = 0;
    std::shared_ptr<const std::string> serialized_;
};

}  // namespace zandrel::hub
