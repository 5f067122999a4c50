#pragma once
// The Search Results pane: the Filter entry with its Clear button over the results, whose rows
// live in a ResultRowsModel. It filters them at every key release of the entry, and runs the
// actions on a row (Clear, Copy Path, Properties, the double-click, the pop-up menu). The
// Searching popup shows while an exchange runs.
#include <QDialog>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "desktop/desktop.h"
#include "people/user_actions.h"
#include "search/result_rows_model.h"
#include "search/search_exchange.h"
#include "shares/shared_item.h"

class QAction;
class QLineEdit;
class QMenu;
class QTreeView;

namespace zandrel::search {

class ResultsView : public QWidget {
    Q_OBJECT
  public:
    ResultsView(SearchExchange& exchange, Desktop& desktop, QWidget* parent = nullptr);

    void add_search_result_item(RowId row_id, const SearchRow& row);
    void filter_search_results();
    void clear_search_results();
    void copy_path();
    void show_properties();
    void on_double_click();
    void show_search_popup();
    void hide_search_popup();
    void set_unreachable_peers(const std::set<std::string>& peer_ids);
    // Hides the rows of these nicknames at once, and shows them again once left out.
    void set_ignored_users(const std::set<std::string>& nicknames);
    // The pop-up menu's submenu of the result's sharer offers these.
    void set_user_actions(const people::UserActions& actions) { user_actions_ = actions; }

    // The first selected row in the order shown, and its record when it has one.
    std::optional<RowId> first_selected_row() const;
    std::optional<SearchResult> selected_record() const;
    // Every row's identifier, in the order the search inserted them.
    std::vector<RowId> row_ids() const;
    // The rows as shown: sorted as the user chose, without those the filter left out nor
    // those of ignored users.
    const QAbstractItemModel& shown_rows() const { return order_; }

    QDialog* search_popup() const { return search_popup_; }

  Q_SIGNALS:
    void status_changed(const QString& text);
    // A double-click on a row, or the pop-up menu's entries: the row's Type column decides
    // between the downloads' two commands on the selected row.
    void download_selected_file_requested();
    void download_selected_folder_requested();
    // The pop-up menu's Browse files: the selected row's member.
    void browse_selected_requested();

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    QWidget* create_filter_row();
    void create_tree();
    void create_context_menu();
    void keep_minimum_column_widths();
    // The row under the pointer becomes the only selection; nothing opens over empty space.
    void show_context_menu(const QPoint& viewport_pos);
    // The sharer's submenu for the selected row, titled with the nickname; hidden for none.
    void fill_user_menu();
    std::vector<int> selected_shown_rows() const;
    const SearchResult* record_of_shown_row(int row) const;

    SearchExchange& exchange_;
    Desktop& desktop_;
    ResultRowsModel rows_;
    ResultRowsOrder order_{rows_};
    QLineEdit* filter_entry_ = nullptr;
    QTreeView* tree_ = nullptr;
    QMenu* context_menu_ = nullptr;
    QMenu* user_menu_ = nullptr;
    people::UserActions user_actions_;
    QPointer<QDialog> search_popup_;
};

}  // namespace zandrel::search
