/*
 * Keeps the rooms open on this client and carries their traffic to and from the hub. set_offered
 * marks each open room as left and, when rooms are offered, asks to join the remembered ones;
 * membership itself starts when a room_joined push reaches on_joined. Outgoing messages go through
 * Rooms::send and incoming ones through handle_push, which finds the room by its folded key. The
 * remembered names in state_.joined_rooms change through remember and forget, which save the
 * settings when something changed.
 */
#include "chat/rooms.h"

#include <fmt/format.h>

#include <QString>
#include <algorithm>

#include "base/app_log.h"
#include "base/visible_text.h"
#include "chat/chat_log.h"
#include "settings/nickname_key.h"
#include "wire/room_messages.h"
#include "wire/server_messages.h"

namespace zandrel::chat {

namespace {

// Rooms keep the public room's history length; a longer one from the hub is cut to its end.
constexpr std::size_t max_history_lines = wire::max_room_history_lines;

std::vector<std::string> capped(std::vector<std::string> members) {
    if (members.size() > max_room_members) members.resize(max_room_members);
    return members;
}

}  // namespace

namespace {

// As the hub writes out a character no name may show: control and format characters (the
// bidirectional and zero-width ones among them) and the fillers that draw as nothing.
bool invisible(char32_t c) {
    // The fillers are listed by number because Unicode classes them as letters or symbols, which
    // the category test lets through.
    const auto category = QChar::category(c);
    return category == QChar::Other_Control || category == QChar::Other_Format ||
           category == QChar::Other_Surrogate || c == 0x115F || c == 0x1160 || c == 0x3164 ||
           c == 0xFFA0 || c == 0x2800;
}

bool blank(char32_t c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::u32string trimmed_blanks(std::u32string text) {
    while (!text.empty() && blank(text.back())) text.pop_back();
    std::size_t first = 0;
    while (first < text.size() && blank(text[first])) ++first;
    return text.substr(first);
}

std::u32string written_out(char32_t c) {
    if (c == '\n') return U"\\n";
    if (c == '\r') return U"\\r";
    if (c == '\t') return U"\\t";
    const std::string escape = fmt::format("\\u{:04x}", static_cast<unsigned>(c));
    return std::u32string(escape.begin(), escape.end());
}

std::u32string characters_of(const QString& text) {
    const QList<uint> ucs4 = text.toUcs4();
    return std::u32string(ucs4.begin(), ucs4.end());
}

std::string utf8_of(const std::u32string& text) {
    return QString::fromUcs4(text.data(), static_cast<qsizetype>(text.size())).toStdString();
}

}  // namespace

// Outer blanks are trimmed before anything is written out, so a leading tab vanishes while one
// between letters becomes the two characters \t.
std::string room_name(const std::string& typed) {
    std::u32string shown;
    for (const char32_t c : trimmed_blanks(characters_of(QString::fromStdString(typed)))) {
        if (invisible(c))
            shown += written_out(c);
        else
            shown += c;
    }
    // The limit counts the written-out form: five zero-width spaces inside a name already use 30
    // of the 32 characters.
    if (shown.size() > static_cast<std::size_t>(max_room_name_characters))
        shown.resize(static_cast<std::size_t>(max_room_name_characters));
    // The cut can leave a blank at the end, as when character 32 is a space, so the name is
    // trimmed again.
    return utf8_of(trimmed_blanks(std::move(shown)));
}

// Rooms are one when their names are one nickname by the hub's rule.
std::string room_key(const std::string& name) { return nickname_key(name); }

Rooms::Rooms(ClientState& state, const ClientPaths& paths, RoomsHooks hooks, QObject* parent)
    : QObject(parent), state_(state), paths_(paths), hooks_(std::move(hooks)) {}

Rooms::~Rooms() = default;

// Both sides are folded before comparing, so any spelling with the same key finds the room. The
// pointer is owned by rooms_ and ends when close erases the room.
NamedRoom* Rooms::room(const std::string& name) const {
    const std::string key = room_key(name);
    for (const auto& r : rooms_)
        if (room_key(r->name()) == key) return r.get();
    return nullptr;
}

std::vector<NamedRoom*> Rooms::open_rooms() const {
    std::vector<NamedRoom*> out;
    for (const auto& r : rooms_) out.push_back(r.get());
    return out;
}

// The room is stored before room_opened goes out, so a slot that looks it up finds it. The
// reference outlasts later growth of rooms_, since each room has its own allocation.
NamedRoom& Rooms::open(const std::string& name) {
    if (NamedRoom* existing = room(name)) return *existing;
    rooms_.push_back(std::make_unique<NamedRoom>(name, state_));
    NamedRoom& made = *rooms_.back();
    Q_EMIT room_opened(&made);
    return made;
}

void Rooms::set_offered(bool offered) {
    // Set before the joins below, because send refuses everything while offered_ is false.
    offered_ = offered;
    // Also done when rooms are offered: a new registration starts outside every room until the hub
    // confirms each join.
    for (const auto& r : rooms_) r->set_left();
    Q_EMIT offered_changed(offered);
    if (!offered) return;
    // Loops over a copy, so that a slot of room_opened may change joined_rooms without breaking
    // the iteration.
    for (const std::string& name : std::vector<std::string>(state_.joined_rooms))
        send_join(open(name));
}

// False covers both a connection that is not ready and a write that threw; true means the message
// was handed over, not that the hub accepted it.
bool Rooms::send(wire::Json message) {
    if (!offered_ || !hooks_.server.connected_to_server || !hooks_.server.connected_to_server())
        return false;
    try {
        hooks_.server.send_message(message);
        return true;
    } catch (const std::exception& e) {
        log::error("Error sending {}: {}", message.value("command", ""), e.what());
        return false;
    }
}

void Rooms::send_join(const NamedRoom& room) {
    send(wire::make_join_room(state_.peer_id, room.name()));
}

void Rooms::request_list() { send(wire::make_room_list_request(state_.peer_id)); }

// True means the room is open here, not that the hub let the user in; that comes later with
// room_joined.
bool Rooms::join(const std::string& typed) {
    const std::string name = room_name(typed);
    if (name.empty() || !offered_) return false;
    NamedRoom& r = open(name);
    Q_EMIT room_shown(&r);
    if (r.joined()) return true;
    // Remembered before the request goes out, so a join that cannot be sent is tried again at the
    // next set_offered(true).
    remember(r.name());
    send_join(r);
    return true;
}

void Rooms::close(const std::string& name) {
    const auto it = std::find_if(rooms_.begin(), rooms_.end(), [&](const auto& r) {
        return room_key(r->name()) == room_key(name);
    });
    if (it == rooms_.end()) return;
    if ((*it)->joined()) send(wire::make_leave_room(state_.peer_id, (*it)->name()));
    forget((*it)->name());
    Q_EMIT room_closed(it->get());
    rooms_.erase(it);
}

bool Rooms::send_message(const std::string& room_name_shown, const std::string& text) {
    NamedRoom* r = room(room_name_shown);
    const std::string message = QString::fromStdString(text).trimmed().toStdString();
    if (!r || !r->joined() || message.empty()) return false;
    if (!send(wire::make_room_message(state_.peer_id, r->name(), message))) {
        log_line(*r, r->add_line("System", "Failed to send message", local_time_stamp()));
        return false;
    }
    // Shown here because on_message drops the hub's copy of the user's own lines.
    log_line(*r, r->add_line(state_.nickname, message, local_time_stamp()));
    return true;
}

void Rooms::remember(const std::string& name) {
    auto& rooms = state_.joined_rooms;
    const auto it = std::find_if(rooms.begin(), rooms.end(), [&](const std::string& r) {
        return room_key(r) == room_key(name);
    });
    // The same spelling needs no write. With Music stored, music replaces it in its place and
    // keeps the order of the list.
    if (it != rooms.end() && *it == name) return;
    if (it != rooms.end())
        *it = name;
    else
        rooms.push_back(name);
    if (hooks_.save_settings) hooks_.save_settings();
}

void Rooms::forget(const std::string& name) {
    auto& rooms = state_.joined_rooms;
    const auto before = rooms.size();
    std::erase_if(rooms, [&](const std::string& r) { return room_key(r) == room_key(name); });
    if (rooms.size() != before && hooks_.save_settings) hooks_.save_settings();
}

void Rooms::log_line(const NamedRoom& room, const std::string& text) {
    // The rooms share one log beside the public room's, each line named by its room after its
    // time.
    const auto stamp_end = text.find("] ");
    // With the title Music, "[12:30] Ann: hi" is logged as "[12:30] Music Ann: hi"; a text without
    // "] " gets the title in front.
    const std::string head = stamp_end == std::string::npos ? "" : text.substr(0, stamp_end + 2);
    const std::string rest = stamp_end == std::string::npos ? text : text.substr(stamp_end + 2);
    try {
        append_chat_log(rooms_log_path(paths_.resolve(state_.chat_log_file)),
                        fmt::format("{}{} {}", head, room.title(), rest));
    } catch (const std::exception& e) {
        log::error("Error saving chat message: {}", e.what());
    }
}

void Rooms::handle_push(const wire::Json& m) {
    const auto kind = wire::classify_room_push(m);
    if (!kind) return;
    if (*kind == wire::RoomPushKind::room_list) {
        std::vector<ListedRoom> listed;
        for (auto& entry : wire::read_room_list(m)) {
            if (listed.size() == max_listed_rooms) break;
            // Named as a join would name it, so that the room joined is the one listed, and
            // a name of a megabyte lists as its 32 characters.
            std::string name = room_name(entry.room);
            if (name.empty()) continue;
            listed.push_back({std::move(name), static_cast<long long>(entry.members)});
        }
        Q_EMIT room_list_received(listed);
        return;
    }
    NamedRoom* r = room(wire::text_member(m, "room", ""));
    // Only rooms this client opened: a hub cannot open views by itself.
    if (!r) return;
    switch (*kind) {
        case wire::RoomPushKind::room_joined:
            return on_joined(*r, wire::read_room_joined(m));
        case wire::RoomPushKind::room_refused: {
            // A refused line (too long, too fast) leaves the member in the room; only the hub
            // saying so ends it.
            const std::string message = wire::read_room_refused(m).message;
            if (message == wire::not_in_room_refusal) r->set_left();
            return show_system_line(*r, message);
        }
        case wire::RoomPushKind::room_left:
            // A repeated push, or one after a refusal already ended the membership, adds no second
            // line.
            if (!r->joined()) return;
            r->set_left();
            return show_system_line(*r, "You are no longer in this room");
        case wire::RoomPushKind::room_members:
            if (r->joined()) r->set_members(capped(wire::read_room_members(m).members));
            return;
        case wire::RoomPushKind::room_message:
            return on_message(*r, wire::read_room_line(m).line);
        case wire::RoomPushKind::room_list:
            return;
    }
}

void Rooms::show_system_line(NamedRoom& r, const std::string& text) {
    log_line(r, r.add_line("System", text, local_time_stamp()));
}

void Rooms::on_joined(NamedRoom& r, wire::RoomJoined joined) {
    std::vector<HistoryMessage> history;
    // Index of the first line kept: if the limit were 100, a history of 130 would start at 30.
    // Hidden senders are dropped after this cut, so their lines count towards the limit.
    const std::size_t first =
        joined.history.size() > max_history_lines ? joined.history.size() - max_history_lines : 0;
    for (std::size_t i = first; i < joined.history.size(); ++i) {
        auto& e = joined.history[i];
        if (!hidden_sender(state_, e.nickname))
            history.push_back(
                {std::move(e.nickname), std::move(e.message), std::move(e.timestamp)});
    }
    // The hub's own spelling of the room, if it is one a room may have: a name that folds
    // alike can still be far longer (U+FDFA folds to 18 characters).
    const std::string shown = room_name(joined.room);
    // A hub name that is empty or has another key is ignored, as the room could no longer be found
    // under the name it was opened with.
    r.enter(shown.empty() || room_key(shown) != room_key(r.name()) ? r.name() : shown,
            capped(std::move(joined.members)), history);
    // Runs after enter so that a changed spelling is the one remembered; an unchanged one costs no
    // write.
    remember(r.name());
}

void Rooms::on_message(NamedRoom& r, const wire::ChatEntry& e) {
    if (!r.joined()) return;
    // The own line was shown as it was sent.
    if (e.nickname == state_.nickname) return;
    std::string stamp = visible_text(e.timestamp);
    if (stamp.empty()) stamp = local_time_stamp();
    if (hidden_sender(state_, e.nickname))
        return log_line(r, room_log_text(e.nickname, e.message, stamp, true));
    log_line(r, r.add_line(e.nickname, e.message, stamp));
}

}  // namespace zandrel::chat
