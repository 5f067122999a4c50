#pragma once
// How a transfer reaches its peer: directly, as always, or, when the hub marks the sharer as
// one nobody can reach and this client is reachable, through a reverse connection that the
// sharer opens on request. When neither side can accept connections the transfer is told so
// in one line instead of a socket error.
//
// Threads: the user list and the hub's word arrive on the UI thread; open() runs on the
// transfers' threads.
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "downloads/download_id.h"
#include "downloads/peer_addresses.h"
#include "downloads/reverse_connections.h"
#include "downloads/transfer_sockets.h"
#include "net/tcp_socket.h"
#include "wire/message.h"

namespace zandrel::downloads {

struct PeerRouteHooks {
    // Whether the hub found that others can reach this client; nothing until it says.
    std::function<std::optional<bool>()> self_reachable;
    // The port this client's file server listens on.
    std::function<int()> own_port;
    // Sends one message on the server connection; throws when there is none.
    std::function<void(const wire::Json&)> send_to_hub;
};

struct TransferPeer {
    PeerAddresses addresses;
    std::string nickname;  // as the download's queue entry recorded it
    DownloadId id;
};

class PeerRoute {
  public:
    static constexpr std::chrono::milliseconds default_reverse_wait{30'000};
    // When neither side can accept connections, only a peer on the same network may still
    // answer, and such a one answers at once: the direct try gives up after this.
    static constexpr double default_nearby_wait_s = 5.0;

    PeerRoute(ReverseConnections& reverse, PeerRouteHooks hooks);

    // The connection to the peer; `status` gets the row's text while a reverse connection is
    // waited for. Throws PeerUnreachable when the peer does not connect or answer, ReplyError
    // when neither side can accept connections, std::runtime_error when the hub refuses.
    net::TcpSocket open(const TransferPeer& peer, TransferSockets& sockets,
                        const std::function<void(const std::string&)>& status);

    // The hub's user list: the members it marks unreachable, and who is who.
    void set_unreachable_peers(std::set<std::string> peer_ids);
    void set_peer_ids(std::map<std::string, std::string> peer_id_by_nickname);
    // Whether the nickname's member is one nobody can reach, as the last list says.
    bool unreachable(const std::string& nickname) const;
    // How long a transfer waits for the sharer to connect.
    void set_reverse_wait(std::chrono::milliseconds wait) { reverse_wait_ = wait; }
    void set_nearby_wait(double seconds) { nearby_wait_s_ = seconds; }

  private:
    std::optional<std::string> unreachable_peer_id(const std::string& nickname) const;
    net::TcpSocket open_reverse(const TransferPeer& peer, const std::string& peer_id,
                                TransferSockets& sockets);
    // One request through the hub and the wait for its connection.
    ReverseConnections::Outcome ask_once(const TransferPeer& peer, const std::string& peer_id,
                                         TransferSockets& sockets);
    // Waits unless the download is stopped first; false when it was.
    bool pause_unless_stopped(std::chrono::seconds pause, const TransferPeer& peer,
                              TransferSockets& sockets);

    ReverseConnections& reverse_;
    PeerRouteHooks hooks_;
    std::atomic<std::chrono::milliseconds> reverse_wait_{default_reverse_wait};
    std::atomic<double> nearby_wait_s_{default_nearby_wait_s};
    mutable std::mutex mutex_;
    std::set<std::string> unreachable_;
    std::map<std::string, std::string> peer_ids_;
};

}  // namespace zandrel::downloads
