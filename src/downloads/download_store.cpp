#include "downloads/download_store.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "core/app_log.h"
#include "core/ini_store.h"
#include "downloads/download_time.h"
#include "wire/message.h"

namespace zandrel::downloads {
namespace {

std::string file_text(const std::vector<Json>& list, bool ensure_ascii) {
    Json array = Json::array();
    for (const auto& e : list) array.push_back(e);
    // A name that is not UTF-8 keeps its bytes, as the surrogate escape.
    return wire::dumps_file(array, ensure_ascii);
}

std::string read_whole_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot open " + path);
    std::ostringstream s;
    s << in.rdbuf();
    if (in.bad()) throw std::runtime_error("cannot read " + path);
    return s.str();
}

}  // namespace

std::string queue_file_text(const std::vector<Json>& queue) { return file_text(queue, true); }
std::string history_file_text(const std::vector<Json>& history) {
    return file_text(history, false);
}

DownloadStore::DownloadStore(std::string queue_file, std::string history_file, QObject* parent)
    : QObject(parent), queue_file_(std::move(queue_file)), history_file_(std::move(history_file)) {}

void DownloadStore::load_download_queue() {
    std::vector<Json> loaded;
    std::error_code ec;
    if (std::filesystem::exists(queue_file_, ec)) {
        try {
            Json value = wire::parse(read_whole_file(queue_file_));
            if (!value.is_array()) throw std::runtime_error("the queue file does not hold a list");
            for (auto& e : value) loaded.push_back(std::move(e));
        } catch (const std::exception& e) {
            log::error("Error loading download queue: {}", e.what());
            loaded.clear();
        }
    }
    std::lock_guard lock(queue_mutex_);
    queue_ = std::move(loaded);
}

void DownloadStore::save_queue_locked() {
    try {
        write_file_atomically(queue_file_, queue_file_text(queue_));
    } catch (const std::exception& e) {
        log::error("Error saving download queue: {}", e.what());
    }
}

void DownloadStore::save_download_queue() {
    std::lock_guard lock(queue_mutex_);
    save_queue_locked();
}

void DownloadStore::append_to_download_queue(Json entry) {
    std::lock_guard lock(queue_mutex_);
    queue_.push_back(std::move(entry));
    save_queue_locked();
}

void DownloadStore::update_download_queue_status(const std::string& file_id,
                                                 const std::string& status,
                                                 const std::string& error_msg) {
    std::lock_guard lock(queue_mutex_);
    for (auto& entry : queue_) {
        if (!entry.is_object() || text_member(entry, "file_id") != file_id) continue;
        entry["status"] = status;
        if (!error_msg.empty()) entry["error"] = error_msg;
        save_queue_locked();
        return;
    }
}

void DownloadStore::remove_queue_entries_named(const std::string& name) {
    std::lock_guard lock(queue_mutex_);
    std::erase_if(queue_, [&](const Json& e) { return e.is_object() && entry_name(e) == name; });
    save_queue_locked();
}

std::optional<Json> DownloadStore::first_queue_entry_named(const std::string& name) const {
    std::lock_guard lock(queue_mutex_);
    for (const auto& e : queue_)
        if (e.is_object() && entry_name(e) == name) return e;
    return std::nullopt;
}

std::vector<Json> DownloadStore::download_queue() const {
    std::lock_guard lock(queue_mutex_);
    return queue_;
}

void DownloadStore::load_download_history() {
    std::vector<Json> loaded;
    std::error_code ec;
    bool read = false;
    if (std::filesystem::exists(history_file_, ec)) {
        try {
            Json value = wire::parse(read_whole_file(history_file_));
            if (!value.is_array())
                throw std::runtime_error("the history file does not hold a list");
            for (auto& e : value) {
                for (const char* key : {"file_name", "status", "download_path"})
                    if (!e.is_object() || !e.contains(key) || !e[key].is_string())
                        throw std::runtime_error(fmt::format("an entry has no {}", key));
                loaded.push_back(std::move(e));
            }
            read = true;
        } catch (const std::exception& e) {
            log::error("Error loading download history: {}", e.what());
            loaded.clear();
        }
    }
    {
        std::lock_guard lock(history_mutex_);
        history_ = std::move(loaded);
        if (read) log::info("Loaded {} download history entries", history_.size());
    }
    Q_EMIT history_changed();
}

void DownloadStore::save_history_locked() {
    if (history_.size() > max_history_entries) history_.resize(max_history_entries);
    try {
        write_file_atomically(history_file_, history_file_text(history_));
    } catch (const std::exception& e) {
        log::error("Error saving download history: {}", e.what());
    }
}

void DownloadStore::save_download_history() {
    std::lock_guard lock(history_mutex_);
    save_history_locked();
}

void DownloadStore::add_to_download_history(const std::string& file_name, std::int64_t file_size,
                                            const std::string& status,
                                            const std::string& download_path,
                                            const Json& peer_info) {
    Json entry =
        make_history_entry(file_name, file_size, status, download_path, peer_info, iso_timestamp());
    {
        std::lock_guard lock(history_mutex_);
        std::erase_if(history_, [&](const Json& e) {
            return text_member(e, "file_name") == file_name &&
                   text_member(e, "download_path") == download_path;
        });
        history_.insert(history_.begin(), std::move(entry));
        save_history_locked();
    }
    Q_EMIT history_changed();
}

void DownloadStore::remove_history_entries(const std::string& file_name,
                                           const std::string& download_path) {
    std::lock_guard lock(history_mutex_);
    std::erase_if(history_, [&](const Json& e) {
        return text_member(e, "file_name") == file_name &&
               text_member(e, "download_path") == download_path;
    });
    save_history_locked();
}

std::vector<Json> DownloadStore::download_history() const {
    std::lock_guard lock(history_mutex_);
    return history_;
}

}  // namespace zandrel::downloads
