/*
 * Answers browse requests and share totals straight from the disk. A request is first turned into
 * roots, each carrying the shared folder's resolved path; each root is then walked into a tree,
 * and the trees are joined into one answer. Trees, subtree counts and totals all read folders
 * through list_folder, so they agree on which entries exist. The resolved share path is handed
 * down every level unchanged, because links are judged against the whole share and not the folder
 * they lie in.
 */
#include "shares/browse_walk.h"

#include <sys/stat.h>

#include "base/app_log.h"
#include "shares/directory_listing.h"
#include "shares/path_rule.h"
#include "shares/share_walk.h"
#include "wire/browse_reply.h"

namespace zandrel::shares {
namespace {

bool is_directory(const std::string& path) {
    struct stat st {};
    // stat follows links, so a link to a folder counts as one, and a path that cannot be looked up
    // does not.
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The entries a browse lists; `real_share` decides for links.
void list_folder(const std::string& folder, const std::string& real_share,
                 FolderListing<std::string>& listing) {
    auto dir = OpenDirectory::open(folder);
    // A folder that cannot be opened leaves the listing empty, so it counts as an empty folder and
    // the rest of the walk goes on.
    if (!dir) return;
    for (auto& e : dir->read_entries()) {
        // A linked_directory matches neither branch and is left out, which also keeps the walk
        // from running in circles through links.
        if (e.kind == DirectoryEntry::Kind::directory) {
            listing.folders.emplace_back(e.name, join_path(folder, e.name));
        } else if (e.kind == DirectoryEntry::Kind::file) {
            // The length is looked up through the open folder, so this must happen while dir is
            // alive.
            dir->fill_size(e);
            if (e.size && (!e.is_link || link_inside(join_path(folder, e.name), real_share)))
                listing.files.push_back({std::move(e.name), static_cast<std::uint64_t>(*e.size)});
        }
    }
}

BrowseRoot whole_share(const std::string& share) {
    // The outgoing name is normalized, while the folder to walk keeps the spelling of the
    // settings.
    return {normalize_path(share, system_separator()), share, share, resolve_links(share), ""};
}

}  // namespace

std::variant<BrowseRefusal, std::vector<BrowseRoot>> browse_roots(
    const BrowseRequest& request, const FolderList& shared_folders) {
    std::vector<BrowseRoot> roots;
    if (!request.path) {
        for (const auto& share : shared_folders) {
            auto root = whole_share(share);
            // A reader takes a root only as an absolute path; a folder set as another (by hand
            // in the settings file) would spoil the whole answer.
            if (wire::is_browse_root_path(root.name))
                roots.push_back(std::move(root));
            else
                log::warning("Not browsable, since not an absolute path: {}", share);
        }
        return roots;
    }
    const char sep = system_separator();
    const auto path = normalize_path(*request.path, sep);
    // Access is decided before the disk is asked, so a path outside the shares gets access_denied
    // whether or not it exists.
    if (!is_access_granted(path, shared_folders)) return BrowseRefusal::access_denied;
    if (!is_directory(path) || !wire::is_browse_root_path(path))
        return BrowseRefusal::folder_not_found;
    for (const auto& share : shared_folders) {
        const auto folder = normalize_path(share, sep);
        // The path must lie in the share both as written and after links are resolved. The first
        // share that passes wins, which settles the case of one shared folder inside another.
        if (!is_within(path, folder, sep) || !resolves_within(path, share)) continue;
        auto root = whole_share(share);
        // Only the name and folder move down to the requested path; share and real_share stay
        // those of the whole share, so links are still measured against it.
        root.name = root.folder = path;
        // Past the folder and the separator after it ("/" itself ends in one).
        const auto skip = folder.size() + (folder.ends_with(sep) ? 0 : 1);
        // For the share "/srv/music" and the path "/srv/music/a/b", skip is 11 and the rest is
        // "a/b". For the share "/", skip is 1 and "/etc" leaves "etc".
        root.below_share = path.size() > folder.size() ? path.substr(skip) : "";
        roots.push_back(std::move(root));
        return roots;
    }
    return BrowseRefusal::access_denied;
}

wire::ShareTree walk_share_tree(const BrowseRoot& root, std::uint32_t depth) {
    // Both callbacks judge links by the same real_share, so a folder that is merely counted
    // follows the same rules as one that is listed.
    return build_share_tree(
        root.name, root.folder, depth,
        [&](const std::string& folder, FolderListing<std::string>& listing) {
            list_folder(folder, root.real_share, listing);
        },
        [&](const std::string& folder) { return walk_subtree_count(folder, root.real_share); });
}

// Adds up the folder's own entries and then those of each subfolder. The folder itself is not
// counted: two files beside a subfolder holding one file give 1 folder and 3 files. list_folder
// has closed its folder before the recursion starts, so depth does not pile up open descriptors.
SubtreeCount walk_subtree_count(const std::string& folder, const std::string& real_share) {
    SubtreeCount count;
    FolderListing<std::string> listing;
    list_folder(folder, real_share, listing);
    count.folders = listing.folders.size();
    count.files = listing.files.size();
    for (const auto& file : listing.files) count.size += file.size;
    for (const auto& [name, path] : listing.folders) {
        const auto below = walk_subtree_count(path, real_share);
        count.folders += below.folders;
        count.files += below.files;
        count.size += below.size;
    }
    return count;
}

BrowseAnswer browse_by_walk(const BrowseRequest& request, const FolderList& shared_folders) {
    auto roots = browse_roots(request, shared_folders);
    // A refusal goes back with an empty tree, before any folder is walked.
    if (const auto* refusal = std::get_if<BrowseRefusal>(&roots)) return {*refusal, {}};
    std::vector<wire::ShareTree> trees;
    for (const auto& root : std::get<std::vector<BrowseRoot>>(roots))
        trees.push_back(walk_share_tree(root, request.depth));
    return {BrowseRefusal::none, join_share_trees(std::move(trees))};
}

ShareTotals totals_by_walk(const FolderList& shared_folders) {
    ShareTotals totals;
    for (const auto& share : shared_folders) {
        const auto count = walk_subtree_count(share, resolve_links(share));
        // A share is counted here and not in totals.folders, which holds just the folders below
        // it.
        ++totals.shared_folders;
        totals.folders += count.folders;
        totals.files += count.files;
        totals.size += count.size;
    }
    return totals;
}

std::optional<std::int64_t> linked_file_size(const std::string& path,
                                             const std::string& real_share) {
    struct stat st {};
    // stat follows the link, so a broken one fails here before its place in the share is examined,
    // and st describes the target.
    if (::stat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode) || !link_inside(path, real_share))
        return std::nullopt;
    return static_cast<std::int64_t>(st.st_size);
}

}  // namespace zandrel::shares
