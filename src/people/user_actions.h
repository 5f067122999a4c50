#pragma once
// What the user menu does for a nickname, whichever surface it opens on (the users list, a
// chat line, a search result, a private conversation's tab). The client's composition fills
// the functions in; an empty one leaves its item out of the menu.
#include <functional>
#include <optional>
#include <string>

#include "downloads/peer_addresses.h"

namespace zandrel {
class NicknameList;
}

namespace zandrel::people {

struct UserActions {
    // `known` is the address a search result names; nothing elsewhere, where the users list
    // has to tell where the nickname's file server answers.
    using WithAddress = std::function<void(const std::string& nickname,
                                           const std::optional<downloads::PeerAddresses>& known)>;
    using ForNickname = std::function<void(const std::string& nickname)>;

    // This client's own nickname: it gets no menu (there is nothing to browse, message,
    // ignore or ban in oneself). Empty: every nickname gets one.
    std::function<std::string()> own_nickname;
    WithAddress browse;
    ForNickname private_message;
    WithAddress user_info;
    ForNickname copy_nickname;
    // Ignore / Unignore and Ban / Unban toggle the nickname in these lists (ClientState's);
    // null: no such item. Pointers, so the views can keep a copy of the actions.
    NicknameList* ignored_users = nullptr;
    NicknameList* banned_users = nullptr;
};

}  // namespace zandrel::people
