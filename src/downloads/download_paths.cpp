#include "downloads/download_paths.h"

#include <algorithm>
#include <cctype>
#include <vector>

#include "wire/utf8.h"

namespace zandrel::downloads {
namespace {

// The components of a lexically normal path, without the empty one a trailing "/" leaves.
std::vector<std::filesystem::path> components(const std::filesystem::path& p) {
    std::vector<std::filesystem::path> out;
    for (const auto& part : p.lexically_normal())
        if (!part.empty() && part != ".") out.push_back(part);
    return out;
}

}  // namespace

std::string base_name(const std::string& path) {
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string save_path_keeping_remote_name(const std::string& chosen,
                                          const std::string& remote_name) {
    const std::string proposed = wire::readable(remote_name);
    if (proposed == remote_name || base_name(chosen) != proposed) return chosen;
    const auto exact = std::filesystem::path(chosen).parent_path() / remote_name;
    // The box asked before replacing the name it showed, not this one: never write over it.
    std::error_code ec;
    if (std::filesystem::exists(exact, ec) || ec) return chosen;
    return exact.string();
}

std::optional<std::filesystem::path> entry_target(const std::filesystem::path& folder,
                                                  const std::string& relative_path) {
    if (relative_path.find('\0') != std::string::npos) return std::nullopt;
    // A Windows peer separates with "\"; here the same tree is built with "/".
    std::string local = relative_path;
    std::replace(local.begin(), local.end(), '\\', '/');
    // "C:..." names a drive there, whatever this system makes of it.
    if (local.size() >= 2 && local[1] == ':' && std::isalpha(static_cast<unsigned char>(local[0])))
        return std::nullopt;
    const std::filesystem::path relative(local);
    if (relative.is_absolute() || relative.has_root_name() || relative.has_root_directory())
        return std::nullopt;
    const auto base = components(folder);
    const auto joined = (folder / relative).lexically_normal();
    const auto target = components(joined);
    if (target.size() <= base.size()) return std::nullopt;
    for (std::size_t i = 0; i < base.size(); ++i)
        if (target[i] != base[i]) return std::nullopt;
    // A relative folder that starts with ".." could be matched by a path climbing the same
    // way; the part beyond the folder must not climb at all.
    for (std::size_t i = base.size(); i < target.size(); ++i)
        if (target[i] == "..") return std::nullopt;
    return joined;
}

}  // namespace zandrel::downloads
