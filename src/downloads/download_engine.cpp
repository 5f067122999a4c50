#include "downloads/download_engine.h"

#include <fmt/format.h>

#include <QMetaObject>
#include <algorithm>
#include <filesystem>

#include "core/app_log.h"
#include "downloads/download_paths.h"
#include "downloads/download_time.h"
#include "downloads/local_file.h"
#include "downloads/peer_reply.h"
#include "net/tcp_socket.h"

namespace zandrel::downloads {
namespace {

constexpr double connect_timeout_s = 60.0;

QString qs(const std::string& s) { return QString::fromStdString(s); }

// Receives `size` bytes in pieces, never beyond them, into out (or nowhere); returns how many
// arrived before the stream ended. on_piece sees the running total after each piece.
template <typename OnPiece>
std::uint64_t receive_body(net::TcpSocket& socket, std::uint64_t size, std::vector<char>& buffer,
                           LocalFile* out, OnPiece&& on_piece) {
    std::uint64_t received = 0;
    while (received < size) {
        const auto want =
            static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), size - received));
        const std::size_t n = socket.recv_some(buffer.data(), want);
        if (n == 0) break;
        if (out) out->write(buffer.data(), n);
        received += n;
        on_piece(received);
    }
    return received;
}

double percent(std::uint64_t part, std::uint64_t whole) {
    return whole == 0 ? 100.0 : static_cast<double>(part) / static_cast<double>(whole) * 100.0;
}

// A header value for the log: 0 when missing, else its JSON text.
std::string logged_member(const Json& header, const char* key) {
    auto it = header.find(key);
    if (it == header.end()) return "0";
    return it->is_string() ? it->get<std::string>() : wire::dumps(*it);
}

}  // namespace

class DownloadEngine::SocketRegistration {
  public:
    SocketRegistration(DownloadEngine& engine, net::TcpSocket& socket)
        : engine_(engine), socket_(socket) {
        std::lock_guard lock(engine_.sockets_mutex_);
        engine_.sockets_.push_back(&socket_);
        if (engine_.stopping_) socket_.shutdown_both();
    }
    ~SocketRegistration() {
        std::lock_guard lock(engine_.sockets_mutex_);
        std::erase(engine_.sockets_, &socket_);
    }
    SocketRegistration(const SocketRegistration&) = delete;
    SocketRegistration& operator=(const SocketRegistration&) = delete;

  private:
    DownloadEngine& engine_;
    net::TcpSocket& socket_;
};

DownloadEngine::DownloadEngine(ClientState& state, const ClientPaths& paths, Desktop& desktop,
                               DownloadStore& store, std::function<void()> save_settings,
                               QObject* parent)
    : QObject(parent),
      state_(state),
      paths_(paths),
      desktop_(desktop),
      store_(store),
      save_settings_(std::move(save_settings)) {}

DownloadEngine::~DownloadEngine() { stop(); }

namespace {

Json record_json(const SearchResult& r) {
    return Json::object({{"path", r.path},
                         {"size", r.size},
                         {"relative_path", r.relative_path},
                         {"type", r.type},
                         {"host", r.host},
                         {"port", r.port},
                         {"nickname", r.nickname}});
}

}  // namespace

void DownloadEngine::download_selected_file(const ResultSelection& selection) {
    if (!selection.selected) {
        desktop_.show_warning("Download", "Please select a file to download");
        return;
    }
    try {
        log::info("Attempting to download file with item ID: {}", selection.item_id);
        if (!selection.record) {
            log::error("No file data found for item ID: {}", selection.item_id);
            log::error("Available data store keys: {}", selection.available_keys);
            desktop_.show_error("Download", "Could not retrieve file information");
            return;
        }
        log::info("Found file data: {}", wire::dumps(record_json(*selection.record)));
        if (selection.record->type == "folder") {
            desktop_.show_info("Info",
                               "This is a folder. Use 'Download Folder' instead or double-click "
                               "to download the folder.");
            return;
        }
        download_file(*selection.record);
    } catch (const std::exception& e) {
        log::error("Error downloading file: {}", e.what());
        desktop_.show_error("Download",
                            fmt::format("Could not retrieve file information: {}", e.what()));
    }
}

