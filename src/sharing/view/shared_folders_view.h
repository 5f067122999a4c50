#pragma once
// The Shared Folders pane: the Add Folder and Refresh buttons over the list of shared folders,
// whose lines live in a SharedFoldersModel, and the list's pop-up menu. It tells which line is
// selected; the scanner and the server connection run what its signals ask.
#include <QWidget>
#include <optional>

#include "settings/client_state.h"
#include "sharing/shared_folders_model.h"

class QListView;
class QMenu;

namespace zandrel::sharing {

class SharedFoldersView : public QWidget {
    Q_OBJECT
  public:
    explicit SharedFoldersView(ClientState& state, QWidget* parent = nullptr);

    // One line per shared folder in memory, in order.
    void update_shared_folders_list();
    // The first selected line, if any.
    std::optional<int> selected_index() const;
    const QAbstractItemModel& folders() const { return folders_; }

  Q_SIGNALS:
    void add_shared_folder();
    void update_server_shared_folders();
    void remove_shared_folder();
    void open_shared_folder();

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    QWidget* create_buttons();
    void create_context_menu();
    // The line nearest the pointer's height becomes the only selection: below the last line
    // that is the last one.
    void show_context_menu(const QPoint& viewport_pos);

    ClientState& state_;
    SharedFoldersModel folders_;
    QListView* list_ = nullptr;
    QMenu* context_menu_ = nullptr;
};

}  // namespace zandrel::sharing
