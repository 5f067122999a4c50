#pragma once
// The notebook's "#{room}" tabs, one per open room, each with its close button; closing one
// (the button or Ctrl+W) leaves the room. Also opens the "Rooms" dialog.
#include <QObject>
#include <QPointer>
#include <map>

#include "chat/rooms.h"
#include "chat/view/room_tab.h"
#include "chat/view/rooms_dialog.h"

class QTabWidget;

namespace zandrel::chat {

class RoomTabs : public QObject {
    Q_OBJECT
  public:
    RoomTabs(QTabWidget& notebook, Rooms& rooms, Desktop& desktop, QObject* parent = nullptr);
    ~RoomTabs() override;

    // The tab of the open room of that name (any case), or null.
    RoomTab* tab(const std::string& room) const;
    // Opens the "Rooms" dialog, or brings it up.
    void show_room_list(QWidget* parent);
    RoomsDialog* room_list() const { return dialog_; }
    // The user menu in every room tab, open or opened later.
    void set_user_actions(const people::UserActions& actions);

  Q_SIGNALS:
    // A line is shown in the tab holding page.
    void message_shown(QWidget* page);
    // A member of a room was double-clicked.
    void start_private_chat(const std::string& nickname);

  private:
    void add_tab(NamedRoom* room);
    void remove_tab(NamedRoom* room);

    QTabWidget& notebook_;
    Rooms& rooms_;
    Desktop& desktop_;
    std::map<NamedRoom*, RoomTab*> tabs_;
    QPointer<RoomsDialog> dialog_;
    people::UserActions user_actions_;
};

}  // namespace zandrel::chat
