/*
 * Keeps the list of shared folders and scans newly added ones on a background thread. Adding a
 * folder updates the list in the client state, saves the settings and queues the path; the scanner
 * thread takes it from the queue, walks it with scan_folder, stores the inventory in a cache and
 * tells the server again. Removing a folder changes the list in the same way and drops its cached
 * inventory. The queue and the cache each have their own mutex, and neither is held while a folder
 * is being walked.
 */
#include "sharing/share_scanner.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <filesystem>

#include "base/app_log.h"
#include "base/operation_guard.h"
#include "index/share_indexes.h"

namespace zandrel::sharing {
namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }

}  // namespace

ShareScanner::ShareScanner(ClientState& state, Desktop& desktop, ServerLink server,
                           std::function<void()> save_settings, index::ShareIndexes* indexes,
                           QObject* parent)
    : QObject(parent),
      state_(state),
      desktop_(desktop),
      server_(std::move(server)),
      save_settings_(std::move(save_settings)),
      indexes_(indexes) {}

// The thread uses this object's members, so it has to end before they are destroyed. That means
// waiting for the folders still queued ahead of the stop marker.
ShareScanner::~ShareScanner() {
    stop_folder_scanner();
    join();
}

void ShareScanner::start_folder_scanner() {
    // A thread that has finished stays joinable until join() is called, so a restart needs join()
    // first.
    if (scanner_.joinable()) return;
    scanner_ = std::thread([this] { folder_scanner_worker(); });
}

void ShareScanner::stop_folder_scanner() { queue_for_scan(std::nullopt); }

void ShareScanner::join() {
    if (scanner_.joinable()) scanner_.join();
}

void ShareScanner::queue_for_scan(std::optional<std::string> entry) {
    std::lock_guard lock(queue_mutex_);
    scan_queue_.push_back(std::move(entry));
    queue_wake_.notify_one();
}

void ShareScanner::add_shared_folder() {
    if (auto failed = run_guarded("add_shared_folder", [this] { add_chosen_folder(); }))
        Q_EMIT status_changed(q(*failed));
}

// The list is edited as a copy and then replaced whole. Cancelling the dialog, an empty path or a
// folder already in the list changes nothing.
void ShareScanner::add_chosen_folder() {
    const auto chosen = desktop_.ask_directory("Select Folder to Share", "");
    if (!chosen || chosen->empty()) return;
    auto folders = *state_.shared_folders.snapshot();
    if (std::find(folders.begin(), folders.end(), *chosen) != folders.end()) return;
    folders.push_back(*chosen);
    state_.shared_folders.replace(std::move(folders));
    Q_EMIT shared_folders_changed();
    if (save_settings_) save_settings_();
    // Queued after the save, so a save that throws leaves the folder unscanned.
    queue_for_scan(*chosen);
    Q_EMIT status_changed(q(fmt::format("Queued for scanning: {}", folder_name(*chosen))));
    // The scanner announces the list once more when its scan is done.
    if (server_.connected_to_server()) server_.update_server_shared_folders();
}

void ShareScanner::remove_shared_folder(std::optional<int> selected) {
    if (auto failed = run_guarded("remove_shared_folder", [&] { remove_folder_at(selected); }))
        Q_EMIT status_changed(q(*failed));
}

void ShareScanner::remove_folder_at(std::optional<int> selected) {
    auto folders = *state_.shared_folders.snapshot();
    // The negative check comes before the cast, which would turn -1 into a huge index.
    if (!selected || *selected < 0 || static_cast<std::size_t>(*selected) >= folders.size()) return;
    const std::string removed = folders[static_cast<std::size_t>(*selected)];
    folders.erase(folders.begin() + *selected);
    state_.shared_folders.replace(std::move(folders));
    Q_EMIT shared_folders_changed();
    if (save_settings_) save_settings_();
    if (server_.connected_to_server()) server_.update_server_shared_folders();
    // Locked only now, so that saving and the server call run without holding up the scanner or
    // inventory().
    std::lock_guard lock(cache_mutex_);
    shared_files_cache_.erase(removed);
}

void ShareScanner::open_shared_folder(std::optional<int> selected) {
    const auto folders = state_.shared_folders.snapshot();
    if (!selected || *selected < 0 || static_cast<std::size_t>(*selected) >= folders->size())
        return;
    const std::string& folder = (*folders)[static_cast<std::size_t>(*selected)];
    std::error_code ec;
    if (!std::filesystem::exists(folder, ec)) return;
    std::string error;
    if (!desktop_.open_path(folder, &error))
        desktop_.show_error("Error", fmt::format("Could not open folder: {}", error));
}

std::optional<FolderInventory> ShareScanner::inventory(const std::string& folder_path) const {
    std::lock_guard lock(cache_mutex_);
    const auto it = shared_files_cache_.find(folder_path);
    if (it == shared_files_cache_.end()) return std::nullopt;
    // The copy is made while the lock is held, so the caller's inventory is unaffected by a later
    // scan.
    return it->second;
}

void ShareScanner::folder_scanner_worker() {
    for (;;) {
        std::optional<std::string> entry;
        bool queued;
        {
            std::unique_lock lock(queue_mutex_);
            // The result is false when a second passes with the queue still empty; that idle turn
            // is used to bring the indexes in line with the list.
            queued = queue_wake_.wait_for(lock, std::chrono::seconds(1),
                                          [&] { return !scan_queue_.empty(); });
            if (queued) {
                entry = std::move(scan_queue_.front());
                scan_queue_.pop_front();
            }
        }
        if (!queued) {
            // Folders from the settings, added or removed ones: their indexes follow the list.
            if (indexes_) indexes_->sync(*state_.shared_folders.snapshot());
            continue;
        }
        // An entry without a path is the stop marker.
        if (!entry) return;
        const std::string& folder = *entry;
        // A folder whose scan throws is reported and the loop goes on to the next one.
        try {
            const std::string name = folder_name(folder);
            // Emitted from the scanner thread; with Qt's default connection type, a receiver
            // living in the UI thread gets it through its event loop.
            Q_EMIT status_changed(q(fmt::format("Scanning: {}...", name)));
            log::info("Scanning folder: {}", folder);
            FolderInventory items = scan_folder(folder);
            // Counted here because items is moved into the cache below.
            const std::size_t n = items.size();
            {
                std::lock_guard lock(cache_mutex_);
                shared_files_cache_[folder] = std::move(items);
            }
            // The server functions are called from this thread as well as from the UI commands.
            if (server_.connected_to_server()) server_.update_server_shared_folders();
            Q_EMIT status_changed(q(fmt::format("Finished scanning: {}", name)));
            log::info("Finished scanning {}, found {} items", folder, n);
            if (indexes_) indexes_->sync(*state_.shared_folders.snapshot());
        } catch (const std::exception& e) {
            log::error("Error in folder scanner: {}", e.what());
            Q_EMIT status_changed(q(fmt::format("Scan error: {}", e.what())));
        }
    }
}

}  // namespace zandrel::sharing
