/*
 * Keeps the last applied user list with its version and uses them to build requests and to resolve
 * short replies. A session starts with reset, applied stores a full list, and unchanged hands the
 * stored one back. One mutex guards the three members; version_of touches none of them, so
 * unchanged can call it while locked.
 */
#include "server/user_list_cache.h"

#include "wire/server_messages.h"

namespace zandrel::server {
void UserListCache::reset(const wire::Json& registration_reply) {
    std::lock_guard lock(mutex_);
    const auto it = registration_reply.find("list_versions");
    offered_ = it != registration_reply.end() && it->is_boolean() && it->get<bool>();
    version_.clear();
    users_ = wire::Json::array();
}

wire::Json UserListCache::request() const {
    wire::Json request = wire::make_get_user_list();
    std::lock_guard lock(mutex_);
    if (offered_) request["list_version"] = version_;
    return request;
}

std::string UserListCache::version_of(const wire::Json& message) {
    const auto it = message.find("list_version");
    return it != message.end() && it->is_string() ? it->get<std::string>() : std::string();
}

void UserListCache::applied(const wire::Json& users, std::string version) {
    std::lock_guard lock(mutex_);
    version_ = std::move(version);
    users_ = users;
}

bool UserListCache::is_unchanged_reply(const wire::Json& message) {
    const auto it = message.find("command");
    return it != message.end() && it->is_string() &&
           it->get_ref<const std::string&>() == "user_list_unchanged";
}

std::optional<wire::Json> UserListCache::unchanged(const wire::Json& reply) {
    std::lock_guard lock(mutex_);
    // The empty test comes first because a reply without a version also reads as empty and would
    // otherwise match a list held without one.
    if (version_.empty() || version_of(reply) != version_) {
        version_.clear();
        return std::nullopt;
    }
    return users_;
}

}  // namespace zandrel::server
