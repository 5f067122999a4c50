#pragma once
// What the share scanner needs of the server connection: whether it is registered, and a way
// to tell the hub of the shared folders once they changed.
#include <functional>

namespace zandrel::sharing {

struct ServerLink {
    std::function<bool()> connected_to_server;
    std::function<void()> update_server_shared_folders;
};

}  // namespace zandrel::sharing
