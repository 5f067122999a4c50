#pragma once
// The Downloads view: the download rows (DownloadRowsModel) in a tree that sorts on a click on
// a heading, with the progress bar behind each Status cell, and the view's commands on its
// selected row: its pop-up menu, a double-click, and Delete. The menu's actions are found by
// the command they run (action()), never by their text.
#include <QWidget>
#include <array>

#include "downloads/download_commands.h"
#include "downloads/download_rows_model.h"
#include "rows/sort_key_proxy.h"

class QAction;
class QMenu;
class QTreeView;

namespace zandrel::downloads {

class DownloadsView : public QWidget {
    Q_OBJECT
  public:
    enum class Command { remove, open_file, open_folder, retry, pause, resume, cancel };
    static constexpr std::size_t command_count = 7;

    DownloadsView(DownloadEngine& engine, DownloadStore& store, DownloadCommands& commands,
                  QWidget* parent = nullptr);

    DownloadRowsModel& model() { return model_; }
    const DownloadRowsModel& model() const { return model_; }
    // The menu's action that runs this command.
    QAction* action(Command command) const;
    // The rows as the tree shows them, sorted or not: how many, a cell's text, selecting one.
    int row_count() const;
    QString text(int row, int column) const;
    void select_row(int row);
    void clear_selection();
    // Enables each action as it applies to the selected row: Retry with the reason it cannot
    // run as its tip, Pause, Resume and Cancel as the transfer allows. The menu calls it as it
    // opens.
    void update_actions();

  public Q_SLOTS:
    void update_download_history_display() { model_.refill(); }
    void add_download_row(zandrel::downloads::DownloadId id, const QByteArrayList& values) {
        model_.add_row(id, values);
    }
    void update_download_status(zandrel::downloads::DownloadId id, const QString& status) {
        model_.set_status(id, status);
    }

    void on_download_double_click();
    void remove_download_item();
    void open_downloaded_file();
    void open_download_folder_item();
    void retry_download();
    void pause_download();
    void resume_download();
    void cancel_download();

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void set_up_columns();
    void create_menu();
    // The row under the pointer becomes the only selection and the menu opens; nothing opens
    // over empty space.
    void show_menu(const QPoint& viewport_pos);
    // The model's row of the selected row, or -1.
    int selected_row() const;

    DownloadCommands& commands_;
    DownloadRowsModel model_;
    SortKeyProxy sorted_;
    QTreeView* tree_;
    QMenu* menu_;
    std::array<QAction*, command_count> actions_{};
};

}  // namespace zandrel::downloads
