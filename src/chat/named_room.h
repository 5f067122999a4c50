#pragma once
// One named room of our hub as this client shows it: its lines (with the public room's
// links, pictures, colours and visible control characters), its members and whether the hub
// has the user in it. Rooms (chat/rooms.h) feeds it from the hub's pushes. UI thread only.
#include <QImage>
#include <QObject>
#include <set>
#include <string>
#include <vector>

#include "chat/chat_line.h"
#include "chat/chat_room.h"
#include "chat/image_fetcher.h"
#include "chat/user_colors.h"
#include "settings/client_state.h"

namespace zandrel::chat {

class NamedRoom : public QObject {
    Q_OBJECT
  public:
    NamedRoom(std::string name, const ClientState& state, QObject* parent = nullptr);

    // As the hub shows it (the name it was first created with), or as the user typed it
    // until the hub answers.
    const std::string& name() const { return name_; }
    // "#{name}" with its control characters made visible.
    std::string title() const;
    bool joined() const { return joined_; }
    // As the hub last listed them, in its order.
    const std::vector<std::string>& members() const { return members_; }

    // The hub has the user in the room, under this name, with these members and lines.
    void enter(std::string name, std::vector<std::string> members,
               const std::vector<HistoryMessage>& history);
    void set_members(std::vector<std::string> members);
    // The user is no longer in the room (left, refused, or the connection ended); nobody is
    // listed in it until the hub lets the user in again.
    void set_left();
    // Shows a line of the room; a sender of exactly "System" makes a system line. Returns
    // the log's text for it.
    std::string add_line(const std::string& sender, const std::string& message,
                         const std::string& timestamp);

    ImageFetcher& image_fetcher() { return images_; }

  Q_SIGNALS:
    void line_added(const zandrel::chat::ChatLine& line);
    // The whole view is replaced by these lines (the hub's history for a joined room).
    void history_loaded(const std::vector<zandrel::chat::ChatLine>& lines);
    void members_changed(const std::vector<std::string>& members);
    // The hub let the user in (true) or no longer has the user in the room (false).
    void joined_changed(bool joined);
    void title_changed(const QString& title);
    // A fetched picture, already scaled; shown at the end of the view.
    void image_arrived(const QImage& image);
    // The ignore list changed: lines of these senders already shown are hidden, the others
    // shown again.
    void hidden_senders_changed(const std::set<std::string>& senders);

  private:
    std::string name_;
    const ClientState& state_;
    bool joined_ = false;
    std::vector<std::string> members_;
    UserColors colors_;
    ImageFetcher images_;
};

}  // namespace zandrel::chat
