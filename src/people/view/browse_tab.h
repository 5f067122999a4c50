#pragma once
// One member's "Browse: {nickname}" tab: the folder tree at the left, the chosen folder's
// folders and files at the right over a filter box, the Download and Refresh buttons and a
// status line. It fetches the tree when made and on Refresh; a double-click or Download starts
// the ordinary download of a file or a whole folder, as a search result would. Ctrl+W inside
// it asks for it to close. UI thread.
#include <QString>
#include <QWidget>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "downloads/peer_addresses.h"
#include "people/browse_fetch.h"
#include "people/folder_files_model.h"
#include "people/folder_tree_model.h"
#include "shares/shared_item.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QTreeView;

namespace zandrel::people {

struct BrowseTabHooks {
    // Where the member's file server answers now; nothing when nobody said.
    std::function<std::optional<downloads::PeerAddresses>()> addresses;
    // The downloads' own commands for a search result of that kind.
    std::function<void(const SearchResult&)> download_file;
    std::function<void(const SearchResult&)> download_folder;
};

// "Browse: {nickname}" as the notebook shows it.
QString browse_tab_title(const std::string& nickname);
// "{nickname}'s address is not known".
std::string unknown_address_text(const std::string& nickname);
// "N folders, M files, SIZE" of a fetched tree ("1 folder" for one).
std::string tree_summary(const wire::ShareTree& tree);

class BrowseTab : public QWidget {
    Q_OBJECT
  public:
    BrowseTab(std::string nickname, downloads::PeerRoute* route, BrowseTabHooks hooks,
              BrowseTimeouts timeouts = {}, QWidget* parent = nullptr);

    const std::string& nickname() const { return nickname_; }
    // Fetches the whole tree again (the Refresh button).
    void refresh();
    // The Download button: the files list's current row, else the folder chosen in the tree.
    void download_selected();
    // A row of the files list.
    void download_shown_row(int row);

    QString status_text() const;
    FolderTreeModel& folders() { return folders_; }
    FolderFilesModel& shown_files() { return files_; }
    QTreeView* folder_view() const { return folder_view_; }
    QTreeView* files_view() const { return files_view_; }
    QLineEdit* filter_entry() const { return filter_entry_; }

  Q_SIGNALS:
    void close_requested();

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void create_widgets();
    void show_tree(std::shared_ptr<wire::ShareTree> tree);
    void show_failure(const QString& text);
    void folder_chosen(const QModelIndex& index);
    void fetch_folder(std::uint32_t folder);
    void download(const SharedItem& item);
    void set_status(const QString& text);

    std::string nickname_;
    downloads::PeerRoute* route_;
    BrowseTabHooks hooks_;
    BrowseTimeouts timeouts_;
    // The addresses the shown tree came from: its downloads go there.
    downloads::PeerAddresses fetched_from_;
    BrowseFetch fetch_;
    // Folders the peer left below the depth, fetched on their own.
    std::map<std::uint32_t, std::unique_ptr<BrowseFetch>> folder_fetches_;
    FolderTreeModel folders_;
    FolderFilesModel files_;
    QLabel* status_ = nullptr;
    QLineEdit* filter_entry_ = nullptr;
    QPushButton* download_button_ = nullptr;
    QPushButton* refresh_button_ = nullptr;
    QTreeView* folder_view_ = nullptr;
    QTreeView* files_view_ = nullptr;
};

}  // namespace zandrel::people
