#pragma once
// A named room's member list, pushed to its members once per window however often it changes
// within it: a crowd joining a big room costs each member a few lists, not one per joiner.
// The member whose join came last in the window was sent the list with its room_joined and is
// left out. Owned by the hub's state strand.
#include <asio.hpp>
#include <chrono>
#include <functional>
#include <map>
#include <string>

#include "session.h"

namespace zandrel::hub {

class RoomMemberPushes {
  public:
    // Pushes the list of the room of this key to its members but `except`, if it still exists.
    using Tell = std::function<void(const std::string& room_key, const Session* except)>;

    RoomMemberPushes(const asio::any_io_executor& state, std::chrono::milliseconds window,
                     Tell tell)
        : window_(window), tell_(std::move(tell)), timer_(state) {}

    // The room's members changed; `joiner`, when the change is its join, holds the list now.
    void changed(const std::string& room_key, const Session* joiner = nullptr);
    // The member's connection ended: nothing is kept about it.
    void forget(const Session& session);

  private:
    void flush();

    std::chrono::milliseconds window_;
    Tell tell_;
    std::map<std::string, const Session*> pending_;  // by room key: who holds the list already
    asio::steady_timer timer_;
    bool armed_ = false;
};

}  // namespace zandrel::hub
