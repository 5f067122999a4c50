#pragma once
// The shared folders: adding, removing and opening them, and the background scanner that
// walks each newly added folder into an inventory and then announces the list again.
//
// Threads: every operation but the scanner loop runs on the UI thread. The scanner thread
// takes folders from the queue (filled only by the UI thread) one at a time; the inventories
// are guarded by one lock.
#include <QObject>
#include <QString>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "desktop/desktop.h"
#include "settings/client_state.h"
#include "sharing/scan_folder.h"
#include "sharing/server_link.h"

namespace zandrel::index {
class ShareIndexes;
}

namespace zandrel::sharing {

class ShareScanner : public QObject {
    Q_OBJECT
  public:
    // `indexes`, when given, are built and dropped on the scanner thread as folders come and go.
    ShareScanner(ClientState& state, Desktop& desktop, ServerLink server,
                 std::function<void()> save_settings, index::ShareIndexes* indexes = nullptr,
                 QObject* parent = nullptr);
    ~ShareScanner() override;

    // Starts the scanner thread (`folder_scanner_worker`).
    void start_folder_scanner();
    // Puts the stop marker on the queue; the scanner ends after the folders queued before it.
    void stop_folder_scanner();
    // Waits for the scanner thread to end (tests; the process itself never waits).
    void join();

    void add_shared_folder();
    // `selected`: the first selected line of the list, if any.
    void remove_shared_folder(std::optional<int> selected);
    void open_shared_folder(std::optional<int> selected);

    // The latest inventory of a folder scanned in this run.
    std::optional<FolderInventory> inventory(const std::string& folder_path) const;

  Q_SIGNALS:
    void status_changed(const QString& text);
    // The list changed: the Shared Folders list is refilled from ClientState.
    void shared_folders_changed();

  private:
    // The two commands' steps; a failure (the settings cannot be saved) ends the command there.
    void add_chosen_folder();
    void remove_folder_at(std::optional<int> selected);
    void folder_scanner_worker();
    void queue_for_scan(std::optional<std::string> entry);

    ClientState& state_;
    Desktop& desktop_;
    ServerLink server_;
    std::function<void()> save_settings_;
    index::ShareIndexes* indexes_;

    std::mutex queue_mutex_;
    std::condition_variable queue_wake_;
    std::deque<std::optional<std::string>> scan_queue_;  // nothing = the stop marker
    std::thread scanner_;

    mutable std::mutex cache_mutex_;
    std::map<std::string, FolderInventory> shared_files_cache_;
};

}  // namespace zandrel::sharing
