#pragma once
// The "Rooms" dialog: the hub's rooms with their member counts (sortable by either), a name
// entry with "Join" for a listed or a new room, and "Refresh". Asks for the list each time it
// opens.
#include <QDialog>
#include <vector>

#include "chat/rooms.h"

class QLineEdit;
class QPushButton;
class QTreeWidget;

namespace zandrel::chat {

class RoomsDialog : public QDialog {
    Q_OBJECT
  public:
    RoomsDialog(Rooms& rooms, QWidget* parent = nullptr);

    QTreeWidget* room_list() const { return list_; }
    QLineEdit* name_entry() const { return name_; }
    QPushButton* join_btn() const { return join_btn_; }
    QPushButton* refresh_btn() const { return refresh_btn_; }

    void show_rooms(const std::vector<ListedRoom>& rooms);
    // Joins the room the entry names.
    void join();

  private Q_SLOTS:
    void set_offered(bool offered);

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    Rooms& rooms_;
    QTreeWidget* list_;
    QLineEdit* name_;
    QPushButton* join_btn_;
    QPushButton* refresh_btn_;
};

}  // namespace zandrel::chat
