#pragma once
// The Uploads tab's rows as a table model: one row per file or folder this client is sending
// or recently sent, newest on top (Peer, File, Progress, Speed, Status). The Peer column names
// the user whose address the server's user list gives, else the address. The rows follow the
// upload list at most every refresh_interval_ms, and the speeds are sampled once a second so
// that a stalled upload's speed falls.
#include <QAbstractTableModel>
#include <map>
#include <string>
#include <vector>

#include "peer/upload_list.h"

class QTimer;

namespace zandrel::peer {

class UploadRowsModel : public QAbstractTableModel {
    Q_OBJECT
  public:
    enum Column { peer_column = 0, file_column, progress_column, speed_column, status_column };
    static constexpr int column_count = status_column + 1;
    // The list's changes reach the rows at most this often, so a fast upload does not repaint
    // the view at every piece it sends.
    static constexpr int refresh_interval_ms = 50;

    explicit UploadRowsModel(UploadList& uploads, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

    // Nicknames by host address, from the latest user list.
    void set_user_addresses(std::map<std::string, std::string> nickname_by_address);
    // Drops the finished rows, at once.
    void clear_finished();

  public Q_SLOTS:
    // Takes the list's rows now.
    void refresh();

  private:
    QString text_of(const UploadRow& row, int column) const;
    // Removes the rows the list dropped, then inserts the ones it gained, keeping every other
    // row (and so the selection) in place.
    void follow_ids(const std::vector<UploadRow>& rows);

    UploadList& uploads_;
    QTimer* speed_timer_;
    QTimer* refresh_timer_;
    std::vector<UploadRow> rows_;  // as shown, newest first
    std::map<std::string, std::string> nickname_by_address_;
};

}  // namespace zandrel::peer