void DownloadEngine::download_selected_folder(const ResultSelection& selection) {
    if (!selection.selected) {
        desktop_.show_warning("Download", "Please select a folder to download");
        return;
    }
    try {
        log::info("Attempting to download folder with item ID: {}", selection.item_id);
        if (!selection.record) {
            log::error("No folder data found for item ID: {}", selection.item_id);
            desktop_.show_error("Download", "Could not retrieve folder information");
            return;
        }
        log::info("Found folder data: {}", wire::dumps(record_json(*selection.record)));
        if (selection.record->type != "folder") {
            desktop_.show_info("Info", "This is a file. Use 'Download File' instead.");
            return;
        }
        initiate_folder_download(*selection.record);
    } catch (const std::exception& e) {
        log::error("Error downloading folder: {}", e.what());
        desktop_.show_error("Download",
                            fmt::format("Could not retrieve folder information: {}", e.what()));
    }
}

void DownloadEngine::download_file(const SearchResult& file_info) {
    if (file_info.host.empty()) {
        desktop_.show_error("Download Error", "Invalid peer information");
        return;
    }
    const int port = file_info.port > 0 ? file_info.port : default_peer_port;
    const std::string remote_name = base_name(file_info.path);
    const auto chosen = desktop_.ask_save_file(
        {"Save File As", paths_.resolve(state_.download_directory), remote_name, ""});
    if (!chosen) return;
    state_.download_directory = std::filesystem::path(*chosen).parent_path().string();
    save_settings_();

    const auto now = Clock::now();
    const std::string timestamp = local_timestamp(now);
    const std::string file_id = fmt::format("{}_{}", remote_name, epoch_seconds(now));
    const std::string file_name = base_name(*chosen);
    const std::string nickname = file_info.nickname.empty() ? "Unknown" : file_info.nickname;
    Q_EMIT download_row_added(
        {qs(file_name), QStringLiteral("Starting..."), qs(nickname), qs(timestamp), qs(*chosen)});
    store_.append_to_download_queue(
        make_queue_entry({file_id, "file", file_name, file_info.path, *chosen, file_info.host, port,
                          timestamp, file_info.size}));
    start_transfer({false, file_info.host, port, file_info.path, *chosen, file_name, file_id});
}

void DownloadEngine::initiate_folder_download(const SearchResult& folder_info) {
    if (folder_info.host.empty()) {
        desktop_.show_error("Download Error", "Invalid peer information");
        return;
    }
    const int port = folder_info.port > 0 ? folder_info.port : default_peer_port;
    const std::string folder_name = base_name(folder_info.path);
    const auto chosen = desktop_.ask_directory("Select Destination for Folder",
                                               paths_.resolve(state_.download_directory));
    if (!chosen) return;
    state_.download_directory = *chosen;
    save_settings_();

    const auto now = Clock::now();
    const std::string timestamp = local_timestamp(now);
    const std::string file_id = fmt::format("{}_{}", folder_name, epoch_seconds(now));
    const std::string local_path = (std::filesystem::path(*chosen) / folder_name).string();
    const std::string nickname = folder_info.nickname.empty() ? "Unknown" : folder_info.nickname;
    Q_EMIT download_row_added({qs(folder_name), QStringLiteral("Starting..."), qs(nickname),
                               qs(timestamp), qs(local_path)});
    store_.append_to_download_queue(
        make_queue_entry({file_id, "folder", folder_name, folder_info.path, local_path,
                          folder_info.host, port, timestamp, folder_info.size}));
    start_transfer(
        {true, folder_info.host, port, folder_info.path, local_path, folder_name, file_id});
}

void DownloadEngine::resume_downloads() {
    const auto queue = store_.download_queue();
    for (std::size_t i = 0; i < queue.size(); ++i) {
        const Json& entry = queue[i];
        const std::string status = text_member(entry, "status");
        const std::string type = text_member(entry, "type");
        if ((status != "pending" && status != "downloading") ||
            (type != "file" && type != "folder"))
            continue;
        std::string missing;
        if (auto request = transfer_request_of(entry, &missing)) {
            start_transfer(*request);
        } else {
            // Kept in the file as it is; only this start skips it.
            log::warning("Download queue entry {} has no usable {}; not resumed", i + 1, missing);
        }
    }
}

