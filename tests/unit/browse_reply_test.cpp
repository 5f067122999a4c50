/*
 * Sends share trees through the browse reply's encoder and decoder and expects them back
 * unchanged, then gives the decoder bodies it must refuse with a ProtocolError. The decoder takes
 * the folder and file counts beside the body, so a test can also make the two disagree. Good trees
 * mostly come from nested nodes that lay_out flattens; bad bodies are written byte by byte with
 * Plain and then packed into a zstd frame. The last test holds the encoder to the size bound that
 * browse_max_size gives for the same counts.
 */
#include "wire/browse_reply.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <zstd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "fixtures/share_tree_nodes.h"

using namespace zandrel;
using test::lay_out;
using wire::ShareTree;

namespace {

ShareTree round_trip(const ShareTree& tree) {
    return wire::decode_browse_body(wire::encode_browse_body(tree), tree.folders.size(),
                                    tree.files.size());
}

// The name counts down as the nesting goes deeper: deep_folder(3) gives level3, in it level2, in
// it level1. Each level holds one leaf.txt, so 200 levels add 200 files.
test::TreeNode deep_folder(int levels) {
    test::TreeNode node{"level" + std::to_string(levels), {{"leaf.txt", 7}}, {}};
    if (levels > 1) node.children.push_back(deep_folder(levels - 1));
    return node;
}

}  // namespace

