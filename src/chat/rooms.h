#pragma once
// The client's named rooms on a hub of ours that offers them: the room list, joining and
// leaving, the lines of each room the user is in, and the rooms remembered in the settings
// (ClientState::joined_rooms) and joined again after every registration. Messages go out only
// while the hub of the current registration offered rooms; its pushes arrive through
// handle_push, each member checked as it is read. UI thread only.
#include <QObject>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/client_paths.h"
#include "chat/named_room.h"
#include "chat/server_link.h"
#include "settings/client_state.h"
#include "wire/message.h"
#include "wire/room_messages.h"

namespace zandrel::chat {

inline constexpr int max_room_name_characters = static_cast<int>(wire::max_room_name_characters);
// Bounds on what one push of the hub is read for.
inline constexpr std::size_t max_listed_rooms = wire::max_rooms;
inline constexpr std::size_t max_room_members = 10'000;

// A room name as the hub keeps it: trimmed, control characters made visible, cut to 32
// characters. Empty when nothing is left.
std::string room_name(const std::string& typed);
// The form two names of one room share: compatibility-normalized and case-folded.
std::string room_key(const std::string& name);

struct ListedRoom {
    std::string room;
    long long members = 0;
};

struct RoomsHooks {
    ServerLink server;
    // Writes the settings (joined_rooms changed).
    std::function<void()> save_settings;
};

class Rooms : public QObject {
    Q_OBJECT
  public:
    Rooms(ClientState& state, const ClientPaths& paths, RoomsHooks hooks,
          QObject* parent = nullptr);
    ~Rooms() override;

    // After each registration (whether its hub offered rooms) and each loss or disconnect
    // (false). Offered: every remembered room is opened and joined again.
    void set_offered(bool offered);
    bool offered() const { return offered_; }

    // Asks the hub for its rooms; room_list_received follows.
    void request_list();
    // Opens the room (a view for it) and asks to join it; remembered until the user closes
    // it. False when the name is empty or rooms are not offered.
    bool join(const std::string& typed);
    // The user closes the room: it is left and forgotten.
    void close(const std::string& name);
    // Sends the text (trimmed) to a joined room and shows it as the own line; true when sent.
    bool send_message(const std::string& room, const std::string& text);

    // A room push of the hub (wire/room_messages.h); anything else is dropped.
    void handle_push(const wire::Json& message);

    // The open room of that name (any case), or null.
    NamedRoom* room(const std::string& name) const;
    std::vector<NamedRoom*> open_rooms() const;

  Q_SIGNALS:
    void offered_changed(bool offered);
    void room_list_received(const std::vector<zandrel::chat::ListedRoom>& rooms);
    // A view for the room is wanted (it lives until room_closed).
    void room_opened(zandrel::chat::NamedRoom* room);
    // Bring the room's view to the front.
    void room_shown(zandrel::chat::NamedRoom* room);
    // Emitted before the room is deleted.
    void room_closed(zandrel::chat::NamedRoom* room);

  private:
    // The open room, made (and announced) when there is none.
    NamedRoom& open(const std::string& name);
    void send_join(const NamedRoom& room);
    bool send(wire::Json message);
    void remember(const std::string& name);
    void forget(const std::string& name);
    // Logs the log's text of a room line, named by its room.
    void log_line(const NamedRoom& room, const std::string& text);
    void show_system_line(NamedRoom& room, const std::string& text);
    void on_joined(NamedRoom& room, wire::RoomJoined joined);
    void on_message(NamedRoom& room, const wire::ChatEntry& entry);

    ClientState& state_;
    const ClientPaths& paths_;
    RoomsHooks hooks_;
    bool offered_ = false;
    std::vector<std::unique_ptr<NamedRoom>> rooms_;
};

}  // namespace zandrel::chat
