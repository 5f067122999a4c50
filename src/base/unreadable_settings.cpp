/*
 * Copies a file beside itself under a name stamped with the local time, then limits the copy to
 * its owner; a failure of either step throws.
 */
#include "base/unreadable_settings.h"

#include <fmt/format.h>

#include <ctime>
#include <filesystem>

namespace zandrel {

std::string keep_unreadable_copy(const std::string& path) {
    const std::time_t t = std::time(nullptr);
    std::tm local{};
    localtime_r(&t, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
    std::string copy = fmt::format("{}.unreadable-{}", path, stamp);
    // Copies made within one second share a stamp, so the second gets "-1" and the third "-2".
    for (int n = 1; std::filesystem::exists(copy); ++n)
        copy = fmt::format("{}.unreadable-{}-{}", path, stamp, n);
    // Without options copy_file throws when the target exists, so an earlier copy is not
    // overwritten.
    std::filesystem::copy_file(path, copy);
    // It holds the network key, like the file itself.
    std::filesystem::permissions(
        copy, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    return copy;
}

}  // namespace zandrel
