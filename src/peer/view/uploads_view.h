#pragma once
// The Uploads tab: one row per file or folder this client is sending or recently sent, newest
// on top (Peer, File, Progress, Speed, Status), and a button that clears the finished rows.
// The Peer column names the user whose address the server's user list gives, else the address.
#include <QWidget>
#include <map>
#include <string>

#include "peer/upload_list.h"

class QPushButton;
class QTimer;
class QTreeWidget;
class QTreeWidgetItem;

namespace zandrel::peer {

class UploadsView : public QWidget {
    Q_OBJECT
  public:
    enum Column { peer_column = 0, file_column, progress_column, speed_column, status_column };
    // The list's changes reach the rows at most this often, so a fast upload does not repaint
    // the tree at every piece it sends.
    static constexpr int refresh_interval_ms = 50;

    explicit UploadsView(UploadList& uploads, QWidget* parent = nullptr);

    QTreeWidget* tree() const { return tree_; }
    QPushButton* clear_btn() const { return clear_btn_; }

    // Nicknames by host address, from the latest user list.
    void set_user_addresses(std::map<std::string, std::string> nickname_by_address);

  public Q_SLOTS:
    void refresh();

  private:
    QString peer_text(const std::string& host) const;

    UploadList& uploads_;
    QTreeWidget* tree_;
    QPushButton* clear_btn_;
    QTimer* speed_timer_;
    QTimer* refresh_timer_;
    std::map<std::string, std::string> nickname_by_address_;
};

}  // namespace zandrel::peer
