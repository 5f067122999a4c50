#pragma once
// The browse reply: a length-prefixed header {"type": "browse", "encoding": "zstd", "size": B,
// "folders": F, "files": N}, then B bytes, one zstd frame of the tree. docs/protocol.md
// ("Browsing a member's shared files") describes the body byte by byte.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "wire/message.h"
#include "wire/protocol_error.h"
#include "wire/share_tree.h"

namespace zandrel::wire {

// What a reader accepts at most; the peer's header names the counts before any body arrives.
inline constexpr std::size_t browse_max_folders = std::size_t{1} << 22;
inline constexpr std::size_t browse_max_files = std::size_t{1} << 23;
// A folder's name below its root is one component (Linux: at most 255 bytes); a root's is the
// shared folder's absolute path (at most PATH_MAX).
inline constexpr std::size_t browse_max_name = 255;
inline constexpr std::size_t browse_max_root_name = 4096;
// Decompressed bytes a reader allows at most, whatever the counts: a zstd bomb stops here.
inline constexpr std::size_t browse_max_body = std::size_t{1} << 29;
// Chosen so that a folder of a million files encodes well under a second at well under 30
// bytes a file (bench/browse_answer.cpp measures both).
inline constexpr int browse_zstd_level = 3;

// The most body bytes (`size`) a reply of these counts can need, so that a reader bounds what
// it takes in before it decompresses: 0 when the counts are beyond what a reader takes.
std::size_t browse_max_size(std::size_t folders, std::size_t files);

Json make_browse_header(std::size_t body_size, std::size_t folders, std::size_t files);

// The tree as one zstd frame. Folders go out breadth first, which is the layout the reader
// rebuilds, so a tree of another layout reads back re-laid but with the same contents.
std::string encode_browse_body(const ShareTree& tree);

// Reads a body against its header's counts. Throws ProtocolError on anything malformed: not
// one zstd frame, more decompressed bytes than the counts allow, counts other than the
// header's, a child or file beyond the counts, a name that could not be a name on the peer's
// disk (empty, "." or "..", with '/' or NUL; a root that is not an absolute path), a size or
// a folder's sum beyond 2^63 - 1.
ShareTree decode_browse_body(std::string_view compressed, std::size_t folders, std::size_t files);

// Whether a name from a peer can be one component of a path here.
bool is_browse_component(std::string_view name);
// Whether a root's name is an absolute path of such components ("/" alone included).
bool is_browse_root_path(std::string_view path);

}  // namespace zandrel::wire
