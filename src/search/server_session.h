#pragma once
// What a network search needs of the server connection, so that it does not depend on how
// the connection is built.
#include <functional>
#include <string>

namespace zandrel::search {

struct ServerSession {
    // Registered with the server right now (flag and connection).
    std::function<bool()> is_connected;
    // The hub's token for the current registration, empty when it gave none. Any thread.
    std::function<std::string()> session_token;
};

}  // namespace zandrel::search
