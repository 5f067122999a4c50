#pragma once
// The one check through which a name from a peer becomes a local name: the name a file
// download proposes and saves under, a folder download's own folder, and every component of a
// folder entry's path.
#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace zandrel::downloads {

// What the file systems here allow in one name.
inline constexpr std::size_t max_name_bytes = 255;

// One safe component: not empty, not "." or "..", no "/" or NUL, at most max_name_bytes, and
// shown as it is: no control character and no bidirectional override or isolate, which would
// make the name in a row or a file manager read as another (base/visible_text.h).
bool is_safe_component(std::string_view name);

// A name from a peer that is no safe component: nothing is written under it. The text is
// "Unsafe name from peer: {name}", the name made visible.
class UnsafeName : public std::runtime_error {
  public:
    explicit UnsafeName(std::string_view name);
};

// The components of a folder entry's relative path, separated by "/" or, from a Windows peer,
// "\", each a safe component. Nothing when one is not, which also refuses an absolute path
// (its first component is empty) and one that names a drive ("C:...").
std::optional<std::vector<std::string>> entry_components(std::string_view relative_path);

}  // namespace zandrel::downloads
