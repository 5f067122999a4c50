/*
 * Turns a share tree into one compressed block of bytes and back. The plain body is a version byte
 * and the root count, then one record per folder, breadth first, each followed by its files' names
 * and sizes. No index is written: the reader recovers the links between folders by counting, which
 * works only in that order. It first derives size limits from the header's two counts, then
 * decompresses within them, then builds the tree, checking each name and count as it goes.
 */
#include "wire/browse_reply.h"

#include <zstd.h>

#include <deque>
#include <limits>
#include <memory>

namespace zandrel::wire {

namespace {

constexpr unsigned char body_version = 1;
constexpr unsigned char flag_listed = 1;
// A record's numbers as base-128 varints take at most 10 bytes each.
constexpr std::size_t varint_max = 10;
// The name, a flag byte and five varints: the name's length, the folder and file counts and the
// two totals. That makes 4096 + 1 + 50 = 4147 bytes; a file has two varints, so 255 + 20 = 275.
constexpr std::size_t folder_record_max = browse_max_root_name + 1 + 5 * varint_max;
constexpr std::size_t file_record_max = browse_max_name + 2 * varint_max;

// The leading 1 + varint_max covers the version byte and the root count, so one folder and two
// files give 11 + 4147 + 550 = 4708. The counts must have passed browse_max_size's limits first,
// which keeps the products within a 64-bit size.
std::size_t decompressed_bound(std::size_t folders, std::size_t files) {
    return std::min(browse_max_body,
                    1 + varint_max + folders * folder_record_max + files * file_record_max);
}

// Seven bits a byte, lowest first, the top bit set while more follow: 300 goes out as 0xAC 0x02,
// and 0 as a single zero byte.
void put_varint(std::string& out, std::uint64_t value) {
    while (value >= 0x80) {
        out.push_back(static_cast<char>((value & 0x7f) | 0x80));
        value >>= 7;
    }
    out.push_back(static_cast<char>(value));
}

void put_name(std::string& out, const std::string& name) {
    put_varint(out, name.size());
    out += name;
}

// A cursor over the plain body that throws instead of reading past its end. It holds only a view,
// so the body must outlive it.
class BodyReader {
  public:
    explicit BodyReader(std::string_view body) : body_(body) {}

    bool at_end() const { return at_ == body_.size(); }

    unsigned char byte() {
        if (at_end()) throw ProtocolError("browse body truncated");
        return static_cast<unsigned char>(body_[at_++]);
    }

    std::uint64_t varint() {
        std::uint64_t value = 0;
        for (unsigned shift = 0; shift < 64; shift += 7) {
            const auto b = byte();
            const std::uint64_t bits = b & 0x7fu;
            // Nine bytes carry 63 bits, so the tenth has room for one; a larger value there would
            // lose its upper bits in the shift.
            if (shift == 63 && bits > 1) throw ProtocolError("browse body number too large");
            value |= bits << shift;
            if ((b & 0x80) == 0) return value;
        }
        throw ProtocolError("browse body number too large");
    }

    // A byte count: files and downloads take sizes as signed 64-bit numbers, as the disk does.
    std::uint64_t size() {
        const auto value = varint();
        if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            throw ProtocolError("browse body size larger than a file can be");
        return value;
    }

    std::uint32_t count(std::size_t at_most) {
        const auto value = varint();
        if (value > at_most) throw ProtocolError("browse body count beyond the header's");
        return static_cast<std::uint32_t>(value);
    }

    std::string name(std::size_t at_most) {
        const auto size = varint();
        if (size > at_most) throw ProtocolError("browse body name too long");
        if (size > body_.size() - at_) throw ProtocolError("browse body truncated");
        std::string text(body_.substr(at_, static_cast<std::size_t>(size)));
        at_ += static_cast<std::size_t>(size);
        return text;
    }

