/*
 * Turns a folder tree into a flat list of records, each holding a path, a size in bytes, a path
 * relative to the top and a kind. scan_folder checks that the folder exists, then lets a Walk
 * collect records while it recurses and adds up the sizes of the files it meets; that sum becomes
 * the size of the top folder's own record. Subfolder sizes come from a separate recursion,
 * folder_size, because a subfolder's record is written before the walk enters it.
 */
#include "sharing/scan_folder.h"

#include <filesystem>
#include <system_error>

#include "base/app_log.h"

namespace zandrel::sharing {
namespace {

namespace fs = std::filesystem;

std::string join(const std::string& folder, const std::string& name) {
    if (!folder.empty() && folder.back() == '/') return folder + name;
    return folder + "/" + name;
}

// Entries of a folder in the order the file system lists them; nothing when unreadable.
std::vector<fs::directory_entry> list_entries(const std::string& folder) {
    std::vector<fs::directory_entry> out;
    std::error_code ec;
    fs::directory_iterator it(folder, ec), end;
    // A failed step sets ec and ends the loop, so the entries read up to then are still returned.
    for (; !ec && it != end; it.increment(ec)) out.push_back(*it);
    return out;
}

bool is_folder(const fs::directory_entry& e) {
    std::error_code ec;
    return e.is_directory(ec);  // follows links, so a link to a folder counts as one
}

bool is_link(const fs::directory_entry& e) {
    std::error_code ec;
    return e.is_symlink(ec);
}

// Total size of every file beneath a folder; unreadable files count 0. Links to folders
// below the top are not followed.
std::int64_t folder_size(const std::string& folder) {
    std::int64_t total = 0;
    for (const auto& e : list_entries(folder)) {
        const std::string path = join(folder, e.path().filename().string());
        if (is_folder(e)) {
            // Skipping linked folders keeps a link to a parent folder from recursing forever.
            if (!is_link(e)) total += folder_size(path);
            continue;
        }
        std::error_code ec;
        const auto size = fs::file_size(path, ec);
        if (!ec) total += static_cast<std::int64_t>(size);
    }
    return total;
}

struct Walk {
    std::string root;
    FolderInventory items;
    std::int64_t file_total = 0;

    std::string relative(const std::string& rel_folder, const std::string& name) const {
        return rel_folder.empty() ? name : rel_folder + "/" + name;
    }

    // With a.txt (10 bytes) and sub/b.txt (5 bytes) the records come out as sub 5, a.txt 10,
    // sub/b.txt 5, and scan_folder then adds the top folder with 15.
    void visit(const std::string& folder, const std::string& rel_folder) {
        const auto entries = list_entries(folder);
        std::vector<std::pair<std::string, std::string>> descend;  // path, relative path
        for (const auto& e : entries) {
            if (!is_folder(e)) continue;
            const std::string name = e.path().filename().string();
            const std::string path = join(folder, name);
            items.push_back({path, folder_size(path), relative(rel_folder, name), "folder"});
            // A linked folder keeps its record and size but is not entered, so what lies behind
            // the link gets no records and does not count in file_total.
            if (!is_link(e)) descend.emplace_back(path, relative(rel_folder, name));
        }
        for (const auto& e : entries) {
            if (is_folder(e)) continue;
            const std::string name = e.path().filename().string();
            const std::string path = join(folder, name);
            std::error_code ec;
            const auto size = fs::file_size(path, ec);
            std::int64_t bytes = 0;
            if (ec)
                log::warning("Could not get size for {}: {}", path, ec.message());
            else
                bytes = static_cast<std::int64_t>(size);
            items.push_back({path, bytes, relative(rel_folder, name), "file"});
            file_total += bytes;
        }
        for (const auto& [path, rel] : descend) visit(path, rel);
    }
};

}  // namespace

std::string folder_name(const std::string& folder_path) {
    std::string p = folder_path;
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    // For "/" the loop above keeps the single slash, and the name comes out empty.
    const auto slash = p.find_last_of('/');
    return slash == std::string::npos ? p : p.substr(slash + 1);
}

FolderInventory scan_folder(const std::string& folder_path) {
    std::error_code ec;
    if (!fs::exists(folder_path, ec)) {
        log::warning("Folder does not exist: {}", folder_path);
        return {};
    }
    Walk walk{folder_path, {}, 0};
    try {
        walk.visit(folder_path, "");
    } catch (const std::exception& e) {
        log::error("Error scanning folder {}: {}", folder_path, e.what());
        // The records gathered before the failure are kept, without the closing record of the top
        // folder.
        return walk.items;
    }
    walk.items.push_back({folder_path, walk.file_total, folder_name(folder_path), "folder"});
    return walk.items;
}

}  // namespace zandrel::sharing