void DownloadEngine::start_transfer(const TransferRequest& r) {
    start_worker([this, r] {
        if (r.folder)
            perform_folder_download(r.peer_host, r.peer_port, r.remote_path, r.local_path, r.name,
                                    r.file_id);
        else
            perform_download(r.peer_host, r.peer_port, r.remote_path, r.local_path, r.name,
                             r.file_id);
    });
}

void DownloadEngine::start_worker(std::function<void()> body) {
    auto done = std::make_shared<std::atomic<bool>>(false);
    std::lock_guard lock(workers_mutex_);
    // Finished threads are joined here, so a long session does not pile them up.
    std::erase_if(workers_, [](Worker& w) {
        if (!*w.done) return false;
        w.thread.join();
        return true;
    });
    workers_.push_back({std::thread([body = std::move(body), done] {
                            body();
                            *done = true;
                        }),
                        done});
}

std::size_t DownloadEngine::running_transfers() const {
    std::lock_guard lock(workers_mutex_);
    return static_cast<std::size_t>(
        std::count_if(workers_.begin(), workers_.end(), [](const Worker& w) { return !*w.done; }));
}

void DownloadEngine::stop() {
    {
        std::lock_guard lock(sockets_mutex_);
        stopping_ = true;
        for (auto* s : sockets_) s->shutdown_both();
    }
    std::vector<Worker> workers;
    {
        std::lock_guard lock(workers_mutex_);
        workers.swap(workers_);
    }
    for (auto& w : workers) w.thread.join();
    std::lock_guard lock(sockets_mutex_);
    stopping_ = false;
}

void DownloadEngine::update_download_status(const std::string& file_name,
                                            const std::string& status) {
    if (!view_present_) return;
    std::lock_guard lock(pending_mutex_);
    const bool queued = pending_status_.contains(file_name);
    pending_status_[file_name] = status;
    if (queued) return;  // the update already waiting will carry the newest text
    QMetaObject::invokeMethod(
        this, [this, file_name] { deliver_status(file_name); }, Qt::QueuedConnection);
}

void DownloadEngine::deliver_status(const std::string& file_name) {
    std::string status;
    {
        std::lock_guard lock(pending_mutex_);
        auto it = pending_status_.find(file_name);
        if (it == pending_status_.end()) return;
        status = std::move(it->second);
        pending_status_.erase(it);
    }
    Q_EMIT download_status_changed(qs(file_name), qs(status));
}

void DownloadEngine::show_completion(const std::string& text) {
    QMetaObject::invokeMethod(
        this,
        [this, text] {
            show_completion_notice(desktop_, state_.completion_notice, "Download Complete", text);
        },
        Qt::QueuedConnection);
}

void DownloadEngine::perform_download(const std::string& peer_host, int peer_port,
                                      const std::string& file_path,
                                      const std::string& download_path,
                                      const std::string& file_name, const std::string& file_id) {
    log::info("Connecting to {}:{} for file {}", peer_host, peer_port, file_path);
    store_.update_download_queue_status(file_id, "downloading");
    try {
        net::TcpSocket socket = net::TcpSocket::connect(peer_host, peer_port, connect_timeout_s);
        SocketRegistration registration(*this, socket);
        socket.send_all(
            wire::dumps(Json::object({{"command", "download"}, {"file_path", file_path}})));
        update_download_status(file_name, "Downloading...");
        const Json header = read_reply_header(socket);
        const std::uint64_t file_size = file_size_of(header);
        log::info("Downloading file of size: {} bytes", file_size);

        std::uint64_t received = 0;
        try {
            LocalFile out{std::filesystem::path(download_path)};
            std::vector<char> buffer(piece_size);
            std::string shown;
            received = receive_body(socket, file_size, buffer, &out, [&](std::uint64_t got) {
                // Only a changed text is worth a trip to the UI thread.
                auto text = fmt::format("Downloading... {:.1f}%", percent(got, file_size));
                if (text == shown) return;
                shown = std::move(text);
                update_download_status(file_name, shown);
            });
            out.close();
        } catch (const std::exception& e) {
            update_download_status(file_name, fmt::format("Error: {}", e.what()));
            store_.update_download_queue_status(file_id, "error", e.what());
            return;
        }

        const Json peer_info = Json::object({{"host", peer_host}, {"port", peer_port}});
        const auto size_field = static_cast<std::int64_t>(file_size);
        if (received == file_size) {
            update_download_status(file_name, "Completed");
            store_.update_download_queue_status(file_id, "completed");
            log::info("Successfully downloaded: {}", download_path);
            store_.add_to_download_history(file_name, size_field, "Completed", download_path,
                                           peer_info);
            show_completion(fmt::format("Successfully downloaded: {}", file_name));
        } else {
            update_download_status(file_name, "Incomplete");
            store_.update_download_queue_status(file_id, "error", "Incomplete download");
            store_.add_to_download_history(file_name, size_field, "Failed", download_path,
                                           peer_info);
            log::warning("Download incomplete: {}/{} bytes", received, file_size);
        }
    } catch (const ReplyError& e) {
        update_download_status(file_name, e.row_text());
        store_.update_download_queue_status(file_id, "error", e.queue_text());
    } catch (const std::exception& e) {
        log::error("Download error: {}", e.what());
        update_download_status(file_name, fmt::format("Error: {}", e.what()));
        store_.update_download_queue_status(file_id, "error", e.what());
    }
}

