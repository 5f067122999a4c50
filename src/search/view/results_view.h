#pragma once
// The results view: fills the results tree with the rows the search decides, filters them at
// every key release, and runs the actions on a row (Clear, Copy Path, Properties, the
// double-click). The Searching popup shows while an exchange runs.
#include <QDialog>
#include <QObject>
#include <QPointer>
#include <QString>
#include <optional>
#include <set>
#include <string>

#include "desktop/desktop.h"
#include "shares/shared_item.h"
#include "search/search_exchange.h"

class QLineEdit;
class QTreeWidget;
class QTreeWidgetItem;
class QWidget;

namespace zandrel::search {

class ResultsView : public QObject {
    Q_OBJECT
  public:
    // The tree has the icon in its tree column and the columns name, type, size, peer, path.
    ResultsView(QTreeWidget* results_tree, QLineEdit* filter_entry, SearchExchange& exchange,
                Desktop& desktop, QObject* parent = nullptr);

    void add_search_result_item(RowId row_id, const SearchRow& row);
    void filter_search_results();
    void clear_search_results();
    void copy_path();
    void show_properties();
    void on_double_click();
    void show_search_popup();
    void hide_search_popup();
    // Rows from these peers are dimmed, with a tooltip saying that the server could not
    // reach them; the list comes with every user list.
    void set_unreachable_peers(const std::set<std::string>& peer_ids);

    // The first selected row in tree order, and its record when it has one.
    QTreeWidgetItem* first_selected_row() const;
    std::optional<SearchResult> selected_record() const;

    QDialog* search_popup() const { return search_popup_; }

  Q_SIGNALS:
    void status_changed(const QString& text);
    // A double-click on a row: its Type column decides between the downloads' two commands
    // on the selected row.
    void download_selected_file_requested();
    void download_selected_folder_requested();

  private:
    const SearchResult* record_of(const QTreeWidgetItem* row) const;
    void mark_reachability(QTreeWidgetItem& item) const;

    QTreeWidget* tree_;
    QLineEdit* filter_entry_;
    SearchExchange& exchange_;
    Desktop& desktop_;
    QPointer<QDialog> search_popup_;
    std::set<std::string> unreachable_;
};

}  // namespace zandrel::search
