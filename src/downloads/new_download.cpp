/*
 * Turns a search result into the queue entry, row and transfer request of a new download. Files
 * and folders go through the same steps: check the host, check the peer's name, ask for the
 * destination, remember it for next time, then build the records from one timestamp and one id. An
 * unsafe name leaves through refused_name, which gives an entry and a row but no request.
 */
#include "downloads/new_download.h"

#include <fmt/format.h>

#include <filesystem>

#include "base/app_log.h"
#include "base/remote_path.h"
#include "base/utf8.h"
#include "base/visible_text.h"
#include "downloads/download_paths.h"
#include "downloads/download_time.h"
#include "downloads/local_name.h"

namespace zandrel::downloads {
namespace {

NewDownload refused_name(const SearchResult& info, const char* type, int port,
                         const std::string& name) {
    // Nothing is asked and nothing is written; the queue entry and the row say why, under the
    // name made visible, and the entry has no local path for anything to resume into.
    const std::string why = UnsafeName(name).what();
    const std::string shown = visible_text(name);
    log::warning("Not downloading {}: {}", visible_text(info.path), why);
    const auto now = Clock::now();
    const std::string timestamp = local_timestamp(now);
    Json entry =
        make_queue_entry({fmt::format("{}_{}", shown, epoch_seconds(now)), type, shown, info.path,
                          "", info.host, port, timestamp, info.size, info.nickname});
    // Set after make_queue_entry, so that these values stand whatever status it filled in.
    entry["status"] = "error";
    entry["error"] = why;
    return {
        std::move(entry),
        {shown, "Error: " + why, info.nickname.empty() ? "Unknown" : info.nickname, timestamp, ""},
        std::nullopt};
}

}  // namespace

std::optional<NewDownload> new_file_download(const DestinationChoice& choice,
                                             const SearchResult& file_info) {
    // Checked before the name, so a result without a host leaves no queue entry, not even a
    // refused one.
    if (file_info.host.empty()) {
        choice.desktop.show_error("Download Error", "Invalid peer information");
        return std::nullopt;
    }
    // A port of 0 or below becomes 9000; 7001 stays 7001.
    const int port = file_info.port > 0 ? file_info.port : default_peer_port;
    const std::string remote_name = last_path_component(file_info.path);
    // Must come before the chooser, which offers this name, and before the id, which is built from
    // it.
    if (!is_safe_component(remote_name)) return refused_name(file_info, "file", port, remote_name);
    const auto answer = choice.desktop.ask_save_file(
        {"Save File As", choice.paths.resolve(choice.state.download_directory),
         readable(remote_name), ""});
    // A cancel returns before the remembered directory changes or the settings are saved.
    if (!answer) return std::nullopt;
    const std::string chosen = save_path_keeping_remote_name(*answer, remote_name);
    // Only the parent is remembered: saving to /d/x.iso makes /d the next folder offered.
    choice.state.download_directory = std::filesystem::path(chosen).parent_path().string();
    choice.save_settings();

    const auto now = Clock::now();
    const std::string timestamp = local_timestamp(now);
    // The id keeps the peer's name, while the entry and the row show the name the file is saved
    // under, which the user may have changed.
    const std::string file_id = fmt::format("{}_{}", remote_name, epoch_seconds(now));
    const std::string file_name = base_name(chosen);
    // The placeholder is for the row alone. The queue entry is given the nickname as it came,
    // since peer_nickname_of takes an empty one to mean that none was recorded.
    const std::string nickname = file_info.nickname.empty() ? "Unknown" : file_info.nickname;
    return NewDownload{
        make_queue_entry({file_id, "file", file_name, file_info.path, chosen, file_info.host, port,
                          timestamp, file_info.size, file_info.nickname, file_info.host6,
                          file_info.port6}),
        {file_name, "Starting...", nickname, timestamp, chosen},
        TransferRequest{false, file_info.host, port, file_info.path, chosen, file_name, file_id,
                        DownloadId{}, file_info.host6, file_info.port6}};
}

std::optional<NewDownload> new_folder_download(const DestinationChoice& choice,
                                               const SearchResult& folder_info) {
    if (folder_info.host.empty()) {
        choice.desktop.show_error("Download Error", "Invalid peer information");
        return std::nullopt;
    }
    const int port = folder_info.port > 0 ? folder_info.port : default_peer_port;
    const std::string folder_name = last_path_component(folder_info.path);
    // The user picks only the parent folder, and this name is joined to it afterwards. Without the
    // check, a name of ".." would lead out of the folder chosen.
    if (!is_safe_component(folder_name))
        return refused_name(folder_info, "folder", port, folder_name);
    const auto chosen = choice.desktop.ask_directory(
        "Select Destination for Folder", choice.paths.resolve(choice.state.download_directory));
    if (!chosen) return std::nullopt;
    // The folder picked is remembered, not the download's own: picking /d for "music" offers /d
    // again next time and writes to /d/music.
    choice.state.download_directory = *chosen;
    choice.save_settings();

    const auto now = Clock::now();
    const std::string timestamp = local_timestamp(now);
    const std::string file_id = fmt::format("{}_{}", folder_name, epoch_seconds(now));
    const std::string local_path = (std::filesystem::path(*chosen) / folder_name).string();
    const std::string nickname = folder_info.nickname.empty() ? "Unknown" : folder_info.nickname;
    return NewDownload{
        make_queue_entry({file_id, "folder", folder_name, folder_info.path, local_path,
                          folder_info.host, port, timestamp, folder_info.size, folder_info.nickname,
                          folder_info.host6, folder_info.port6}),
        {folder_name, "Starting...", nickname, timestamp, local_path},
        TransferRequest{true, folder_info.host, port, folder_info.path, local_path, folder_name,
                        file_id, DownloadId{}, folder_info.host6, folder_info.port6}};
}

}  // namespace zandrel::downloads
