#include "room_member_pushes.h"

namespace zandrel::hub {

void RoomMemberPushes::changed(const std::string& room_key, const Session* joiner) {
    // Any later change is news to an earlier joiner too.
    pending_[room_key] = joiner;
    if (armed_) return;
    armed_ = true;
    timer_.expires_after(window_);
    timer_.async_wait([this](std::error_code error) {
        // Cancelled only as the hub goes.
        if (error != asio::error::operation_aborted) flush();
    });
}

void RoomMemberPushes::forget(const Session& session) {
    for (auto& [key, joiner] : pending_)
        if (joiner == &session) joiner = nullptr;
}

void RoomMemberPushes::flush() {
    armed_ = false;
    const auto due = std::move(pending_);
    pending_.clear();
    for (const auto& [key, joiner] : due) tell_(key, joiner);
}

}  // namespace zandrel::hub
