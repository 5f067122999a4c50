#include "chat/rooms.h"

#include <fmt/format.h>

#include <QString>
#include <algorithm>

#include "base/app_log.h"
#include "base/visible_text.h"
#include "chat/chat_log.h"
#include "wire/server_messages.h"

namespace zandrel::chat {

namespace {

// Rooms keep the public room's history length; a longer one from the hub is cut to its end.
constexpr std::size_t max_history_lines = 100;

std::vector<std::string> nicknames_of(const wire::Json& m) {
    std::vector<std::string> out;
    const auto it = m.find("members");
    if (it == m.end() || !it->is_array()) return out;
    for (const auto& n : *it) {
        if (out.size() == max_room_members) break;
        if (n.is_string()) out.push_back(n.get<std::string>());
    }
    return out;
}

}  // namespace

std::string room_name(const std::string& typed) {
    const QString visible =
        QString::fromStdString(visible_text(QString::fromStdString(typed).trimmed().toStdString()));
    const QList<uint> characters = visible.toUcs4();
    const auto kept = std::min<qsizetype>(characters.size(), max_room_name_characters);
    return QString::fromUcs4(reinterpret_cast<const char32_t*>(characters.constData()), kept)
        .toStdString();
}

std::string room_key(const std::string& name) {
    return QString::fromStdString(name)
        .normalized(QString::NormalizationForm_KC)
        .toCaseFolded()
        .toStdString();
}

Rooms::Rooms(ClientState& state, const ClientPaths& paths, RoomsHooks hooks, QObject* parent)
    : QObject(parent), state_(state), paths_(paths), hooks_(std::move(hooks)) {}

Rooms::~Rooms() = default;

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

NamedRoom& Rooms::open(const std::string& name) {
    if (NamedRoom* existing = room(name)) return *existing;
    rooms_.push_back(std::make_unique<NamedRoom>(name, state_));
    NamedRoom& made = *rooms_.back();
    Q_EMIT room_opened(&made);
    return made;
}

void Rooms::set_offered(bool offered) {
    offered_ = offered;
    for (const auto& r : rooms_) r->set_left();
    Q_EMIT offered_changed(offered);
    if (!offered) return;
    for (const std::string& name : std::vector<std::string>(state_.joined_rooms))
        send_join(open(name));
}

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
    send({{"command", "join_room"}, {"peer_id", state_.peer_id}, {"room", room.name()}});
}

void Rooms::request_list() { send({{"command", "room_list"}, {"peer_id", state_.peer_id}}); }

bool Rooms::join(const std::string& typed) {
    const std::string name = room_name(typed);
    if (name.empty() || !offered_) return false;
    NamedRoom& r = open(name);
    Q_EMIT room_shown(&r);
    if (r.joined()) return true;
    remember(r.name());
    send_join(r);
    return true;
}

void Rooms::close(const std::string& name) {
    const auto it = std::find_if(rooms_.begin(), rooms_.end(), [&](const auto& r) {
        return room_key(r->name()) == room_key(name);
    });
    if (it == rooms_.end()) return;
    if ((*it)->joined())
        send({{"command", "leave_room"}, {"peer_id", state_.peer_id}, {"room", (*it)->name()}});
    forget((*it)->name());
    Q_EMIT room_closed(it->get());
    rooms_.erase(it);
}

bool Rooms::send_message(const std::string& room_name_shown, const std::string& text) {
    NamedRoom* r = room(room_name_shown);
    const std::string message = QString::fromStdString(text).trimmed().toStdString();
    if (!r || !r->joined() || message.empty()) return false;
    if (!send({{"command", "room_message"},
               {"peer_id", state_.peer_id},
               {"room", r->name()},
               {"message", message}})) {
        log_line(*r, r->add_line("System", "Failed to send message", local_time_stamp()), false);
        return false;
    }
    log_line(*r, r->add_line(state_.nickname, message, local_time_stamp()), false);
    return true;
}

