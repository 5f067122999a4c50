#pragma once
// Opening what the peer file server sends, so that what the access rule checked is what goes
// out: a name swapped for a link to a file outside the share between the check and the open
// is refused at the open.
#include <string>

#include "shares/shared_folders.h"

namespace zandrel::shares {

// Opens `path` read-only, without blocking and without becoming a terminal, resolved beneath
// the shared folder that lexically holds it: with openat2 and RESOLVE_BENEATH from that
// folder, so no link on the way may leave it. Where openat2 refuses (a link with an absolute
// target, or a kernel without it), the path is opened as it stands and kept only when the
// opened file's real path, read from /proc/self/fd, lies inside that folder's real path.
// Returns the descriptor, or -1 with errno set (EACCES when what the name led to lies outside).
int open_beneath_share(const std::string& path, const FolderList& shared_folders);

}  // namespace zandrel::shares
