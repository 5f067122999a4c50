#pragma once
// What the chat needs of the server connection, so that it does not depend on how the
// connection is built.
#include <functional>

#include "wire/message.h"

namespace zandrel::chat {

struct ServerLink {
    // Registered with the server (the connected flag).
    std::function<bool()> connected_to_server;
    // A connection object exists, registered or not.
    std::function<bool()> has_connection;
    // Writes one whole message; throws with the failure's text.
    std::function<void(const wire::Json&)> send_message;
};

}  // namespace zandrel::chat
