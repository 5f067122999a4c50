#pragma once
// What the Downloads view's commands do with the values of the selected row (File, Status,
// Peer, Time, Path) and the Tools menu's "Open Download Folder". UI thread. The view only finds
// the row and removes it; everything else happens here, through Desktop for anything the
// user sees.
#include <string>
#include <vector>

#include "base/client_paths.h"
#include "desktop/desktop.h"
#include "downloads/download_engine.h"
#include "downloads/download_store.h"
#include "settings/client_state.h"

namespace zandrel::downloads {

using RowValues = std::vector<std::string>;

class DownloadCommands {
  public:
    DownloadCommands(ClientState& state, const ClientPaths& paths, Desktop& desktop,
                     DownloadStore& store, DownloadEngine& engine);

    void on_download_double_click(const RowValues& row);
    // Removes the row's own queue entry and its history entry; the caller deletes the row.
    void remove_download_item(DownloadId id, const RowValues& row);
    void open_downloaded_file(const RowValues& row);
    void open_download_folder_item(const RowValues& row);
    // Runs the row's download again, resuming where it can; a refused Retry says why.
    void retry_download(DownloadId id, const RowValues& row);
    // Why the row cannot be retried, for the user; empty when it can.
    std::string retry_refusal(DownloadId id, const RowValues& row) const;
    void open_download_folder();

    // Pause, Resume and Cancel on a row, and which of them apply to it.
    struct TransferActions {
        bool pause = false;
        bool resume = false;
        bool cancel = false;
    };
    TransferActions transfer_actions(DownloadId id) const;
    void pause_download(DownloadId id);
    void resume_download(DownloadId id);
    // Asks first, saying whether what arrived is deleted.
    void cancel_download(DownloadId id, const RowValues& row);

  private:
    ClientState& state_;
    const ClientPaths& paths_;
    Desktop& desktop_;
    DownloadStore& store_;
    DownloadEngine& engine_;
};

}  // namespace zandrel::downloads
