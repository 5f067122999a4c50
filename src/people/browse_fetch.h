#pragma once
// Fetching a member's shared folders: the connection opened as a download opens it (a reverse
// one for a member nobody can reach), the "browse" request, its length-prefixed header and its
// bounded body, decoded into a tree. The exchange runs on a worker thread; its outcome reaches
// the UI thread through ui_dispatch, or nowhere once the fetch is gone.
#include <QObject>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "downloads/peer_addresses.h"
#include "net/tcp_socket.h"
#include "wire/share_tree.h"

namespace zandrel::downloads {
class PeerRoute;
class TransferSockets;
}  // namespace zandrel::downloads

namespace zandrel::people {

// A body announced larger than this is refused before any of it is read.
inline constexpr std::uint64_t max_browse_body_bytes = 256ull * 1024 * 1024;
// A bare reply or a header longer than this is no reply of a peer that browses.
inline constexpr std::size_t max_browse_header_bytes = 64 * 1024;

struct BrowseTarget {
    std::string nickname;
    downloads::PeerAddresses addresses;
    // A folder on the peer (absolute) and how many levels below it; none: everything.
    std::optional<std::string> path;
    std::optional<int> depth;
};

struct BrowseTimeouts {
    double connect_s = 60.0;  // each connection attempt, as a download's
    double receive_s = 60.0;  // each wait for bytes of the reply
    double reply_s = 600.0;   // the whole reply, header and body
};

// Why a fetch gave no tree, in the words the tab shows.
class BrowseFailed : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// "{nickname}'s client does not offer browsing".
std::string no_browsing_text(const std::string& nickname);

// The "browse" request for the target.
std::string browse_request(const BrowseTarget& target);

// Reads the reply to a browse request on a connection that carries it: the tree, or
// BrowseFailed with the text to show.
wire::ShareTree read_browse_reply(net::TcpSocket& socket, const std::string& nickname,
                                  const BrowseTimeouts& timeouts);

// Connects (through the route when there is one, else directly), asks and reads. Throws
// BrowseFailed. `status` gets the texts a reverse connection's wait shows; `sockets` stops
// the exchange from another thread.
wire::ShareTree fetch_share_tree(const BrowseTarget& target, downloads::PeerRoute* route,
                                 downloads::TransferSockets& sockets,
                                 const BrowseTimeouts& timeouts,
                                 const std::function<void(const std::string&)>& status);

// One fetch at a time on a worker thread; a new start() stops the one before and drops its
// outcome. Going away stops the fetch and joins its workers. UI thread only.
class BrowseFetch : public QObject {
    Q_OBJECT
  public:
    explicit BrowseFetch(downloads::PeerRoute* route, QObject* parent = nullptr);
    ~BrowseFetch() override;

    void set_timeouts(BrowseTimeouts timeouts) { timeouts_ = timeouts; }
    void start(BrowseTarget target);
    bool running() const { return running_; }

  Q_SIGNALS:
    void progress(const QString& text);
    void finished(std::shared_ptr<zandrel::wire::ShareTree> tree);
    void failed(const QString& text);

  private:
    struct Run;
    struct Worker {
        std::shared_ptr<Run> run;
        std::thread thread;
    };
    // Joins the workers whose exchange has ended.
    void join_finished();

    downloads::PeerRoute* route_;
    BrowseTimeouts timeouts_;
    std::shared_ptr<Run> current_;
    // Every worker started and not yet joined; the one of current_ last.
    std::vector<Worker> workers_;
    bool running_ = false;
};

}  // namespace zandrel::people
