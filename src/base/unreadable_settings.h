#pragma once
// A settings file that could not be read whole holds what the user set and the network key:
// before the first save replaces it, it is copied aside (and the keys still readable on their
// own lines are carried into the store meanwhile: carry_readable_keys in base/ini_store.h).
#include <string>

namespace zandrel {

// Copies the file to "{path}.unreadable-{timestamp}" (a further "-N" when that name is taken)
// and returns the copy's path; throws std::filesystem::filesystem_error when it cannot, so
// that the save which would replace the file does not happen.
std::string keep_unreadable_copy(const std::string& path);

}  // namespace zandrel
