#pragma once
// Paths that peers send: a peer may run on Windows, so its path may use "\"
// and a drive letter ("C:\Users\bob\share\song.mp3") as well as "/".
#include <string>
#include <string_view>

namespace zandrel {

// The last component of a path, after the last "/" or "\" or a drive letter's colon.
std::string last_path_component(std::string_view path);

}  // namespace zandrel
