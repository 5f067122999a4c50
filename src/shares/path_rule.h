#pragma once
// Which requested paths the peer file server may serve: a path is granted when, after lexical
// normalisation, it is a shared folder or lies beneath one, and when, with links resolved, it
// still lies inside that shared folder with its links resolved.
#include <string>
#include <string_view>

#include "shares/shared_folders.h"

namespace zandrel::shares {

// The separator of the serving system ('/' here, '\\' on Windows).
char system_separator();

// Lexical normalisation: separators unified to `separator` (with '\\', "/" becomes "\\"),
// repeated separators collapsed, "." removed, each ".." removed with the component before it,
// a trailing separator dropped. Never makes a path absolute, follows no link, keeps case.
std::string normalize_path(std::string_view path, char separator);

// Whether a normalised path equals a normalised folder or lies beneath it. Exact comparison,
// so a folder "Share2" does not lie beneath "Share".
bool is_within(std::string_view path, std::string_view folder, char separator);

// The lexical half of the rule, over every shared folder.
bool is_lexically_shared(std::string_view path, const FolderList& shared_folders, char separator);

// The absolute path with every link resolved (as far as the path exists); empty on failure.
std::string resolve_links(const std::string& path);

// Whether `path` with its links resolved lies inside `folder` with its links resolved. A path
// that does not exist yet is resolved as far as it exists.
bool resolves_within(const std::string& path, const std::string& folder);

// The whole rule on this system: granted when one shared folder passes both halves.
bool is_access_granted(const std::string& path, const FolderList& shared_folders);

}  // namespace zandrel::shares
