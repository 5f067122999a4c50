/*
 * Settles where downloads write, handling paths as bytes and cutting them only at "/". The path
 * returned by the save box may first get its remote name back; a stored path is later taken apart
 * into folder and name, and throws when that name is no safe component. Folder entries are placed
 * by appending their checked components to a copy of the download's own place.
 */
#include "downloads/download_paths.h"

#include "base/remote_path.h"
#include "base/utf8.h"
#include "downloads/local_name.h"

namespace zandrel::downloads {

std::string base_name(const std::string& path) {
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string save_path_keeping_remote_name(const std::string& chosen,
                                          const std::string& remote_name) {
    const std::string proposed = readable(remote_name);
    if (proposed == remote_name || base_name(chosen) != proposed) return chosen;
    const auto exact = std::filesystem::path(chosen).parent_path() / remote_name;
    // The box asked before replacing the name it showed, not this one: never write over it.
    std::error_code ec;
    // A failed check counts as occupied, so the exact name is used only when its absence is
    // certain.
    if (std::filesystem::exists(exact, ec) || ec) return chosen;
    return exact.string();
}

LocalTarget local_target_of(const std::string& local_path, const std::string& remote_path) {
    if (local_path.empty()) throw UnsafeName(last_path_component(remote_path));
    const auto slash = local_path.find_last_of('/');
    LocalTarget target;
    target.name = slash == std::string::npos ? local_path : local_path.substr(slash + 1);
    // In "/a.txt" the slash is at 0 and substr would give an empty folder, hence the "/" case.
    if (slash != std::string::npos) target.folder = slash == 0 ? "/" : local_path.substr(0, slash);
    if (!is_safe_component(target.name)) throw UnsafeName(target.name);
    return target;
}

std::optional<LocalPlace> entry_place(const LocalPlace& own, const std::string& relative_path) {
    auto components = entry_components(relative_path);
    if (!components) return std::nullopt;
    LocalPlace place = own;
    place.insert(place.end(), components->begin(), components->end());
    return place;
}

}  // namespace zandrel::downloads