void Rooms::remember(const std::string& name) {
    auto& rooms = state_.joined_rooms;
    const auto it = std::find_if(rooms.begin(), rooms.end(), [&](const std::string& r) {
        return room_key(r) == room_key(name);
    });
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

void Rooms::log_line(const NamedRoom& room, const std::string& text, bool hidden) {
    // The room's lines share the public room's log, each named by its room; a hidden line is
    // kept there too, marked, so nothing is lost.
    const auto stamp_end = text.find("] ");
    const std::string head = stamp_end == std::string::npos ? "" : text.substr(0, stamp_end + 2);
    const std::string rest = stamp_end == std::string::npos ? text : text.substr(stamp_end + 2);
    try {
        append_chat_log(
            paths_.resolve(state_.chat_log_file),
            fmt::format("{}{} {}{}", head, room.title(), rest, hidden ? " (ignored)" : ""));
    } catch (const std::exception& e) {
        log::error("Error saving chat message: {}", e.what());
    }
}

void Rooms::handle_push(const wire::Json& m) {
    const std::string command = wire::text_member(m, "command", "");
    if (command == "room_list") {
        std::vector<ListedRoom> listed;
        const auto it = m.find("rooms");
        if (it != m.end() && it->is_array())
            for (const auto& entry : *it) {
                if (listed.size() == max_listed_rooms) break;
                if (!entry.is_object()) continue;
                const auto members = entry.find("members");
                const std::string name = wire::text_member(entry, "room", "");
                if (name.empty()) continue;
                const long long count = members != entry.end() && members->is_number_integer()
                                            ? std::max<long long>(0, members->get<long long>())
                                            : 0;
                listed.push_back({name, count});
            }
        Q_EMIT room_list_received(listed);
        return;
    }
    NamedRoom* r = room(wire::text_member(m, "room", ""));
    // Only rooms this client opened: a hub cannot open views by itself.
    if (!r) return;
    if (command == "room_joined") return on_joined(m);
    if (command == "room_refused") {
        r->set_left();
        log_line(
            *r,
            r->add_line("System", wire::text_member(m, "message", "Refused"), local_time_stamp()),
            false);
    } else if (command == "room_left") {
        if (!r->joined()) return;
        r->set_left();
        log_line(*r, r->add_line("System", "You are no longer in this room", local_time_stamp()),
                 false);
    } else if (command == "room_members") {
        if (r->joined()) r->set_members(nicknames_of(m));
    } else if (command == "room_message") {
        on_message(m);
    }
}

void Rooms::on_joined(const wire::Json& m) {
    NamedRoom* r = room(wire::text_member(m, "room", ""));
    std::vector<HistoryMessage> history;
    const auto it = m.find("history");
    if (it != m.end()) history = history_messages(*it);
    if (history.size() > max_history_lines)
        history.erase(history.begin(),
                      history.end() - static_cast<std::ptrdiff_t>(max_history_lines));
    if (hooks_.ignored)
        std::erase_if(history, [&](const HistoryMessage& h) { return hooks_.ignored(h.nickname); });
    r->enter(wire::text_member(m, "room", r->name()), nicknames_of(m), history);
    remember(r->name());
}

void Rooms::on_message(const wire::Json& m) {
    NamedRoom* r = room(wire::text_member(m, "room", ""));
    if (!r->joined()) return;
    const std::string sender = wire::text_member(m, "nickname", "Unknown");
    // The own line was shown as it was sent.
    if (sender == state_.nickname) return;
    const std::string message = wire::text_member(m, "message", "");
    std::string stamp = visible_text(wire::text_member(m, "timestamp", ""));
    if (stamp.empty()) stamp = local_time_stamp();
    if (hooks_.ignored && hooks_.ignored(sender)) {
        log_line(*r, room_log_text(sender, message, stamp), true);
        return;
    }
    log_line(*r, r->add_line(sender, message, stamp), false);
}

}  // namespace zandrel::chat
