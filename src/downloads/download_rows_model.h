#pragma once
// The Downloads view's rows as a table model: this session's downloads and the history's rows
// (shown_download_rows), newest at the top, in the columns File, Status, Peer, Time, Path and
// ours after them: Size, Speed, Time left, Done. The rows follow the transfers' status texts
// (at most every status_interval_ms) with the share done under item_roles::progress, sample
// the running transfers' speeds once a second, and refill when the history changes.
#include <QAbstractTableModel>
#include <QByteArrayList>
#include <QStringList>
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "base/transfer_rate.h"
#include "downloads/download_commands.h"
#include "downloads/download_engine.h"
#include "downloads/download_store.h"

class QTimer;

namespace zandrel::downloads {

class DownloadRowsModel : public QAbstractTableModel {
    Q_OBJECT
  public:
    enum Column {
        file_column = 0,
        status_column,
        peer_column,
        time_column,
        path_column,
        // Ours, after the five that every row's record holds.
        size_column,
        speed_column,
        time_left_column,
        done_column
    };
    static constexpr int record_column_count = path_column + 1;
    static constexpr int column_count = done_column + 1;
    // The transfers' status texts reach the rows at most this often: a fast transfer passes
    // hundreds of percentages a second, and each repaint lays out every text anew.
    static constexpr int status_interval_ms = 50;

    DownloadRowsModel(DownloadEngine& engine, DownloadStore& store, QObject* parent = nullptr);
    ~DownloadRowsModel() override;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

    // The download a row shows; none for a history row whose queue entry is gone.
    DownloadId id_at(int row) const;
    // A row's five record values as the commands take them: File and Path as their bytes.
    RowValues values_at(int row) const;
    bool removeRows(int row, int count, const QModelIndex& parent = {}) override;

  public Q_SLOTS:
    // Replaces every row with this session's downloads and the history's rows.
    void refill();
    // A new download's row, at the top: File, Status, Peer, Time, Path, as their bytes.
    void add_row(zandrel::downloads::DownloadId id, const QByteArrayList& values);
    // The row of this download takes the status at once; other rows showing its name do not.
    void set_status(zandrel::downloads::DownloadId id, const QString& status);

  private:
    struct Row {
        DownloadId id;
        QByteArrayList values;  // the record's five values as bytes
        QStringList texts;      // what each column shows
        std::optional<double> fraction;
        std::optional<std::uint64_t> size;
        bool operator==(const Row&) const = default;
    };
    Row make_row(DownloadId id, const QByteArrayList& values, std::optional<std::uint64_t> size);
    int row_of(DownloadId id) const;
    // The bar and our four columns of a row, from its status text and its transfer's progress.
    void show_transfer(Row& row) const;
    void update_row(int index, Row row);
    // Samples the speed of every running transfer; the timer calls it once a second.
    void sample_speeds();
    // A transfer's newest text, shown with the others that arrive meanwhile.
    void take_status(DownloadId id, const QString& status);
    void show_arrived_statuses();

    DownloadEngine& engine_;
    DownloadStore& store_;
    QTimer* speed_timer_;
    QTimer* status_timer_;
    std::vector<Row> rows_;
    std::map<DownloadId, QString> arrived_;  // newest text per download, not shown yet
    std::map<DownloadId, TransferRate> rates_;
};

}  // namespace zandrel::downloads