void DownloadEngine::perform_folder_download(const std::string& peer_host, int peer_port,
                                             const std::string& folder_path,
                                             const std::string& download_path,
                                             const std::string& folder_name,
                                             const std::string& file_id) {
    log::info("Connecting to {}:{} for folder {}", peer_host, peer_port, folder_path);
    store_.update_download_queue_status(file_id, "downloading");
    try {
        net::TcpSocket socket = net::TcpSocket::connect(peer_host, peer_port, connect_timeout_s);
        SocketRegistration registration(*this, socket);
        socket.send_all(wire::dumps(
            Json::object({{"command", "download_folder"}, {"folder_path", folder_path}})));
        update_download_status(folder_name, "Downloading...");
        const Json header = read_reply_header(socket);
        const FolderManifest manifest = folder_manifest_of(header);
        log::info("Downloading folder with {} files, total size: {}",
                  logged_member(header, "total_files"), logged_member(header, "total_size"));

        std::uint64_t taken = 0;
        try {
            const std::filesystem::path folder(download_path);
            create_folders(folder);
            std::vector<char> buffer(piece_size);
            const std::size_t total = manifest.files.size();
            std::size_t finished = 0;
            for (const auto& entry : manifest.files) {
                std::uint64_t got = 0;
                if (auto target = entry_target(folder, entry.relative_path)) {
                    LocalFile out(*target);
                    got = receive_body(socket, entry.size, buffer, &out, [](std::uint64_t) {});
                    out.close();
                } else {
                    log::warning("Skipping folder entry outside the destination: {}",
                                 wire::dumps(Json(entry.relative_path)));
                    got = receive_body(socket, entry.size, buffer, nullptr, [](std::uint64_t) {});
                }
                taken += got;
                ++finished;
                update_download_status(folder_name,
                                       fmt::format("Downloading... {:.1f}% ({}/{})",
                                                   percent(finished, total), finished, total));
                if (got < entry.size) break;  // the stream ended inside this entry
            }
        } catch (const std::exception& e) {
            update_download_status(folder_name, fmt::format("Error: {}", e.what()));
            store_.update_download_queue_status(file_id, "error", e.what());
            return;
        }

        if (taken == manifest.total_bytes) {
            update_download_status(folder_name, "Completed");
            store_.update_download_queue_status(file_id, "completed");
            log::info("Successfully downloaded folder: {}", download_path);
            show_completion(fmt::format("Successfully downloaded folder: {}\nSaved to: {}",
                                        folder_name, download_path));
        } else {
            update_download_status(folder_name, "Incomplete");
            store_.update_download_queue_status(file_id, "error", "Incomplete download");
            log::warning("Download incomplete: {}/{} bytes", taken, manifest.total_bytes);
        }
    } catch (const ReplyError& e) {
        update_download_status(folder_name, e.row_text());
        store_.update_download_queue_status(file_id, "error", e.queue_text());
    } catch (const std::exception& e) {
        log::error("Folder download error: {}", e.what());
        update_download_status(folder_name, fmt::format("Error: {}", e.what()));
        store_.update_download_queue_status(file_id, "error", e.what());
    }
}

}  // namespace zandrel::downloads
