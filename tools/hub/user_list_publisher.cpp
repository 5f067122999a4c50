/*
 * Builds the user list on demand and shares the same immutable bytes until changed() drops them. A
 * rebuild gives a new version and discards both replies derived from the old list. Mark changes
 * gather under one timer and go out in one push, but do not drop the list themselves: changed()
 * must be called too.
 */
#include "user_list_publisher.h"

#include <fmt/format.h>

#include "wire/server_messages.h"

namespace zandrel::hub {
namespace {

UserListPublisher::Bytes serialized(const wire::Json& message) {
    return std::make_shared<const std::string>(wire::dumps(message));
}

}  // namespace

UserListPublisher::UserListPublisher(const asio::any_io_executor& state,
                                     std::chrono::milliseconds window, std::string instance,
                                     Users users, Push push)
    : window_(window),
      instance_(std::move(instance)),
      users_(std::move(users)),
      push_(std::move(push)),
      timer_(state) {}

UserListPublisher::Bytes UserListPublisher::list() {
    if (!list_) {
        list_ = serialized(wire::make_user_list(users_()));
        version_ = fmt::format("{}-{}", instance_, ++lists_made_);
        versioned_list_.reset();
        unchanged_reply_.reset();
    }
    return list_;
}

UserListPublisher::Bytes UserListPublisher::reply(const wire::Json& request) {
    const auto held = request.find("list_version");
    if (held == request.end() || !held->is_string()) return list();
    // This may rebuild the list and raise version_, so it has to precede the comparison, or an
    // outdated member would be told nothing changed.
    list();
    if (*held == version_) {
        if (!unchanged_reply_)
            unchanged_reply_ = serialized(
                wire::Json{{"command", "user_list_unchanged"}, {"list_version", version_}});
        return unchanged_reply_;
    }
    if (!versioned_list_) {
        // The shared list with one more member at its end, without serializing it again.
        std::string bytes(*list_, 0, list_->size() - 1);
        // Only the closing brace was cut, so {"users": []} becomes {"users": [], "list_version":
        // "a-3"}.
        bytes += fmt::format(", \"list_version\": {}}}", wire::dumps(wire::Json(version_)));
        versioned_list_ = std::make_shared<const std::string>(std::move(bytes));
    }
    return versioned_list_;
}

void UserListPublisher::mark_changed(const std::string& peer_id) {
    marks_changed_.insert(peer_id);
    // A running timer is not restarted, so steady changes cannot postpone the push.
    if (armed_) return;
    armed_ = true;
    timer_.expires_after(window_);
    timer_.async_wait([this](std::error_code error) {
        // Cancelled only as the publisher goes.
        if (error != asio::error::operation_aborted) push_marks();
    });
}

void UserListPublisher::push_marks() {
    // Disarmed and emptied before push_ runs, so a mark changed during the push starts a new
    // window.
    armed_ = false;
    const std::set<std::string> changed = std::move(marks_changed_);
    marks_changed_.clear();
    push_(list(), changed);
}

}  // namespace zandrel::hub
