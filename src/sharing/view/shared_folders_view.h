#pragma once
// Fills the Shared Folders list box from the shared folders in memory and tells which line
// is selected; the window owns the list box and its pop-up menu.
#include <QObject>
#include <optional>

#include "settings/client_state.h"

class QListWidget;

namespace zandrel::sharing {

class SharedFoldersView : public QObject {
    Q_OBJECT
  public:
    SharedFoldersView(ClientState& state, QListWidget* list, QObject* parent = nullptr);

    // Empties the list box and adds one line per shared folder, in order.
    void update_shared_folders_list();
    // The first selected line, if any.
    std::optional<int> selected_index() const;

  private:
    ClientState& state_;
    QListWidget* list_;
};

}  // namespace zandrel::sharing
