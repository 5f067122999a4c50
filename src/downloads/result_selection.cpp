/*
 * Decides whether the selected row can be downloaded as a file or as a folder. Both functions test
 * in the same order: nothing selected, no record for the row, record of the other kind. The first
 * test that fails shows its message and ends with an empty result, and otherwise the caller gets a
 * copy of the record. Neither starts a download.
 */
#include "downloads/result_selection.h"

#include "base/app_log.h"
#include "base/utf8.h"
#include "downloads/download_records.h"

namespace zandrel::downloads {
namespace {

Json record_json(const SearchResult& r) {
    return Json::object({{"path", r.path},
                         {"size", r.size},
                         {"relative_path", r.relative_path},
                         {"type", r.type},
                         {"host", r.host},
                         {"port", r.port},
                         {"nickname", r.nickname}});
}

}  // namespace

std::optional<SearchResult> selected_file(Desktop& desktop, const ResultSelection& selection) {
    if (!selection.selected) {
        desktop.show_warning("Download", "Please select a file to download");
        return std::nullopt;
    }
    log::info("Attempting to download file with item ID: {}", selection.item_id);
    // A row can be selected while its record is gone, so this is tested apart from the selection
    // and before the record is read. The logged keys show which identifiers did have one.
    if (!selection.record) {
        log::error("No file data found for item ID: {}", selection.item_id);
        log::error("Available data store keys: {}", selection.available_keys);
        desktop.show_error("Download", "Could not retrieve file information");
        return std::nullopt;
    }
    log::info("Found file data: {}", wire::dumps(record_json(*selection.record)));
    // Anything but exactly "folder" counts as a file, even an empty type. selected_folder tests
    // the reverse, so a record is accepted by one of the two and never by both.
    if (selection.record->type == "folder") {
        desktop.show_info("Info",
                          "This is a folder. Use 'Download Folder' instead or double-click "
                          "to download the folder.");
        return std::nullopt;
    }
    return selection.record;
}

std::optional<SearchResult> selected_folder(Desktop& desktop, const ResultSelection& selection) {
    if (!selection.selected) {
        desktop.show_warning("Download", "Please select a folder to download");
        return std::nullopt;
    }
    log::info("Attempting to download folder with item ID: {}", selection.item_id);
    if (!selection.record) {
        log::error("No folder data found for item ID: {}", selection.item_id);
        desktop.show_error("Download", "Could not retrieve folder information");
        return std::nullopt;
    }
    log::info("Found folder data: {}", wire::dumps(record_json(*selection.record)));
    if (selection.record->type != "folder") {
        desktop.show_info("Info", "This is a file. Use 'Download File' instead.");
        return std::nullopt;
    }
    return selection.record;
}

}  // namespace zandrel::downloads
