#pragma once
// The user list: serialized once per change, with a version that lets a member holding the
// current list get a short reply instead, and pushed to our clients when members' marks change,
// once for all the changes of a window, so that members joining in a crowd cost the others one
// list, not one each. Owned by the hub's state strand.
#include <asio.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <set>
#include <string>

#include "wire/message.h"

namespace zandrel::hub {

class UserListPublisher {
  public:
    using Bytes = std::shared_ptr<const std::string>;
    // The list's members, in order (the `users` of the `user_list` message).
    using Users = std::function<wire::Json()>;
    // Sends `list` to the members that should hear of the marks of `changed`.
    using Push = std::function<void(const Bytes& list, const std::set<std::string>& changed)>;

    // `instance` makes this run's list versions differ from an earlier run's.
    UserListPublisher(const asio::any_io_executor& state, std::chrono::milliseconds window,
                      std::string instance, Users users, Push push);

    // Members came, went, were renamed or marked: the next list is made anew.
    void changed() { list_.reset(); }
    Bytes list();
    // The answer to `get_user_list`: the list, or, to a member that shows it holds the current
    // one, a short reply that it is unchanged.
    Bytes reply(const wire::Json& request);
    // The mark of `peer_id` changed: the list goes out once the window has passed.
    void mark_changed(const std::string& peer_id);

  private:
    void push_marks();

    std::chrono::milliseconds window_;
    std::string instance_;
    Users users_;
    Push push_;
    Bytes list_;
    // For members that say which list they hold: the same list naming its version, and the
    // reply that it is unchanged.
    Bytes versioned_list_;
    Bytes unchanged_reply_;
    unsigned long long lists_made_ = 0;
    std::string version_;
    asio::steady_timer timer_;
    bool armed_ = false;
    std::set<std::string> marks_changed_;  // whose, within the window
};

}  // namespace zandrel::hub
