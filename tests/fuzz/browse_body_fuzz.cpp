// The browse reply's reader on arbitrary trees: the input is the header's folder and file
// counts (two bytes each) and the body before compression. The reader refuses it, or yields a
// tree whose every range and parent lies inside it and whose every name can become a local
// path, and which writes and reads back to itself.
#include <zstd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "wire/browse_reply.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace zandrel;
    if (size < 4) return 0;
    const std::size_t folders = data[0] | (std::size_t{data[1]} << 8);
    const std::size_t files = data[2] | (std::size_t{data[3]} << 8);
    const std::string plain(reinterpret_cast<const char*>(data) + 4, size - 4);
    std::string body(ZSTD_compressBound(plain.size()), '\0');
    body.resize(ZSTD_compress(body.data(), body.size(), plain.data(), plain.size(), 1));
    wire::ShareTree tree;
    try {
        tree = wire::decode_browse_body(body, folders, files);
    } catch (const wire::ProtocolError&) {
        return 0;
    }
    if (tree.folders.size() != folders || tree.files.size() != files) __builtin_trap();
    if (tree.root_count > folders) __builtin_trap();
    for (std::uint32_t at = 0; at < tree.folders.size(); ++at) {
        const auto& folder = tree.folders[at];
        const bool root = at < tree.root_count;
        if (root != (folder.parent == wire::ShareTree::no_parent)) __builtin_trap();
        if (!root && folder.parent >= at) __builtin_trap();
        if (root ? !wire::is_browse_root_path(folder.name)
                 : !wire::is_browse_component(folder.name))
            __builtin_trap();
        if (std::size_t{folder.first_folder} + folder.folder_count > folders ||
            std::size_t{folder.first_file} + folder.file_count > files)
            __builtin_trap();
        for (std::uint32_t i = 0; i < folder.folder_count; ++i)
            if (tree.folders[folder.first_folder + i].parent != at) __builtin_trap();
        (void)tree.folder_path(at);
    }
    for (const auto& file : tree.files)
        if (!wire::is_browse_component(file.name)) __builtin_trap();
    if (wire::decode_browse_body(wire::encode_browse_body(tree), folders, files) != tree)
        __builtin_trap();
    return 0;
}
