#pragma once
// The Downloads view: fills the downloads tree (File, Status, Peer, Time, Path, and ours:
// Size, Speed, Time left, Done) with the rows of started downloads and of the history,
// follows the transfers' status texts with a progress bar behind them, and runs the view's
// commands on its selected row. The main window binds the double-click and the pop-up menu
// to the slots below.
#include <QByteArrayList>
#include <QObject>
#include <map>

#include "base/transfer_rate.h"
#include "downloads/download_commands.h"
#include "downloads/download_engine.h"
#include "downloads/download_store.h"

class QAction;
class QTimer;
class QTreeWidget;
class QTreeWidgetItem;

namespace zandrel::downloads {

class DownloadsView : public QObject {
    Q_OBJECT
  public:
    // The transfers' status texts reach the rows at most this often: a fast transfer passes
    // hundreds of percentages a second, and each repaint lays out every text anew.
    static constexpr int status_interval_ms = 50;

    DownloadsView(QTreeWidget* tree, DownloadEngine& engine, DownloadStore& store,
                  DownloadCommands& commands, QObject* parent = nullptr);
    ~DownloadsView() override;

    QTreeWidget* tree() const { return tree_; }

  public Q_SLOTS:
    // Replaces every row with this session's downloads and the history's rows, newest at
    // the top (shown_download_rows).
    void update_download_history_display();
    // A new download's row, at the top: File, Status, Peer, Time, Path, as their bytes.
    void add_download_row(zandrel::downloads::DownloadId id, const QByteArrayList& values);
    // The row of this download takes the status; other rows showing its name do not.
    void update_download_status(zandrel::downloads::DownloadId id, const QString& status);
    // Enables Retry for the selected row, or disables it with the reason as its tip.
    void update_retry_action(QAction* retry);
    // Enables Pause, Resume and Cancel as they apply to the selected row.
    void update_transfer_actions(QAction* pause, QAction* resume, QAction* cancel);
    void pause_download();
    void resume_download();
    void cancel_download();

    void on_download_double_click();
    void remove_download_item();
    void open_downloaded_file();
    void open_download_folder_item();
    void retry_download();

  private:
    QTreeWidgetItem* selected_row() const;
    static RowValues values_of(const QTreeWidgetItem* row);
    static DownloadId id_of(const QTreeWidgetItem* row);
    QTreeWidgetItem* make_row(DownloadId id, const QByteArrayList& values,
                              std::optional<std::uint64_t> size = std::nullopt);
    QTreeWidgetItem* row_of(DownloadId id) const;
    // The bar and our four columns of a row, from its status text and its transfer's progress.
    void show_transfer(QTreeWidgetItem& row);
    // Samples the speed of every running transfer; the timer calls it once a second.
    void sample_speeds();
    // A transfer's newest text, shown with the others that arrive meanwhile.
    void take_status(DownloadId id, const QString& status);
    void show_arrived_statuses();

    QTreeWidget* tree_;
    DownloadEngine& engine_;
    DownloadStore& store_;
    DownloadCommands& commands_;
    QTimer* speed_timer_;
    QTimer* status_timer_;
    std::map<DownloadId, QString> arrived_;  // newest text per download, not shown yet
    std::map<DownloadId, TransferRate> rates_;
};

}  // namespace zandrel::downloads
