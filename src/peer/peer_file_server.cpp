#include "peer/peer_file_server.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "base/app_log.h"
#include "base/visible_text.h"
#include "peer/body_sender.h"
#include "peer/browse_answer.h"
#include "peer/folder_manifest.h"
#include "peer/search_answer.h"
#include "peer/upload_report.h"
#include "settings/settings.h"
#include "shares/directory_listing.h"
#include "shares/open_beneath.h"
#include "shares/path_rule.h"
#include "shares/share_walk.h"
#include "wire/message.h"
#include "wire/receive.h"
#include "wire/reverse_connection.h"

namespace zandrel::peer {
namespace {

constexpr int max_bind_attempts = 5;
constexpr double refusal_stall_s = 1.0;
// A downloader that asked for a reverse connection listens: a connect that takes longer finds
// a port that drops, and would hold up a stop of the server as long.
constexpr double reverse_connect_timeout_s = 10.0;
// The window of max_reverse_connections_per_minute.
constexpr std::chrono::minutes reverse_window{1};
// A request names one path or one query: nothing a peer sends in earnest comes near this, and
// every connection gathers at most this much before its reply.
constexpr std::size_t max_request_bytes = 1u << 20;

using wire::Json;

std::string base_name(const std::string& path) {
    const auto pos = path.find_last_of(shares::system_separator());
    return pos == std::string::npos ? path : path.substr(pos + 1);
}

// Sent without the length prefix that framed() adds, so an error reply is the JSON text alone.
std::string error_reply(const std::string& text) { return wire::dumps(Json{{"error", text}}); }

// The prefix counts bytes, which lets the receiver find where the header ends and the raw body
// starts. A header dumped as the 7 bytes {"a":1} goes out as 7:{"a":1}.
std::string framed(const Json& header) {
    const std::string text = wire::dumps(header);
    return fmt::format("{}:{}", text.size(), text);
}

// An open regular file, closed on every path out. Opened beneath its share, so a name swapped
// for a link after the checks cannot lead outside, and without blocking, so a name replaced by
// a pipe cannot hang the connection; anything but a regular file is refused.
class OpenFile {
  public:
    OpenFile(const std::string& path, const FolderList& shared_folders)
        : fd_(shares::open_beneath_share(path, shared_folders)) {
        if (fd_ < 0) throw std::runtime_error(fmt::format("{}: '{}'", std::strerror(errno), path));
        struct stat st {};
        if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
            ::close(fd_);
            throw std::runtime_error(fmt::format("Not a regular file: '{}'", path));
        }
        length_ = static_cast<std::int64_t>(st.st_size);
        modified_ns_ = shares::modified_ns_of(st);
    }
    ~OpenFile() { ::close(fd_); }
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;
    int fd() const { return fd_; }
    // The length and the modification time when it was opened.
    std::int64_t length() const { return length_; }
    std::int64_t modified_ns() const { return modified_ns_; }

