/*
 * Decides access in two steps, text first and the file system second. is_access_granted normalises
 * the requested path and compares it with each normalised shared folder through is_within; for a
 * folder that passes, resolves_within resolves the links on both sides and compares again. Both
 * steps must succeed for the same folder. No state is kept between calls, so an answer holds for
 * the file system as it was when asked.
 */
#include "shares/path_rule.h"

#include <filesystem>
#include <vector>

namespace zandrel::shares {
namespace {

bool is_drive_prefix(std::string_view path) {
    return path.size() >= 2 && path[1] == ':' &&
           ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'));
}

}  // namespace

std::string resolve_links(const std::string& path) {
    std::error_code ec;
    // Made absolute first, because weakly_canonical can leave a relative path relative when no
    // part of it exists, and that could not be compared with an absolute folder.
    const auto absolute = std::filesystem::absolute(path, ec);
    if (ec) return {};
    const auto real = std::filesystem::weakly_canonical(absolute, ec);
    if (ec) return {};
    return real.string();
}

char system_separator() { return static_cast<char>(std::filesystem::path::preferred_separator); }

std::string normalize_path(std::string_view input, char separator) {
    std::string path(input);
    if (separator == '\\')
        for (char& c : path)
            if (c == '/') c = '\\';

    // Prefix kept as it stands: a drive ("C:") on Windows, then the root separator(s). A UNC
    // path keeps its two leading separators there.
    std::string prefix;
    std::size_t pos = 0;
    if (separator == '\\' && is_drive_prefix(path)) {
        prefix = path.substr(0, 2);
        pos = 2;
    }
    std::size_t seps = 0;
    while (pos + seps < path.size() && path[pos + seps] == separator) ++seps;
    if (seps > 0) {
        // Just two leading separators without a drive count as UNC. Three collapse to one, and so
        // do two after "C:".
        const bool unc = separator == '\\' && prefix.empty() && seps == 2;
        prefix.append(unc ? 2 : 1, separator);
        pos += seps;
    }
    const bool rooted = seps > 0;

    std::vector<std::string_view> parts;
    const std::string_view rest = std::string_view(path).substr(pos);
    std::size_t start = 0;
    // With "/a/./b/../c/" the prefix is "/", "." is skipped, "b" is pushed and popped again, and
    // the empty part after the last separator is dropped, which gives "/a/c".
    while (start <= rest.size()) {
        std::size_t end = rest.find(separator, start);
        if (end == std::string_view::npos) end = rest.size();
        const std::string_view part = rest.substr(start, end - start);
        if (part.empty() || part == ".") {
        } else if (part == "..") {
            // At the root ".." has nothing to remove, so "/../a" becomes "/a", while "../../a"
            // stays whole because a kept ".." is not popped.
            if (!parts.empty() && parts.back() != "..")
                parts.pop_back();
            else if (!rooted)
                parts.push_back(part);  // a relative path keeps leading ".."
        } else {
            parts.push_back(part);
        }
        start = end + 1;
    }

    std::string out = prefix;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) out.push_back(separator);
        out.append(parts[i]);
    }
    if (out.empty()) out.push_back('.');
    return out;
}

bool is_within(std::string_view path, std::string_view folder, char separator) {
    if (path.size() < folder.size() || path.substr(0, folder.size()) != folder) return false;
    if (path.size() == folder.size()) return true;
    // The path is longer than the folder here, so the index is in range. A folder such as "/"
    // already ends in the separator, so the next character need not be one.
    return (!folder.empty() && folder.back() == separator) || path[folder.size()] == separator;
}

bool is_lexically_shared(std::string_view path, const FolderList& shared_folders, char separator) {
    for (const auto& folder : shared_folders)
        if (is_within(path, normalize_path(folder, separator), separator)) return true;
    return false;
}

bool resolves_within(const std::string& path, const std::string& folder) {
    const std::string real_path = resolve_links(path);
    const std::string real_folder = resolve_links(folder);
    // Two failed resolutions are both empty and is_within would call them equal, so failure has to
    // be refused here.
    if (real_path.empty() || real_folder.empty()) return false;
    return is_within(real_path, real_folder, system_separator());
}

bool is_access_granted(const std::string& path, const FolderList& shared_folders) {
    // No file name holds a NUL; the system would cut the path there.
    if (path.find('\0') != std::string::npos) return false;
    const char sep = system_separator();
    const std::string normalized = normalize_path(path, sep);
    for (const auto& folder : shared_folders) {
        if (!is_within(normalized, normalize_path(folder, sep), sep)) continue;
        // A failed resolution moves on to the next folder, since nested shared folders can hold
        // the same path.
        if (resolves_within(normalized, folder)) return true;
    }
    return false;
}

}  // namespace zandrel::shares