  private:
    std::string_view body_;
    std::size_t at_ = 0;
};

struct DecompressContext {
    void operator()(ZSTD_DCtx* context) const { ZSTD_freeDCtx(context); }
};

// The frame's content, refused once it passes `bound` bytes, whatever the frame announces.
std::string decompress_bounded(std::string_view compressed, std::size_t bound) {
    const std::unique_ptr<ZSTD_DCtx, DecompressContext> context(ZSTD_createDCtx());
    if (!context) throw std::bad_alloc();
    std::string out;
    const auto announced = ZSTD_getFrameContentSize(compressed.data(), compressed.size());
    if (announced == ZSTD_CONTENTSIZE_ERROR) throw ProtocolError("browse body is not zstd");
    if (announced != ZSTD_CONTENTSIZE_UNKNOWN && announced > bound) {
        throw ProtocolError("browse body larger than its counts allow");
    }
    ZSTD_inBuffer in{compressed.data(), compressed.size(), 0};
    std::size_t result = 1;
    while (result != 0) {
        // Room for one byte beyond the bound is what makes an excess visible: with a bound of 100
        // and 100 bytes out, the next piece is 1, and filling it trips the check below. out never
        // exceeds the bound here, so piece is at least 1.
        const auto piece = std::min<std::size_t>(ZSTD_DStreamOutSize(), bound + 1 - out.size());
        const auto filled = out.size();
        out.resize(filled + piece);
        ZSTD_outBuffer buffer{out.data() + filled, piece, 0};
        result = ZSTD_decompressStream(context.get(), &buffer, &in);
        out.resize(filled + buffer.pos);
        if (ZSTD_isError(result)) throw ProtocolError("browse body is not valid zstd");
        if (out.size() > bound) throw ProtocolError("browse body larger than its counts allow");
        // Input used up with output room to spare means that another call cannot get further, and
        // the loop would not end. A full piece may only mean that zstd still holds output, so that
        // case goes round again.
        if (result != 0 && in.pos == in.size && buffer.pos < piece) {
            throw ProtocolError("browse body truncated");
        }
    }
    if (result != 0) throw ProtocolError("browse body truncated");
    if (in.pos != in.size) throw ProtocolError("browse body has bytes after its frame");
    return out;
}

}  // namespace

bool is_browse_component(std::string_view name) {
    // The length 2 is spelled out because a view made from the literal alone would stop before the
    // NUL.
    return !name.empty() && name != "." && name != ".." &&
           name.find_first_of(std::string_view("/\0", 2)) == std::string_view::npos;
}

bool is_browse_root_path(std::string_view path) {
    if (path.empty() || path.front() != '/') return false;
    if (path == "/") return true;
    // Running while at <= size gives a trailing slash an empty last component, which is refused:
    // /srv/ fails at position 5, whereas /srv/music passes srv and music and stops at 11.
    for (std::size_t at = 1; at <= path.size();) {
        const auto end = std::min(path.find('/', at), path.size());
        if (!is_browse_component(path.substr(at, end - at))) return false;
        at = end + 1;
    }
    return true;
}

std::size_t browse_max_size(std::size_t folders, std::size_t files) {
    if (folders > browse_max_folders || files > browse_max_files) return 0;
    return ZSTD_compressBound(decompressed_bound(folders, files));
}

// The counts must be those of the records in the body, so what lies below an unlisted folder is
// not counted; decode_browse_body refuses a mismatch.
Json make_browse_header(std::size_t body_size, std::size_t folders, std::size_t files) {
    return Json{{"type", "browse"},
                {"encoding", "zstd"},
                {"size", body_size},
                {"folders", folders},
                {"files", files}};
}

std::string encode_browse_body(const ShareTree& tree) {
    std::string plain;
    plain.reserve(16 + tree.folders.size() * 32 + tree.files.size() * 24);
    plain.push_back(static_cast<char>(body_version));
    put_varint(plain, tree.root_count);
    // Roots A and B, with A1 and A2 under A and B1 under B, go out as A, B, A1, A2, B1, so each
    // folder's children are consecutive.
    std::deque<std::uint32_t> queue;
    for (std::uint32_t root = 0; root < tree.root_count; ++root) queue.push_back(root);
    while (!queue.empty()) {
        const auto& folder = tree.folders[queue.front()];
        queue.pop_front();
        put_name(plain, folder.name);
        plain.push_back(static_cast<char>(folder.listed ? flag_listed : 0));
        // An unlisted folder sends zero counts but keeps its totals; its contents are neither
        // written nor queued.
        const auto children = folder.listed ? folder.folder_count : 0;
        const auto own_files = folder.listed ? folder.file_count : 0;
        put_varint(plain, children);
        put_varint(plain, own_files);
        put_varint(plain, folder.total_files);
        put_varint(plain, folder.total_size);
        for (std::uint32_t i = 0; i < own_files; ++i) {
            const auto& file = tree.files[folder.first_file + i];
            put_name(plain, file.name);
            put_varint(plain, file.size);
        }
        for (std::uint32_t i = 0; i < children; ++i) queue.push_back(folder.first_folder + i);
    }
    std::string compressed(ZSTD_compressBound(plain.size()), '\0');
    const auto size = ZSTD_compress(compressed.data(), compressed.size(), plain.data(),
                                    plain.size(), browse_zstd_level);
    if (ZSTD_isError(size)) throw std::runtime_error(ZSTD_getErrorName(size));
    compressed.resize(size);
    return compressed;
}

ShareTree decode_browse_body(std::string_view compressed, std::size_t folders, std::size_t files) {
    const auto most = browse_max_size(folders, files);
    if (most == 0) throw ProtocolError("browse reply has more entries than a reader takes");
    if (compressed.size() > most) throw ProtocolError("browse body larger than its counts allow");
    const auto plain = decompress_bounded(compressed, decompressed_bound(folders, files));
    BodyReader reader(plain);
    if (reader.byte() != body_version) throw ProtocolError("browse body of an unknown version");

    ShareTree tree;
    tree.root_count = reader.count(folders);
    tree.folders.reserve(folders);
    tree.files.reserve(files);
    // The first index not yet claimed as a child. For the order A, B, A1, A2, B1 it starts at 2;
    // A's two children take 2 and 3, B's one takes 4, and it ends at 5, the folder count.
    std::size_t next_child = tree.root_count;
    for (std::size_t at = 0; at < folders; ++at) {
        // Breadth first: each folder below the roots was announced by a folder before it.
        const bool root = at < tree.root_count;
        if (!root && at >= next_child) throw ProtocolError("browse body folder without parent");
        ShareTree::Folder folder;
        folder.name = reader.name(root ? browse_max_root_name : browse_max_name);
        if (root ? !is_browse_root_path(folder.name) : !is_browse_component(folder.name)) {
            throw ProtocolError("browse body name that cannot be a path's component");
        }
        const auto flags = reader.byte();
        if ((flags & ~flag_listed) != 0) throw ProtocolError("browse body with unknown flags");
        folder.listed = (flags & flag_listed) != 0;
        // Limited to the indexes left, so next_child never passes folders and the subtraction
        // cannot wrap.
        folder.folder_count = reader.count(folders - next_child);
        folder.file_count = reader.count(files - tree.files.size());
        if (!folder.listed && (folder.folder_count != 0 || folder.file_count != 0)) {
            throw ProtocolError("browse body lists the contents of an unlisted folder");
        }
        folder.total_files = reader.varint();
        folder.total_size = reader.size();
        folder.first_folder = static_cast<std::uint32_t>(next_child);
        folder.first_file = static_cast<std::uint32_t>(tree.files.size());
        next_child += folder.folder_count;
        for (std::uint32_t i = 0; i < folder.file_count; ++i) {
            ShareTree::File file;
            file.name = reader.name(browse_max_name);
            if (!is_browse_component(file.name)) {
                throw ProtocolError("browse body name that cannot be a path's component");
            }
            file.size = reader.size();
            tree.files.push_back(std::move(file));
        }
        tree.folders.push_back(std::move(folder));
    }
    // Parents wait for a second pass because a child's record comes after its folder's, so the
    // child had no entry to set while the folder was read.
    for (std::uint32_t at = 0; at < tree.folders.size(); ++at) {
        const auto& folder = tree.folders[at];
        for (std::uint32_t i = 0; i < folder.folder_count; ++i) {
            tree.folders[folder.first_folder + i].parent = at;
        }
    }
    // Too many files are already refused by count() above; this catches too few, and bytes left
    // over after the last record.
    if (next_child != folders || tree.files.size() != files || !reader.at_end()) {
        throw ProtocolError("browse body disagrees with its header's counts");
    }
    return tree;
}

}  // namespace zandrel::wire
