/*
 * Splits a peer's path into local name components and refuses the whole path when one of them is
 * unsafe.
 */
#include "downloads/local_name.h"

#include <cctype>

#include "base/visible_text.h"

namespace zandrel::downloads {

bool is_safe_component(std::string_view name) {
    if (name.empty() || name == "." || name == ".." || name.size() > max_name_bytes) return false;
    if (name.find('/') != std::string_view::npos || name.find('\0') != std::string_view::npos)
        return false;
    // A name that visible_text would alter is refused, not written under its altered form.
    return visible_text(name) == name;
}

UnsafeName::UnsafeName(std::string_view name)
    : std::runtime_error("Unsafe name from peer: " + visible_text(name)) {}

std::optional<std::vector<std::string>> entry_components(std::string_view relative_path) {
    // "C:x" names a drive on the peer's system, whatever this one makes of it.
    if (relative_path.size() >= 2 && relative_path[1] == ':' &&
        std::isalpha(static_cast<unsigned char>(relative_path[0])))
        return std::nullopt;
    std::vector<std::string> components;
    // "a/b\c" gives a, b and c. "a//b", "a/" and an empty path are refused, because each yields an
    // empty component; the last component is checked before the loop returns.
    for (;;) {
        const auto separator = relative_path.find_first_of("/\\");
        const std::string_view component = relative_path.substr(0, separator);
        if (!is_safe_component(component)) return std::nullopt;
        components.emplace_back(component);
        if (separator == std::string_view::npos) return components;
        relative_path.remove_prefix(separator + 1);
    }
}

}  // namespace zandrel::downloads
