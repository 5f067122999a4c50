#pragma once
// The reply to a peer's {"command": "user_info"}: the user's own description, what this client
// shares, how many uploads are running, and which client this is.
#include <cstddef>
#include <functional>

#include "settings/client_state.h"
#include "shares/share_browser.h"
#include "wire/message.h"

namespace zandrel::peer {

// Where the reply's figures come from; the file server gets them from the client's
// composition. Either may be empty: its figures are then 0. Called on connection threads.
struct UserInfoSources {
    std::function<shares::ShareTotals()> share_totals;
    std::function<std::size_t()> uploads_running;
};

wire::Json user_info_reply(const ClientState& state, const UserInfoSources& sources);

}  // namespace zandrel::peer
