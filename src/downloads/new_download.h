#pragma once
// A download the user starts from a search result: where it goes (asked of the user), and what
// its queue entry, its row and its transfer say. A result whose name is no safe local name
// gets no chooser and nothing written: its queue entry and row in "error" say why. UI thread.
#include <functional>
#include <optional>

#include "base/client_paths.h"
#include "desktop/desktop.h"
#include "downloads/download_records.h"
#include "settings/client_state.h"
#include "shares/shared_item.h"

namespace zandrel::downloads {

inline constexpr int default_peer_port = 9000;

struct NewDownload {
    Json entry;
    DownloadRow row;
    // Its id is the queue entry's, once appended; none for a refused name.
    std::optional<TransferRequest> request;
};

// What the choice of a destination stands on; the folder chosen becomes the next one offered.
struct DestinationChoice {
    Desktop& desktop;
    const ClientPaths& paths;
    ClientState& state;
    const std::function<void()>& save_settings;
};

// Nothing when the result has no peer (the user is told) or the user cancels the chooser.
std::optional<NewDownload> new_file_download(const DestinationChoice& choice,
                                             const SearchResult& file_info);
std::optional<NewDownload> new_folder_download(const DestinationChoice& choice,
                                               const SearchResult& folder_info);

}  // namespace zandrel::downloads
