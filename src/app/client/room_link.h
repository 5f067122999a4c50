#pragma once
// The named rooms joined to the server connection: its registrations tell whether the hub
// offers rooms (a loss or disconnect ends them), its room pushes reach the rooms on the UI
// thread, and the rooms write through it.
#include <functional>
#include <memory>
#include <string>

#include "base/client_paths.h"
#include "chat/rooms.h"
#include "server/server_connection.h"
#include "settings/client_state.h"

namespace zandrel {

std::unique_ptr<chat::Rooms> make_rooms(server::ServerConnection& server, ClientState& state,
                                        const ClientPaths& paths,
                                        std::function<void()> save_settings);

}  // namespace zandrel
