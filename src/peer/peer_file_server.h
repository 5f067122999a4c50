#pragma once
// The peer file server: listens on client_port, serves every accepted connection on a thread
// of its own and answers the peer requests (a file, a folder, a name search, the user's info) over
// the shared folders, under the upload limit. The status-line texts go out as status_changed.
#include <QObject>
#include <QString>
#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "net/tcp_socket.h"
#include "peer/banned_addresses.h"
#include "peer/lingering_close.h"
#include "peer/stop_signal.h"
#include "peer/upload_observer.h"
#include "peer/user_info_answer.h"
#include "settings/client_state.h"
#include "wire/message.h"

namespace zandrel::shares {
class ShareBrowser;
class ShareSearcher;
}  // namespace zandrel::shares

namespace zandrel::peer {

class PeerFileServer : public QObject {
    Q_OBJECT
  public:
    // Draws the port tried after "Address already in use"; a random port from 40000 to 60000
    // unless a test supplies its own.
    using PortPicker = std::function<int()>;

    // Searches and browses answer from `searcher` and `browser` (the share index) when given,
    // else by the walk.
    explicit PeerFileServer(ClientState& state, PortPicker pick_port = {},
                            shares::ShareSearcher* searcher = nullptr,
                            shares::ShareBrowser* browser = nullptr);
    ~PeerFileServer() override;

    // Runs start_file_server on a thread of its own.
    void start();
    // Closes the listening socket (the shutdown's step); the accept loop then ends.
    void close_server_socket();
    // Closes the listening socket, wakes every connection (and paced transfer) and joins all
    // threads, so the server can be started again.
    void stop();

    // The port being listened on, 0 until bound (and after binding gave up).
    int listening_port() const { return listening_port_.load(); }
    // Told of every file and folder sent; set before start().
    void set_upload_observer(UploadObserver* observer) { upload_observer_ = observer; }
    // How long a connection may wait for the request's bytes or for the peer to take the
    // reply's (30 seconds; tests shorten it). Set before start().
    void set_connection_timeout(double seconds) { connection_timeout_s_ = seconds; }

    // Takes a connection whose first message is a reverse connection's hello naming `token`
    // (wire/reverse_connection.h); false: no transfer waits for it, and it is closed at once.
    // Runs on the connection's thread; set before start().
    using HelloHandler = std::function<bool(const std::string& token, net::TcpSocket& socket)>;
    void set_hello_handler(HelloHandler handler) { hello_handler_ = std::move(handler); }
    // Where a user_info reply's figures come from; set before start().
    void set_user_info_sources(UserInfoSources sources) { user_info_ = std::move(sources); }
    // A downloader waits for this client to connect: connects to address:port within 10 s,
    // sends the hello naming `token`, and serves the one request that follows as any
    // connection's, on a thread of its own. At most max_reverse_connections run at once, and
    // at most max_reverse_connections_per_minute start within any minute; the rest are
    // dropped. Any thread.
    void serve_reverse(const std::string& address, int port, const std::string& token);
    static constexpr std::size_t max_reverse_connections = 4;
    // Reverse connections still being served; the bound above counts them.
    std::size_t reverse_connections_running() const;
    // Three downloaders at our hub's rate for each.
    static constexpr std::size_t max_reverse_connections_per_minute = 30;

    // A browse of a large share holds its tree in memory and takes a second to build: at most
    // this many are built or sent at once, and a browse beyond them gets "Server busy".
    static constexpr std::size_t max_browse_answers = 2;
    // A user_info answer counts every shared file under the index's lock (or walks the shares):
    // at most this many at once, the rest get "Server busy".
    static constexpr std::size_t max_user_info_answers = 4;

    // Requests from these addresses get {"error": "Access denied"}, and a reverse connection
    // to one is never dialled. Any thread reads it; replaced whole (peer/banned_addresses.h).
    BannedAddresses& banned_addresses() { return banned_addresses_; }

    // Whether binding has finished, successfully or not.
    bool bind_finished() const { return bind_finished_.load(); }

    // Binds (five attempts), then accepts until the listening socket is closed.
    void start_file_server();
    // Reads one request, writes one reply, closes the connection.
    void handle_file_request(net::TcpSocket& client_socket, const std::string& address);
    // Whether the whole file or folder went out. A file asked for from 0 < offset <= its
    // length goes out from there, its header with `offset`; a request that carries an offset
    // at all also learns the file's `modified_ns`, and a folder request that asks for them
    // each entry's (docs/protocol.md). peer_address names the requester in the upload
    // observer's reports.
    bool send_file(net::TcpSocket& client_socket, const std::string& file_path,
                   std::optional<std::int64_t> offset = std::nullopt,
                   const std::string& peer_address = {});
    bool send_folder(net::TcpSocket& client_socket, const std::string& folder_path,
                     bool tell_modified = false, const std::string& peer_address = {});

  Q_SIGNALS:
    void status_changed(const QString& text);

  private:
    struct Connection {
        std::thread thread;
        net::TcpSocket socket;
        std::string address;
        std::atomic<bool> done{false};
        bool reverse = false;  // opened by this client for a downloader
    };

    bool bind_listener();
    void accept_loop();
    void start_connection(net::TcpSocket socket, const std::string& address);
    // Answers a connection that gets no thread with one error reply and closes it.
    void refuse(net::TcpSocket& client_socket, const std::string& text);
    void reap_finished_connections();
    void handle_request(net::TcpSocket& client_socket, const std::string& address);
    // A hello from a sharer: the connection goes to the transfer waiting for its token.
    void take_hello(net::TcpSocket& client_socket, const std::string& token);
    void run_reverse(Connection& c, const std::string& address, int port, const std::string& token);
    void search_files(net::TcpSocket& client_socket, const std::string& query);
    void browse(net::TcpSocket& client_socket, const wire::Json& request);
    void user_info(net::TcpSocket& client_socket);
    void close_connection(net::TcpSocket& client_socket);
    void set_status(const std::string& text);

    ClientState& state_;
    PortPicker pick_port_;
    shares::ShareSearcher* searcher_;
    shares::ShareBrowser* browser_;
    StopSignal stop_;
    UploadObserver* upload_observer_ = nullptr;
    HelloHandler hello_handler_;
    UserInfoSources user_info_;
    double connection_timeout_s_ = 30.0;
    std::atomic<std::size_t> browse_answers_{0};
    std::atomic<std::size_t> user_info_answers_{0};
    BannedAddresses banned_addresses_;
    std::atomic<UploadId> last_upload_id_{0};

    std::mutex listener_mutex_;
    net::TcpListener server_socket_;
    bool closing_ = false;
    std::thread server_thread_;
    std::atomic<int> listening_port_{0};
    std::atomic<bool> bind_finished_{false};

    mutable std::mutex connections_mutex_;
    std::list<std::unique_ptr<Connection>> connections_;
    // Under connections_mutex_: when the reverse connections of the last minute started, and
    // whether a drop for their number was logged since the oldest.
    std::deque<std::chrono::steady_clock::time_point> reverse_started_;
    bool logged_reverse_drop_ = false;
    LingeringClose refused_;
};

}  // namespace zandrel::peer
