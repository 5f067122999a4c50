/*
 * Builds the rooms around three callbacks into the server connection and wires the connection's
 * signals back to them. The callbacks hold a raw pointer, so the connection must still exist
 * whenever the rooms use them.
 */
#include "app/client/room_link.h"

namespace zandrel {

std::unique_ptr<chat::Rooms> make_rooms(server::ServerConnection& server, ClientState& state,
                                        const ClientPaths& paths,
                                        std::function<void()> save_settings) {
    server::ServerConnection* s = &server;
    const chat::ServerLink link{[s] { return s->connected_to_server(); },
                                [s] { return s->has_server_connection(); },
                                [s](const wire::Json& m) { s->send_message(m); }};
    auto rooms = std::make_unique<chat::Rooms>(state, paths,
                                               chat::RoomsHooks{link, std::move(save_settings)});
    chat::Rooms* r = rooms.get();
    using SC = server::ServerConnection;
    // Being up is not enough: the hub must also offer rooms. With r as context, Qt drops the
    // connection when the rooms are destroyed.
    QObject::connect(s, &SC::connection_indicator_changed, r,
                     [r, s](bool up) { r->set_offered(up && s->rooms_offered()); });
    QObject::connect(s, &SC::room_pushed, r, &chat::Rooms::handle_push);
    return rooms;
}

}  // namespace zandrel
