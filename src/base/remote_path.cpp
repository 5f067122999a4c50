/*
 * Strips a drive prefix before looking for separators: "C:a.mp3" gives "a.mp3", and "a/" gives an
 * empty string.
 */
#include "base/remote_path.h"

namespace zandrel {

std::string last_path_component(std::string_view path) {
    if (path.size() >= 2 && path[1] == ':') path.remove_prefix(2);
    const auto sep = path.find_last_of("/\\");
    return std::string(sep == std::string_view::npos ? path : path.substr(sep + 1));
}

}  // namespace zandrel
