#pragma once
// The Download File and Download Folder commands on the results view's selection: the record
// they download, when the selection has one of their kind; otherwise the user is told why not.
// UI thread.
#include <optional>
#include <string>

#include "desktop/desktop.h"
#include "shares/shared_item.h"

namespace zandrel::downloads {

// The results view's selection as the Download File and Download Folder commands see it.
struct ResultSelection {
    bool selected = false;
    std::string item_id;                 // the first selected row's identifier
    std::optional<SearchResult> record;  // its record, when the view still has one
    std::string available_keys;          // the identifiers that have records, for the log
};

std::optional<SearchResult> selected_file(Desktop& desktop, const ResultSelection& selection);
std::optional<SearchResult> selected_folder(Desktop& desktop, const ResultSelection& selection);

}  // namespace zandrel::downloads
