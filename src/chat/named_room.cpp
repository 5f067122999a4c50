/*
 * Holds what the client knows of one named room and announces each change by a signal. enter marks
 * the room joined, takes over the hub's name, replaces the view with the history and lists the
 * members; set_left undoes the membership but keeps the name and the lines shown. Ignored senders
 * are not filtered out here: their lines are emitted too, and the view gets the set of hidden
 * senders separately.
 */
#include "chat/named_room.h"

#include <QMetaMethod>

#include "base/visible_text.h"

namespace zandrel::chat {

NamedRoom::NamedRoom(std::string name, const ClientState& state, QObject* parent)
    : QObject(parent), name_(std::move(name)), state_(state) {
    QObject::connect(&images_, &ImageFetcher::image_ready, this, &NamedRoom::image_arrived,
                     Qt::QueuedConnection);
    QObject::connect(&state_.ignored_users, &NicknameList::changed, this,
                     [this] { Q_EMIT hidden_senders_changed(hidden_senders(state_)); });
}

std::string NamedRoom::title() const {
    // Appended rather than "#" + text: GCC 12 at -O3 warns falsely of an overlapping copy.
    std::string title = "#";
    title += visible_text(name_);
    return title;
}

void NamedRoom::enter(std::string name, std::vector<std::string> members,
                      const std::vector<HistoryMessage>& history) {
    if (!joined_) {
        // Set before the signal, so a receiver that asks joined() gets the new value.
        joined_ = true;
        Q_EMIT joined_changed(true);
    }
    // The user may have typed "Lobby" where the hub has "lobby"; the title then changes to
    // "#lobby". An equal name sends no signal.
    if (name != name_) {
        name_ = std::move(name);
        Q_EMIT title_changed(QString::fromStdString(title()));
    }
    std::vector<ChatLine> lines;
    lines.reserve(history.size());
    for (const auto& m : history) lines.push_back(history_line(m, state_.nickname, colors_));
    Q_EMIT history_loaded(lines);
    set_members(std::move(members));
}

void NamedRoom::set_members(std::vector<std::string> members) {
    members_ = std::move(members);
    Q_EMIT members_changed(members_);
}

void NamedRoom::set_left() {
    // Done before the joined test, so members listed without a join are cleared too. A second call
    // finds nothing to change and emits nothing.
    if (!members_.empty()) set_members({});
    if (!joined_) return;
    joined_ = false;
    Q_EMIT joined_changed(false);
}

std::string NamedRoom::add_line(const std::string& sender, const std::string& message,
                                const std::string& timestamp) {
    RoomLine room = room_line(sender, message, timestamp, colors_);
    Q_EMIT line_added(room.line);
    // As in the public room: pictures only with show_chat_images on and a view that shows
    // them, and a few per message.
    if (state_.show_chat_images &&
        isSignalConnected(QMetaMethod::fromSignal(&NamedRoom::image_arrived)))
        images_.start_message_images(room.image_links);
    // Only returned, not written: keeping the log is up to the caller.
    return room_log_text(sender, message, timestamp);
}

}  // namespace zandrel::chat
