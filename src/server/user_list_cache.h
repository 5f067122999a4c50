#pragma once
// The user list as the client last applied it, with the version a hub gave it, so that a
// refresh of a list that has not changed costs that hub a short reply instead of the list.
// Used only with a hub whose registration reply offered versions; with any other hub the
// requests stay as the base protocol has them.
#include <mutex>
#include <optional>
#include <string>

#include "wire/message.h"

namespace zandrel::server {

class UserListCache {
  public:
    // At each registration: whether the hub's success reply offered list versions.
    void reset(const wire::Json& registration_reply);
    // The `get_user_list` to send: naming the version held when the hub offers versions.
    wire::Json request() const;
    // The version a `user_list` or its unchanged reply names; empty when it names none.
    static std::string version_of(const wire::Json& message);
    // A `user_list` the client applies: keeps its users and version (empty: none).
    void applied(const wire::Json& users, std::string version);
    // Whether a pushed message says that the list held is still the hub's.
    static bool is_unchanged_reply(const wire::Json& message);
    // For such a reply: the users held, when its version is the one held; otherwise nothing
    // (and the next request asks for the whole list).
    std::optional<wire::Json> unchanged(const wire::Json& reply);

  private:
    mutable std::mutex mutex_;  // the listener and the UI thread both come here
    bool offered_ = false;
    std::string version_;  // empty: no list held that the hub named
    wire::Json users_ = wire::Json::array();
};

}  // namespace zandrel::server
