#pragma once
// What the Downloads view's commands do with the values of the selected row (File, Status,
// Peer, Time, Path) and the Tools menu's "Open Download Folder". UI thread. The view only finds
// the row and removes it; everything else happens here, through Desktop for anything the
// user sees.
#include <string>
#include <vector>

#include "core/client_paths.h"
#include "core/client_state.h"
#include "core/desktop.h"
#include "downloads/download_engine.h"
#include "downloads/download_store.h"

namespace zandrel::downloads {

using RowValues = std::vector<std::string>;

class DownloadCommands {
  public:
    DownloadCommands(ClientState& state, const ClientPaths& paths, Desktop& desktop,
                     DownloadStore& store, DownloadEngine& engine);

    void on_download_double_click(const RowValues& row);
    // Removes the row's queue and history entries; the caller deletes the row itself.
    void remove_download_item(const RowValues& row);
    void open_downloaded_file(const RowValues& row);
    void open_download_folder_item(const RowValues& row);
    void retry_download(const RowValues& row);
    // Starts a queue entry's transfer again; false (logged) when the entry lacks a member.
    bool restart_entry(const Json& entry);
    void open_download_folder();

  private:
    ClientState& state_;
    const ClientPaths& paths_;
    Desktop& desktop_;
    DownloadStore& store_;
    DownloadEngine& engine_;
};

}  // namespace zandrel::downloads
