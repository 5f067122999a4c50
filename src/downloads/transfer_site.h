#pragma once
// What a transfer stands on and reports to, lent by the engine that runs it. The transfer
// runs on its own thread; everything here may be used from any thread.
#include <functional>
#include <string>

#include "downloads/download_id.h"
#include "downloads/download_store.h"
#include "downloads/peer_addresses.h"
#include "downloads/session_rows.h"
#include "downloads/transfer_sockets.h"
#include "net/tcp_socket.h"

namespace zandrel::downloads {

// How one attempt of a transfer ended: for good (completed, failed, stopped), or cut short
// where the peer may have moved.
enum class Attempt { ended, cut_short };

struct TransferSite {
    DownloadStore& store;
    TransferSockets& sockets;
    SessionRows& rows;
    // Sets the Status text of the download's row, and of the view's.
    std::function<void(DownloadId, const std::string&)> show_status;
    // A connection to the download's peer, through the route when there is one.
    std::function<net::TcpSocket(const PeerAddresses&, DownloadId)> connect;
    // True when a transfer cut short or unanswered looks for its peer elsewhere, rather than
    // failing.
    std::function<bool(DownloadId)> looks_for_moved_peer;
    // The completion box, as "Completion notice" wants it; shown on the UI thread.
    std::function<void(const std::string&)> show_completion;
};

}  // namespace zandrel::downloads