  private:
    int fd_;
    std::int64_t length_ = 0;
    std::int64_t modified_ns_ = 0;
};

// Follows links, so a link to a regular file passes. The answer merely chooses between sending and
// "File not found"; OpenFile tests again on what it really opened.
bool is_regular_file(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool is_directory(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A request's `offset`: nothing when it carries none; the whole number it holds, else 0 (the
// ordinary reply).
std::optional<std::int64_t> requested_offset(const Json& request) {
    auto it = request.find("offset");
    if (it == request.end()) return std::nullopt;
    return it->is_number_integer() ? it->get<std::int64_t>() : 0;
}

// Whether a folder request asks for each entry's modification time.
bool asks_modified(const Json& request) {
    auto it = request.find("modified_ns");
    return it != request.end() && it->is_boolean() && it->get<bool>();
}

// The reference points into `request`, which must outlive it. The exception for a missing or
// non-text member reaches handle_file_request and goes back to the peer as a "Server error" reply.
const std::string& text_member(const Json& request, const char* key) {
    const auto it = request.find(key);
    if (it == request.end() || !it->is_string())
        throw std::runtime_error(fmt::format("'{}' is missing or not text", key));
    return it->get_ref<const std::string&>();
}

// Writes to a peer that has gone away must fail with EPIPE, not end the process.
void block_sigpipe() {
    // The mask belongs to the calling thread, so every connection thread sets its own before
    // handling the request.
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

// Running out of descriptors or memory passes; other accept failures mean the socket closed.
bool is_transient_accept_error(int code) {
    return code == EMFILE || code == ENFILE || code == ENOBUFS || code == ENOMEM;
}

// Takes one of `most` turns when one is free.
bool take_turn(std::atomic<std::size_t>& taken, std::size_t most) {
    if (taken.fetch_add(1) < most) return true;
    taken.fetch_sub(1);
    return false;
}

// Gives back a turn taken beforehand, however its scope ends.
struct CountedWhileAlive {
    std::atomic<std::size_t>& count;
    ~CountedWhileAlive() { count.fetch_sub(1); }
};

}  // namespace

PeerFileServer::PeerFileServer(ClientState& state, PortPicker pick_port,
                               shares::ShareSearcher* searcher, shares::ShareBrowser* browser)
    : state_(state),
      pick_port_(pick_port ? std::move(pick_port) : PortPicker(random_client_port)),
      searcher_(searcher),
      browser_(browser) {}

// The threads use this object's members, so they are joined before any member is destroyed;
// destroying a std::thread that is still joinable would end the process.
PeerFileServer::~PeerFileServer() { stop(); }

void PeerFileServer::start() {
    // A thread that has finished but was not joined is still joinable, so after a failed bind this
    // returns at once until stop() has been called.
    if (server_thread_.joinable()) return;
    // The stop request and closing_ left by an earlier stop() are cleared before the thread
    // exists; otherwise bind_listener would see closing_ and give up.
    stop_.reset();
    {
        std::lock_guard lock(listener_mutex_);
        closing_ = false;
    }
    // Reset before the thread starts, so a caller polling bind_finished() cannot read the previous
    // run's answer.
    bind_finished_ = false;
    server_thread_ = std::thread([this] { start_file_server(); });
}

void PeerFileServer::close_server_socket() {
    std::lock_guard lock(listener_mutex_);
    // Covers a close that comes while binding is still under way: bind_listener looks at this flag
    // under the same lock and then drops its new listener instead of publishing it.
    closing_ = true;
    // Wakes the accept loop; the loop's own thread closes the descriptor afterwards.
    server_socket_.shutdown();
}

// The order matters. The stop request comes first so that paced transfers and the accept loop's
// pause end; the server thread is joined next, after which it can add no more connections; then
// the open sockets are shut down to wake threads blocked on them.
void PeerFileServer::stop() {
    stop_.request_stop();
    close_server_socket();
    if (server_thread_.joinable()) server_thread_.join();
    std::list<std::unique_ptr<Connection>> running;
    {
        std::lock_guard lock(connections_mutex_);
        for (auto& c : connections_) c->socket.shutdown_both();
        running.swap(connections_);
    }
    // Joined without connections_mutex_, because each of these threads takes it in
    // close_connection and would deadlock against a holder waiting here. `running` keeps the
    // Connection objects alive until their threads are done.
    for (auto& c : running)
        if (c->thread.joinable()) c->thread.join();
    // Comes after the server thread's join, since that thread is the one handing sockets to
    // refused_.
    refused_.stop();
}

void PeerFileServer::set_status(const std::string& text) {
    // Emitted on the thread running the bind. With Qt's default connection type, a receiver living
    // in another thread gets it through its event loop.
    Q_EMIT status_changed(QString::fromStdString(text));
}

void PeerFileServer::start_file_server() {
    try {
        const bool bound = bind_listener();
        // Set before accept_loop, which does not return until listening ends. The second
        // assignment below covers an exception leaving bind_listener.
        bind_finished_ = true;
        if (bound) accept_loop();
    } catch (const std::exception& e) {
        log::error("File server accept loop error: {}", e.what());
    }
    bind_finished_ = true;
    listening_port_ = 0;
    // Locked so that close_server_socket cannot call shutdown while the descriptor is being
    // closed.
    std::lock_guard lock(listener_mutex_);
    server_socket_.close();
}

bool PeerFileServer::bind_listener() {
    for (int attempt = 0; attempt < max_bind_attempts; ++attempt) {
        try {
            const int port = state_.client_port.load();
            // The system's deepest queue: a crowd arriving at once must not see refused
            // connections.
            auto listener = net::TcpListener::bind_any(port, SOMAXCONN);
            const int bound_port = listener.port();
            {
                std::lock_guard lock(listener_mutex_);
                if (closing_) return false;
                server_socket_ = std::move(listener);
            }
            state_.client_port = bound_port;  // differs only when asked for any free port (0)
            listening_port_ = bound_port;
            log::info("File server running on port {}", bound_port);
            set_status(fmt::format("File server: port {}", bound_port));
            return true;
        } catch (const net::NetError& e) {
            const bool in_use =
                e.kind() == net::ErrorKind::address_in_use ||
                std::string_view(e.what()).find("Address already in use") != std::string_view::npos;
            if (!in_use) {
                log::error("Failed to start file server: {}", e.what());
                set_status(fmt::format("File server error: {}", e.what()));
                return false;
            }
            state_.client_port = pick_port_();
            log::info("Port in use, trying {}", state_.client_port.load());
        } catch (const std::exception& e) {
            log::error("File server error: {}", e.what());
            set_status(fmt::format("File server error: {}", e.what()));
            return false;
        }
    }
    log::error("Could not find available port for file server");
    set_status("Could not start file server");
    return false;
}

void PeerFileServer::accept_loop() {
    for (;;) {
        std::string address;
        net::TcpSocket socket;
        try {
            // Called without listener_mutex_: holding it through a blocking accept would lock out
            // close_server_socket, whose shutdown is what wakes this call. The socket is replaced
            // and closed on this thread alone.
            socket = server_socket_.accept(&address);
        } catch (const net::NetError& e) {
            if (stop_.stop_requested() || !is_transient_accept_error(e.code())) break;
            log::error("Error accepting connection: {}", e.what());
            // When descriptors run out the waiting connection stays queued and accept would fail
            // again immediately, so the pause keeps the loop from spinning. A stop request cuts it
            // short.
            if (stop_.sleep_for(std::chrono::milliseconds(100))) break;
            continue;
        }
        log::info("File request from {}", address);
        // Failing to start one connection is logged here and must not end the loop for the peers
        // that follow.
        try {
            start_connection(std::move(socket), address);
        } catch (const std::exception& e) {
            log::error("Error accepting connection: {}", e.what());
        }
    }
}

void PeerFileServer::start_connection(net::TcpSocket socket, const std::string& address) {
    // Frees the places of finished connections before they are counted below. It takes
    // connections_mutex_ itself, so it has to run before this function locks it.
    reap_finished_connections();
    auto connection = std::make_unique<Connection>();
    // Stays valid when the unique_ptr moves into the list, because the Connection itself never
    // changes address. The new thread relies on that.
    Connection* c = connection.get();
    c->socket = std::move(socket);
    c->address = address;
    // Held until the connection is in the list, so no other thread sees connections_ between the
    // count and the insertion. A very quick new thread waits for it in close_connection.
    std::lock_guard lock(connections_mutex_);
    // Bounds the threads: the rest of the crowd is told to come back, not left in the queue.
    if (connections_.size() >=
        static_cast<std::size_t>(std::max(1, state_.max_peer_connections.load()))) {
        // With a limit of 8, the ninth simultaneous connection is refused. A limit of 0 or below
        // counts as 1, so the server still answers someone.
        log::warning("Server busy, refusing {}", address);
        refuse(c->socket, "Server busy");
        return;
    }
    try {
        c->thread = std::thread([this, c] {
            block_sigpipe();
            handle_file_request(c->socket, c->address);
            // Set last, after the socket is closed, since reap_finished_connections takes it to
            // mean that the thread can be joined with hardly any wait.
            c->done = true;
        });
    } catch (const std::system_error& e) {
        // The connection was not added to the list, so it is simply destroyed on return; its
        // thread member was never started and needs no join.
        log::error("Error handling file request from {}: {}", address, e.what());
        refuse(c->socket, fmt::format("Server error: {}", e.what()));
        return;
    }
    connections_.push_back(std::move(connection));
}

void PeerFileServer::refuse(net::TcpSocket& client_socket, const std::string& text) {
    // A fresh connection's send buffer takes the short reply at once; the accept thread never
    // waits on a peer for long.
    try {
        client_socket.send_all_within(error_reply(text), refusal_stall_s);
    } catch (const std::exception&) {
        return;
    }
    // The request was never read, and closing a TCP socket with unread data can reset it and lose
    // the reply on its way. The socket therefore goes to refused_ to be closed instead of being
    // closed here.
    refused_.close_after_reply(std::move(client_socket));
}

void PeerFileServer::reap_finished_connections() {
    std::list<std::unique_ptr<Connection>> finished;
    {
        std::lock_guard lock(connections_mutex_);
        for (auto it = connections_.begin(); it != connections_.end();) {
            // The successor is fetched first, because splice moves this node to the other list and
            // stepping on from it afterwards would leave connections_.
            auto next = std::next(it);
            if ((*it)->done) finished.splice(finished.end(), connections_, it);
            it = next;
        }
    }
    // Joined after the lock is released, so closing connections are not held up.
    for (auto& c : finished) c->thread.join();
}

void PeerFileServer::close_connection(net::TcpSocket& client_socket) {
    // Under the lock, so stop() never shuts down a descriptor number that was reused.
    std::lock_guard lock(connections_mutex_);
    client_socket.close();
}

void PeerFileServer::handle_file_request(net::TcpSocket& client_socket,
                                         const std::string& address) {
    // Keyed by the address without the port, which a flood changes with every connection.
    const std::string peer_ip = client_socket.peer_ip();
    const log::PeerScope scope(peer_ip);
    log::info("Handling file request from {}", address);
    try {
        client_socket.set_timeout(connection_timeout_s_);
        handle_request(client_socket, address);
    } catch (const std::exception& e) {
        log::error("Error handling file request from {}: {}", address, e.what());
        try {
            client_socket.send_all(error_reply(fmt::format("Server error: {}", e.what())));
        } catch (const std::exception&) {
        }
    }
    close_connection(client_socket);
}

void PeerFileServer::handle_request(net::TcpSocket& client_socket, const std::string& address) {
    const std::string data =
        wire::receive_complete_message(client_socket, connection_timeout_s_, max_request_bytes);
    if (data.empty()) {
        log::warning("No data received");
        return;
    }
    std::optional<Json> request;
    try {
        request = wire::decode_message(data);
    } catch (const Json::parse_error& e) {
        log::error("Invalid JSON request: {}", wire::parse_error_text(e));
        client_socket.send_all(error_reply("Invalid request format"));
        return;
    }
    if (!request) {
        log::error("Could not decode request with any encoding");
        client_socket.send_all(error_reply("Invalid request encoding"));
        return;
    }
    if (const auto token = wire::read_connect_hello(*request)) {
        take_hello(client_socket, *token);
        return;
    }
    // The request is read first, so that the refusal reaches a peer still sending.
    if (const std::string ip = client_socket.peer_ip(); banned_addresses_.contains(ip)) {
        log::warning("Refused a request from banned address {}", visible_log_text(ip));
        client_socket.send_all(error_reply("Access denied"));
        return;
    }
    log::info("File request: {}", wire::dumps(*request));
    if (!request->is_object())
        throw std::runtime_error(
            fmt::format("a request must be an object, not {}", request->type_name()));

    const auto command_it = request->find("command");
    const std::string command = command_it != request->end() && command_it->is_string()
                                    ? command_it->get<std::string>()
                                    : "";
    const char sep = shares::system_separator();

    if (command == "download") {
        const std::string file_path =
            shares::normalize_path(text_member(*request, "file_path"), sep);
        if (!shares::is_access_granted(file_path, *state_.shared_folders.snapshot())) {
            log::warning("Access denied for: {}", file_path);
            client_socket.send_all(error_reply("Access denied"));
        } else if (is_regular_file(file_path)) {
            if (send_file(client_socket, file_path, requested_offset(*request), address))
                log::info("Successfully sent file: {}", file_path);
        } else {
            log::warning("File not found: {}", file_path);
            client_socket.send_all(error_reply("File not found"));
        }
    } else if (command == "download_folder") {
        const std::string folder_path =
            shares::normalize_path(text_member(*request, "folder_path"), sep);
        if (!shares::is_access_granted(folder_path, *state_.shared_folders.snapshot())) {
            log::warning("Access denied for folder: {}", folder_path);
            client_socket.send_all(error_reply("Access denied"));
        } else if (is_directory(folder_path)) {
            if (send_folder(client_socket, folder_path, asks_modified(*request), address))
                log::info("Successfully sent folder: {}", folder_path);
        } else {
            log::warning("Folder not found: {}", folder_path);
            client_socket.send_all(error_reply("Folder not found"));
        }
    } else if (command == "search_files") {
        const bool has_query = request->contains("query");
        search_files(client_socket, has_query ? text_member(*request, "query") : std::string());
    } else if (command == "browse") {
        browse(client_socket, *request);
    } else if (command == "user_info") {
        user_info(client_socket);
    } else {
        client_socket.send_all(error_reply("Unknown command"));
    }
}

void PeerFileServer::take_hello(net::TcpSocket& client_socket, const std::string& token) {
    net::TcpSocket taken;
    {
        // Under the lock, so stop() never shuts down a socket that is being moved.
        std::lock_guard lock(connections_mutex_);
        taken = std::move(client_socket);
    }
    if (hello_handler_ && !token.empty() && hello_handler_(token, taken)) {
        log::info("A sharer connected for a waiting download");
        return;
    }
    // Unknown, used or expired: closed at once, with no reply to learn from.
    log::warning("Closing a connection whose hello names no waiting download");
}

std::size_t PeerFileServer::reverse_connections_running() const {
    std::lock_guard lock(connections_mutex_);
    return static_cast<std::size_t>(
        std::count_if(connections_.begin(), connections_.end(),
                      [](const auto& each) { return each->reverse && !each->done; }));
}

void PeerFileServer::serve_reverse(const std::string& address, int port, const std::string& token) {
    if (banned_addresses_.contains(address)) {
        log::warning("Not connecting to banned address {}", visible_log_text(address));
        return;
    }
    reap_finished_connections();
    auto connection = std::make_unique<Connection>();
    Connection* c = connection.get();
    c->address = address;
    c->reverse = true;
    std::lock_guard lock(connections_mutex_);
    if (stop_.stop_requested()) return;
    const auto running = static_cast<std::size_t>(std::count_if(
        connections_.begin(), connections_.end(), [](const auto& each) { return each->reverse; }));
    if (running >= max_reverse_connections) {
        log::warning("Not connecting to {}: {} reverse connections under way", address, running);
        return;
    }
    // A hub that asks without end must not have this client dial addresses at its pace.
    const auto now = std::chrono::steady_clock::now();
    while (!reverse_started_.empty() && now - reverse_started_.front() >= reverse_window) {
        reverse_started_.pop_front();
        logged_reverse_drop_ = false;
    }
    if (reverse_started_.size() >= max_reverse_connections_per_minute) {
        if (!std::exchange(logged_reverse_drop_, true))
            log::warning("Not connecting to {}: {} reverse connections within a minute", address,
                         reverse_started_.size());
        return;
    }
    try {
        c->thread = std::thread([this, c, port, token] {
            block_sigpipe();
            run_reverse(*c, c->address, port, token);
            c->done = true;
        });
    } catch (const std::system_error& e) {
        log::error("Could not connect to {}: {}", address, e.what());
        return;
    }
    reverse_started_.push_back(now);
    connections_.push_back(std::move(connection));
}

void PeerFileServer::run_reverse(Connection& c, const std::string& address, int port,
                                 const std::string& token) {
    log::info("Connecting to {} port {}, which asked for a download", address, port);
    try {
        net::TcpSocket socket = net::TcpSocket::connect(address, port, reverse_connect_timeout_s);
        {
            // Registered before anything is sent, so that stop() wakes a stalled write too; a
            // stop that came while connecting has already shut the others down.
            std::lock_guard lock(connections_mutex_);
            if (stop_.stop_requested()) return;
            c.socket = std::move(socket);
        }
        c.socket.send_all(wire::dumps(wire::make_connect_hello(token)));
    } catch (const std::exception& e) {
        log::warning("Could not connect to {} port {}: {}", address, port, e.what());
        close_connection(c.socket);
        return;
    }
    handle_file_request(c.socket, fmt::format("{}:{}", address, port));
}

bool PeerFileServer::send_file(net::TcpSocket& client_socket, const std::string& file_path,
                               std::optional<std::int64_t> requested,
                               const std::string& peer_address) {
    std::optional<UploadReport> report;
    try {
        // Opened before the header goes out, so the header's size and the body come from the
        // same file even if the name is replaced meanwhile.
        OpenFile file(file_path, *state_.shared_folders.snapshot());
        const std::int64_t size = file.length();
        Json header{{"type", "file"}, {"size", size}, {"name", base_name(file_path)}};
        std::int64_t offset = requested.value_or(0);
        if (offset <= 0 || offset > size) offset = 0;
        if (offset > 0) header["offset"] = offset;
        // A downloader that may resume learns which version of the file the bytes are from.
        if (requested) header["modified_ns"] = file.modified_ns();
        // A resumed download counts only the bytes this reply sends.
        report.emplace(upload_observer_, last_upload_id_,
                       UploadStart{0, peer_address, file_path, false,
                                   static_cast<std::uint64_t>(size - offset)});
        client_socket.send_all(framed(header));
        UploadPacer pacer(state_.upload_speed_limit, stop_);
        pacer.report_to(*report);
        send_body(client_socket, file.fd(), offset, size, pacer);
        report->completed();
        if (offset > 0)
            log::info("Sent file {} ({} bytes) from byte {}", file_path, size, offset);
        else
            log::info("Sent file {} ({} bytes)", file_path, size);
        return true;
    } catch (const std::exception& e) {
        if (report) report->stopped(e.what());
        log::error("Error sending file: {}", e.what());
        return false;
    }
}

bool PeerFileServer::send_folder(net::TcpSocket& client_socket, const std::string& folder_path,
                                 bool tell_modified, const std::string& peer_address) {
    std::optional<UploadReport> report;
    try {
        const auto manifest = build_manifest(folder_path, *state_.shared_folders.snapshot());
        Json files = Json::array();
        std::int64_t total_size = 0;
        for (const auto& entry : manifest) {
            Json file{
                {"path", entry.path}, {"relative_path", entry.relative_path}, {"size", entry.size}};
            if (tell_modified) file["modified_ns"] = entry.modified_ns;
            files.push_back(std::move(file));
            total_size += entry.size;
        }
        report.emplace(upload_observer_, last_upload_id_,
                       UploadStart{0, peer_address, folder_path, true,
                                   static_cast<std::uint64_t>(total_size)});
        client_socket.send_all(framed(Json{{"type", "folder"},
                                           {"name", base_name(folder_path)},
                                           {"total_files", manifest.size()},
                                           {"total_size", total_size},
                                           {"files", std::move(files)}}));
        UploadPacer pacer(state_.upload_speed_limit, stop_);
        pacer.report_to(*report);
        for (const auto& entry : manifest) {
            // Exactly the announced length: a grown file is cut there, a shrunk one ends the
            // reply (the receiver then sees an incomplete folder, never shifted contents).
            OpenFile file(entry.path, *state_.shared_folders.snapshot());
            send_body(client_socket, file.fd(), 0, entry.size, pacer);
        }
        report->completed();
        log::info("Sent folder {} ({} files, {} bytes)", folder_path, manifest.size(), total_size);
        return true;
    } catch (const std::exception& e) {
        if (report) report->stopped(e.what());
        log::error("Error sending folder: {}", e.what());
        return false;
    }
}

void PeerFileServer::search_files(net::TcpSocket& client_socket, const std::string& query) {
    const auto outcome = answer_search(query, *state_.shared_folders.snapshot(), searcher_);
    client_socket.send_all(wire::dumps(shares::search_reply(outcome.items)));
    std::size_t folders = 0;
    for (const auto& item : outcome.items)
        if (item.type == "folder") ++folders;
    log::info("Sent {} matching items ({} folders, {} files) for query '{}'", outcome.items.size(),
              folders, outcome.items.size() - folders, shares::prepare_query(query));
}

void PeerFileServer::user_info(net::TcpSocket& client_socket) {
    if (!take_turn(user_info_answers_, max_user_info_answers)) {
        log::warning("Server busy for user_info");
        client_socket.send_all(error_reply("Server busy"));
        return;
    }
    const CountedWhileAlive answering{user_info_answers_};
    client_socket.send_all(wire::dumps(user_info_reply(state_, user_info_)));
}

void PeerFileServer::browse(net::TcpSocket& client_socket, const Json& request) {
    const auto request_read = read_browse_request(request);
    if (!take_turn(browse_answers_, max_browse_answers)) {
        log::warning("Server busy for browse: {}", wire::dumps(request));
        client_socket.send_all(error_reply("Server busy"));
        return;
    }
    const CountedWhileAlive answering{browse_answers_};
    const auto reply = answer_browse(request_read, *state_.shared_folders.snapshot(), browser_);
    if (!reply.refusal.empty()) {
        log::warning("{} for browse: {}", reply.refusal, wire::dumps(request));
        client_socket.send_all(error_reply(reply.refusal));
        return;
    }
    // Once the header is out, a failure ends the reply short rather than appending an error
    // reply to the body.
    try {
        client_socket.send_all(framed(reply.header));
        // Not an upload of a file, so not in the Uploads view; its bytes count against the limit.
        UploadPacer pacer(state_.upload_speed_limit, stop_);
        send_bytes(client_socket, reply.body, pacer);
        log::info("Sent a browse of {} folders, {} files in {} bytes", reply.folders, reply.files,
                  reply.body.size());
    } catch (const std::exception& e) {
        log::error("Error sending browse: {}", e.what());
    }
}

}  // namespace zandrel::peer