TEST(BrowseReply, ATreeOfEveryKindRoundTrips) {
    test::TreeNode crowded{"crowded", {}, {}};
    for (int i = 0; i < 10000; ++i)
        crowded.files.push_back({"track " + std::to_string(i), 1000u + static_cast<unsigned>(i)});
    // Names are raw bytes, so some here are not valid UTF-8. One size is beyond 32 bits, and "too
    // deep" is an unlisted folder: it carries sums of 12 files and 3456 bytes but no contents.
    const std::vector<test::TreeNode> roots = {
        {"/home/ann/Music",
         {{"Mart\xednez.mp3", 4'000'000}, {"caf\xc3\xa9.flac", 5'000'000'000ULL}, {"empty", 0}},
         {crowded,
          deep_folder(200),
          {"Empty folder", {}, {}},
          {"\xff\xfe odd bytes", {{"\x80", 1}}, {{"inner", {}, {}}}},
          {"too deep", {}, {}, false, 12, 3456}}},
        {"/", {{"at the top", 3}}, {}},
        {"/srv/empty share", {}, {}},
    };
    const auto tree = lay_out(roots);
    const auto back = round_trip(tree);
    EXPECT_EQ(back, tree);

    // The paths a download takes come back whole: the root's path, then the bytes below.
    const auto find = [&](const std::string& name) {
        // Gives the first folder with exactly this name, so it suits only names that occur once in
        // the tree. A missing name throws, which fails the test with the name in the message.
        for (std::uint32_t i = 0; i < back.folders.size(); ++i) {
            if (back.folders[i].name == name) return i;
        }
        throw std::runtime_error("no folder " + name);
    };
    EXPECT_EQ(back.folder_path(find("inner")), "/home/ann/Music/\xff\xfe odd bytes/inner");
    EXPECT_EQ(back.relative_path(find("inner")), "\xff\xfe odd bytes/inner");
    EXPECT_EQ(back.relative_path(0), "");
    EXPECT_EQ(back.folder_path(find("/")), "/");
    std::string deepest = "/home/ann/Music";
    for (int level = 200; level >= 1; --level) deepest += "/level" + std::to_string(level);
    EXPECT_EQ(back.folder_path(find("level1")), deepest);
    // The root's sum takes in everything below it: 10000 in "crowded", 3 of its own, 200 leaves, 1
    // under the odd bytes and the 12 that the unlisted folder only reports, 10216 in all.
    EXPECT_EQ(back.folders[0].total_files, 10000u + 3 + 200 + 1 + 12);
}

// With both counts zero the body still has to decode, to a tree equal to a default one, rather
// than be refused as empty.
TEST(BrowseReply, NoSharedFoldersIsAnEmptyTree) { EXPECT_EQ(round_trip(ShareTree{}), ShareTree{}); }

TEST(BrowseReply, ATreeLaidOutOtherwiseReadsBackBreadthFirst) {
    // The root's children come after a grandchild.
    ShareTree tree;
    tree.root_count = 1;
    // The order here is /r, a1, a, b, with a1's parent at index 2. Read back breadth first it is
    // /r, a, b, a1, so the indices change and the test compares paths and names instead of whole
    // trees.
    tree.folders = {{"/r", ShareTree::no_parent, 2, 2, 0, 0, 2, 2, true},
                    {"a1", 2, 0, 0, 0, 0, 0, 0, true},
                    {"a", 0, 1, 1, 0, 1, 1, 1, true},
                    {"b", 0, 0, 0, 1, 1, 1, 1, true}};
    tree.files = {{"in a", 1}, {"in b", 1}};
    const auto back = round_trip(tree);
    ASSERT_EQ(back.folders.size(), 4u);
    EXPECT_EQ(back.folder_path(3), "/r/a/a1");
    EXPECT_EQ(back.folders[2].name, "b");
    // The file index is followed through the folder, which shows that b still points at its own
    // file after the move from index 3 to 2.
    EXPECT_EQ(back.files[back.folders[2].first_file].name, "in b");
}

namespace {

// A body's decompressed bytes, written by hand to say what a hostile peer could.
struct Plain {
    // The version byte. The "unknown version" case replaces it with 2 and keeps the rest of a good
    // body.
    std::string bytes{"\x01"};
    Plain& byte(unsigned char b) {
        bytes.push_back(static_cast<char>(b));
        return *this;
    }
    // Writes seven bits a byte, lowest first, with the top bit set on every byte but the last. 300
    // becomes ac 02; zero still takes one byte, and a full 64-bit value takes ten.
    Plain& number(std::uint64_t value) {
        while (value >= 0x80) {
            byte(static_cast<unsigned char>((value & 0x7f) | 0x80));
            value >>= 7;
        }
        return byte(static_cast<unsigned char>(value));
    }
    Plain& name(const std::string& text) {
        number(text.size());
        bytes += text;
        return *this;
    }
    // name, listed, folders, files, total files, total size
    Plain& folder(const std::string& text, int folders = 0, int files = 0) {
        // The folder's total files repeat its own file count and its total size is zero, whatever
        // follows. The caller has to append as many files and child folders as the record
        // announces, unless the mismatch is the point of the case.
        return name(text)
            .byte(1)
            .number(static_cast<unsigned>(folders))
            .number(static_cast<unsigned>(files))
            .number(static_cast<unsigned>(files))
            .number(0);
    }
    Plain& file(const std::string& text) { return name(text).number(1); }
};

std::string compress(const std::string& plain) {
    // ZSTD_compressBound gives room for the worst case, so the call cannot fail for lack of space;
    // the string is then cut to the length written.
    std::string out(ZSTD_compressBound(plain.size()), '\0');
    out.resize(ZSTD_compress(out.data(), out.size(), plain.data(), plain.size(), 1));
    return out;
}

// A frame that does not say its size, as a streaming writer leaves it.
std::string compress_unsized(const std::string& plain, int repeats = 1) {
    ZSTD_CCtx* context = ZSTD_createCCtx();
    std::string out;
    std::string piece(ZSTD_CStreamOutSize(), '\0');
    for (int i = 0; i < repeats; ++i) {
        ZSTD_inBuffer in{plain.data(), plain.size(), 0};
        // All the rounds go into one frame: only the last one ends it, so 1024 repeats of one
        // mebibyte decompress to a single gibibyte.
        const auto mode = i + 1 == repeats ? ZSTD_e_end : ZSTD_e_continue;
        // When ending, the result is what zstd still has to flush, so the loop runs until it is
        // zero. Output comes in pieces because it may not fit in one buffer.
        for (std::size_t left = 1; left != 0 || in.pos < in.size;) {
            ZSTD_outBuffer buffer{piece.data(), piece.size(), 0};
            left = ZSTD_compressStream2(context, &buffer, &in, mode);
            out.append(piece.data(), buffer.pos);
            // When continuing, the result may stay above zero though the input is used up; zstd
            // keeps the rest for a later round, so waiting for zero would be wrong.
            if (mode == ZSTD_e_continue && in.pos == in.size) break;
        }
    }
    ZSTD_freeCCtx(context);
    return out;
}

// Linux reports this in KiB. It is a high-water mark that never falls, so a difference between two
// readings shows how far the peak rose, not what is in use.
long peak_memory_kib() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

}  // namespace

TEST(BrowseReply, AHostileBodyIsRefused) {
    // One root with one child folder and one file. The root's file comes directly after the root's
    // record, before the record of "d", which gives the counts of 2 folders and 1 file used below.
    const auto good = Plain{}.number(1).folder("/r", 1, 1).file("f").folder("d");
    const auto good_body = compress(good.bytes);
    // Many cases are this body with one thing changed, so it must be accepted first; otherwise
    // they could be refused for another reason.
    ASSERT_NO_THROW(wire::decode_browse_body(good_body, 2, 1));
    const std::string bomb(4 << 20, '\0');

    struct Case {
        const char* what;
        std::string body;
        // The counts passed to the decoder, as if the reply's header had stated them.
        std::size_t folders, files;
    };
    // Each body is meant to break one rule. In "a folder without a parent", for instance, one root
    // is announced and /r claims no children, yet a second record follows; in "a name longer than
    // its record" a length of 40 is followed by two bytes.
    const std::vector<Case> cases = {
        {"empty", "", 2, 1},
        {"not zstd", "just some bytes", 2, 1},
        {"frame cut short", good_body.substr(0, good_body.size() - 3), 2, 1},
        {"bytes after the frame", good_body + "x", 2, 1},
        {"two frames", good_body + good_body, 2, 1},
        {"a bomb that says its size", compress(bomb), 2, 1},
        {"a bomb that does not", compress_unsized(bomb), 2, 1},
        {"counts beyond what a reader takes", good_body, wire::browse_max_folders + 1, 1},
        {"more folders in the header", good_body, 3, 1},
        {"fewer folders in the header", good_body, 1, 1},
        {"more files in the header", good_body, 2, 2},
        {"fewer files in the header", good_body, 2, 0},
        {"unknown version", compress("\x02" + good.bytes.substr(1)), 2, 1},
        {"body cut inside a record", compress(good.bytes.substr(0, good.bytes.size() - 2)), 2, 1},
        {"trailing bytes in the body", compress(good.bytes + '\0'), 2, 1},
        {"more roots than folders", compress(Plain{}.number(3).folder("/r").folder("/s").bytes), 2,
         0},
        {"a child beyond the folders",
         compress(Plain{}.number(1).folder("/r", 2, 0).folder("d").bytes), 2, 0},
        {"a file beyond the files", compress(Plain{}.number(1).folder("/r", 0, 2).file("f").bytes),
         1, 1},
        {"a folder without a parent",
         compress(Plain{}.number(1).folder("/r").folder("orphan").bytes), 2, 0},
        {"an unlisted folder with contents",
         compress(Plain{}
                      .number(1)
                      .name("/r")
                      .byte(0)
                      .number(0)
                      .number(1)
                      .number(1)
                      .number(0)
                      .file("f")
                      .bytes),
         1, 1},
        {"unknown flags",
         compress(
             Plain{}.number(1).name("/r").byte(3).number(0).number(0).number(0).number(0).bytes),
         1, 0},
        {"a number of eleven bytes",
         compress(Plain{}.number(1).name("/r").byte(1).number(0).number(0).bytes +
                  std::string(10, '\xff') + '\x01' + '\0'),
         1, 0},
        {"a name longer than its record", compress(Plain{}.number(1).number(40).bytes + "/r"), 1,
         0},
        // Sizes go on as signed 64-bit numbers; one beyond them would come out negative.
        {"a file larger than a file can be",
         compress(Plain{}.number(1).folder("/r", 0, 1).name("f").number(1ULL << 63).bytes), 1, 1},
        {"a folder's sum larger than a file can be",
         compress(Plain{}
                      .number(1)
                      .name("/r")
                      .byte(1)
                      .number(0)
                      .number(0)
                      .number(0)
                      .number(1ULL << 63)
                      .bytes),
         1, 0},
        {"a file name longer than a component",
         compress(Plain{}.number(1).folder("/r", 0, 1).file(std::string(256, 'a')).bytes), 1, 1},
    };
    for (const auto& c : cases) {
        EXPECT_THROW(wire::decode_browse_body(c.body, c.folders, c.files), wire::ProtocolError)
            << c.what;
    }

    // A frame of a gibibyte that fits in a packet is refused once past the counts' bound, not
    // after taking the memory.
    const auto gib_bomb = compress_unsized(std::string(1 << 20, '\0'), 1024);
    ASSERT_LT(gib_bomb.size(), 1u << 20);
    // Read after the bomb is built, so that the memory spent on making it is not counted against
    // the decoder.
    const auto before = peak_memory_kib();
    EXPECT_THROW(wire::decode_browse_body(gib_bomb, 1000, 1000), wire::ProtocolError);
    // The limit is 64 MiB, a sixteenth of what the frame would unpack to.
    EXPECT_LT(peak_memory_kib() - before, 64 * 1024);

    // A name a peer sends becomes a local path later, so what cannot be one is refused.
    const std::vector<std::string> bad_components = {"",    ".", "..",
                                                     "a/b", "/", std::string("a\0b", 3)};
    for (const auto& name : bad_components) {
        const auto as_file = compress(Plain{}.number(1).folder("/r", 0, 1).file(name).bytes);
        EXPECT_THROW(wire::decode_browse_body(as_file, 1, 1), wire::ProtocolError) << name;
        // The root claims one child here, so the bad name is the only thing wrong with the body.
        const auto as_folder = compress(Plain{}.number(1).folder("/r", 1, 0).folder(name).bytes);
        EXPECT_THROW(wire::decode_browse_body(as_folder, 2, 0), wire::ProtocolError) << name;
    }
    // A root is an absolute path, and "/" alone is accepted in the round trip above. Refused are
    // relative paths, dot components and doubled or trailing slashes. The last one needs its
    // length of 4 given, or the string would end at the zero byte.
    const std::vector<std::string> bad_roots = {
        "", "Music", "/a/../b", "/a/./b", "/a//b", "/a/", "//", "/..", std::string("/a\0b", 4)};
    for (const auto& root : bad_roots) {
        const auto body = compress(Plain{}.number(1).folder(root).bytes);
        EXPECT_THROW(wire::decode_browse_body(body, 1, 0), wire::ProtocolError) << root;
    }
}

TEST(BrowseReply, TheSizeBoundHoldsForTheLongestNamesThatDoNotCompress) {
    ShareTree tree;
    tree.root_count = 1;
    std::string root = "/";
    // A slash at every 200th position keeps each component to 199 characters, so the root is as
    // long as allowed without any component being too long.
    for (std::size_t at = 1; root.size() < wire::browse_max_root_name; ++at)
        root += at % 200 == 0 ? '/' : static_cast<char>('a' + (at * 7919) % 26);
    tree.folders.push_back({root.substr(0, wire::browse_max_root_name)});
    // The largest numbers a reader takes.
    constexpr auto largest_size = static_cast<std::uint64_t>(INT64_MAX);
    // All 64 bits set make this number ten bytes long in the body, while the largest size, with 63
    // bits, takes nine.
    tree.folders[0].total_files = ~std::uint64_t{0};
    tree.folders[0].total_size = largest_size;
    std::uint32_t seed = 1;
    for (int i = 0; i < 2000; ++i) {
        std::string name;
        while (name.size() < wire::browse_max_name) {
            // A fixed seed and wrapping unsigned arithmetic give the same names on every run. The
            // characters run from '!' to 'z', which includes the slash that no file name may hold;
            // it is replaced below.
            seed = seed * 1103515245u + 12345u;
            name += static_cast<char>('!' + (seed >> 16) % 90);
        }
        std::replace(name.begin(), name.end(), '/', '_');
        tree.files.push_back({name, largest_size});
    }
    tree.folders[0].file_count = 2000;
    tree.folders[0].first_folder = 1;  // where a reader places a folder without children
    const auto body = wire::encode_browse_body(tree);
    EXPECT_LE(body.size(), wire::browse_max_size(1, 2000));
    EXPECT_EQ(round_trip(tree), tree);
    // Beyond either count limit the bound is zero, so no body is small enough for such counts.
    EXPECT_EQ(wire::browse_max_size(wire::browse_max_folders + 1, 0), 0u);
    EXPECT_EQ(wire::browse_max_size(0, wire::browse_max_files + 1), 0u);
}
