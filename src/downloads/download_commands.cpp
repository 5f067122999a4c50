#include "downloads/download_commands.h"

#include <fmt/format.h>

#include <QString>
#include <filesystem>

#include "base/app_log.h"

namespace zandrel::downloads {
namespace {

// The order of the cells in RowValues. path_column is 4, which is why the commands that read the
// path first demand five cells.
enum Column { file_column, status_column, peer_column, time_column, path_column };

// An empty path and a failed check both count as not there; the error_code overload keeps a file
// system error from being thrown.
bool exists(const std::string& path) {
    std::error_code ec;
    return !path.empty() && std::filesystem::exists(path, ec);
}

}  // namespace

DownloadCommands::DownloadCommands(ClientState& state, const ClientPaths& paths, Desktop& desktop,
                                   DownloadStore& store, DownloadEngine& engine)
    : state_(state), paths_(paths), desktop_(desktop), store_(store), engine_(engine) {}

void DownloadCommands::on_download_double_click(const RowValues& row) {
    if (row.size() < 5) return;
    // Compared in lower case, so "Completed" and "completed" both pass.
    if (QString::fromStdString(row[status_column]).toLower() != QStringLiteral("completed")) {
        desktop_.show_warning("Cannot Open", "Can only open completed downloads.");
        return;
    }
    const std::string& path = row[path_column];
    if (!exists(path)) {
        desktop_.show_error("File Not Found", "The downloaded file no longer exists:\n" + path);
        return;
    }
    std::string error;
    if (desktop_.open_path(path, &error)) {
        log::info("Opened downloaded file: {}", path);
    } else {
        log::error("Error opening file {}: {}", path, error);
        desktop_.show_error("Error", "Could not open file:\n" + error);
    }
}

void DownloadCommands::remove_download_item(DownloadId id, const RowValues& row) {
    if (row.empty()) return;
    const std::string& name = row[file_column];
    // A row too short to have a path can still be removed; the store is then given an empty path
    // with the name.
    const std::string path = row.size() >= 5 ? row[path_column] : std::string();
    // The two lists are changed one after the other, never under both locks.
    if (id) store_.remove_queue_entry(id);
    store_.remove_history_entries(name, path);
}

void DownloadCommands::open_downloaded_file(const RowValues& row) {
    if (row.size() < 5) return;
    const std::string& path = row[path_column];
    if (!exists(path)) {
        desktop_.show_warning("Warning", "File does not exist");
        return;
    }
    std::string error;
    if (!desktop_.open_path(path, &error))
        desktop_.show_error("Error", "Could not open file: " + error);
}

void DownloadCommands::open_download_folder_item(const RowValues& row) {
    if (row.size() < 5) return;
    // The folder comes from the path alone, so this works after the file itself is gone. A bare
    // "a.txt" has an empty parent, which exists() turns down.
    const std::string folder = std::filesystem::path(row[path_column]).parent_path().string();
    if (!exists(folder)) {
        desktop_.show_warning("Warning", "Folder does not exist");
        return;
    }
    std::string error;
    if (!desktop_.open_path(folder, &error))
        desktop_.show_error("Error", "Could not open folder: " + error);
}

std::string DownloadCommands::retry_refusal(DownloadId id, const RowValues& row) const {
    if (row.size() < 5) return "This row shows no download.";
    const std::string& status = row[status_column];
    if (QString::fromStdString(status).toLower() == QStringLiteral("completed"))
        return "This download completed; there is nothing to retry.";
    // The engine ends a failed row with "Error: ..." or "Incomplete", and records "Failed" in the
    // history; these are the texts a retry accepts.
    if (!status.starts_with("Error") && status != "Incomplete" && status != "Failed")
        return "This download has not ended yet.";
    if (!id || !store_.queue_entry(id)) return "This download is no longer in the download queue.";
    if (engine_.is_running(id)) return "This download is running already.";
    std::string missing;
    if (!transfer_request_of(store_.queue_entry(id)->entry, &missing))
        return fmt::format("This download's queue entry has no usable {}.", missing);
    return {};
}

void DownloadCommands::retry_download(DownloadId id, const RowValues& row) {
    if (row.size() < 5) return;
    std::string refusal = retry_refusal(id, row);
    // retry_refusal gives a whole sentence, while the engine gives only its ending: "is running
    // already" becomes "This download is running already."
    if (refusal.empty() && !engine_.run_download(id, "Retrying...", &refusal))
        refusal = fmt::format("This download {}.", refusal);
    if (refusal.empty()) return;
    log::info("Retry refused for {}: {}", row[file_column], refusal);
    desktop_.show_info("Retry Download", refusal);
}

DownloadCommands::TransferActions DownloadCommands::transfer_actions(DownloadId id) const {
    // Without an id or a queue entry nothing applies, and the default result has all three flags
    // false.
    const auto queued = id ? store_.queue_entry(id) : std::nullopt;
    if (!queued) return {};
    const bool running = engine_.is_running(id);
    // The queue entry is asked, not the row's text. It can still say "paused" while a resumed
    // transfer waits for a slot, so running is tested first; otherwise Pause and Resume would both
    // apply.
    const bool paused = !running && text_member(queued->entry, "status") == "paused";
    return {running, paused, running || paused};
}

void DownloadCommands::pause_download(DownloadId id) {
    if (transfer_actions(id).pause) engine_.pause_download(id);
}

void DownloadCommands::resume_download(DownloadId id) {
    if (!transfer_actions(id).resume) return;
    std::string refusal;
    if (!engine_.run_download(id, "Resuming...", &refusal))
        desktop_.show_info("Resume", fmt::format("This download {}.", refusal));
}

void DownloadCommands::cancel_download(DownloadId id, const RowValues& row) {
    if (!transfer_actions(id).cancel || row.size() < 5) return;
    // The wording follows what apply_stop will do: a folder whose file list is unknown in this
    // session keeps its files.
    const std::string question =
        fmt::format("Cancel the download of {}? {}", row[file_column],
                    engine_.cancel_deletes_what_arrived(id) ? "What arrived of it is deleted."
                                                            : "What arrived of it stays on disk.");
    if (desktop_.ask_yes_no("Cancel Download", question)) engine_.cancel_download(id);
}

void DownloadCommands::open_download_folder() {
    const std::string folder = paths_.resolve(state_.download_directory);
    if (!exists(folder)) {
        desktop_.show_warning("Warning", "Download folder does not exist");
        return;
    }
    std::string error;
    if (!desktop_.open_path(folder, &error))
        desktop_.show_error("Error", "Could not open folder: " + error);
}

}  // namespace zandrel::downloads
