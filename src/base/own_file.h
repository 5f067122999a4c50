#pragma once
// The files the client keeps for itself (log, chat log, queue, history, window layout, lock)
// hold what the user said, searched and fetched: they are the owner's alone. None is ever
// reached through a symbolic link in its own place: the client never makes one there, and
// following one would write, lock or re-mode whatever file it names.
#include <cstdio>
#include <optional>
#include <string>

namespace zandrel {

// Opens the file with the flags of open(2), without following a symbolic link in its last
// component; with O_CREAT a new file is owner-only. A file of ours that others may read is
// made owner-only. Throws std::system_error naming the path.
int open_own_file(const std::string& path, int flags);

// The same, created when missing, as a stream that appends; nullptr with errno set when it
// cannot be opened.
std::FILE* open_own_file_to_append(const std::string& path);

// The whole file; nothing when it does not exist. Throws std::system_error naming the path.
std::optional<std::string> read_own_file(const std::string& path);

}  // namespace zandrel
