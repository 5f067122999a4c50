// The share index against a fresh walk over random trees and random edits: the bytes build a
// small tree, the index is built, more bytes edit the tree (files, folders, links, renames in,
// out and across, removals), and after each batch the index must answer every query exactly
// as the walk does.
#include <fmt/format.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include "fuzz_socket_pair.h"
#include "index/share_indexes.h"
#include "index/share_search.h"
#include "shares/share_walk.h"

namespace fs = std::filesystem;

namespace {

// Few names, so that edits collide, and names equal in lower case or not UTF-8 at all.
const std::vector<std::string> names = {"a",        "A",    "b.dat", "B.DAT", "\xc3\xa4",
                                        "\xc3\x84", "\xff", "sub",   "x.txt", "a b"};
const std::vector<std::string> queries = {"", "a", "\xc3\xa4", ".dat", "x"};

// Turns the fuzz bytes into choices. It points into the caller's buffer without copying it, so it
// must not outlive the call that made it.
class Input {
  public:
    Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    bool more() const { return at_ < size_; }
    // Takes the next byte modulo n: a byte of 200 with n = 6 gives 2. Spent input yields 0, so an
    // edit begun on the last byte still runs to its end, and n = 0 yields 0 without a division and
    // without using up a byte.
    std::size_t pick(std::size_t n) { return n == 0 ? 0 : (more() ? data_[at_++] : 0) % n; }

  private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

// The root comes first in the result, so the list is never empty and a pick by its size is a valid
// index. The walk does not follow links to folders, so a link back to a parent cannot make it
// endless.
std::vector<fs::path> entries_under(const fs::path& root, bool folders_only) {
    std::vector<fs::path> out{root};
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        // is_directory follows links, hence the second test: without it a linked folder would
        // count as a real one.
        if (!folders_only || (it->is_directory(ec) && !it->is_symlink(ec)))
            out.push_back(it->path());
    }
    return out;
}

// Makes one change, drawing its bytes in the order area, folder, name, kind. A change the file
// system refuses, such as a folder renamed into itself, is passed over and the run goes on.
void edit(Input& in, const fs::path& box) {
    std::error_code ec;
    const fs::path top = in.pick(4) == 0 ? box / "outside" : box / "share";
    const auto folders = entries_under(top, true);
    const fs::path folder = folders[in.pick(folders.size())];
    const fs::path named = folder / names[in.pick(names.size())];
    switch (in.pick(6)) {
        case 0:
            fs::create_directory(named, ec);
            break;
        case 1:
            std::ofstream(named, std::ios::binary) << std::string(in.pick(40), 'z');
            break;
        case 2:
            std::ofstream(named, std::ios::binary | std::ios::app) << std::string(in.pick(40), 'y');
            break;
        case 3: {
            const auto all =
                entries_under(in.pick(3) == 0 ? box / "outside" : box / "share", false);
            // The list begins with the root, so this can move the whole share away; later edits
            // then get a list of just the missing root.
            fs::rename(all[in.pick(all.size())], named, ec);
            break;
        }
        case 4: {
            const auto all = entries_under(top, false);
            const fs::path victim = all[in.pick(all.size())];
            if (victim != top) fs::remove_all(victim, ec);
            break;
        }
        case 5: {
            const auto all = entries_under(in.pick(2) ? box / "outside" : box / "share", false);
            fs::create_symlink(all[in.pick(all.size())], named, ec);
            break;
        }
    }
}

// Puts the result in one string, so that the order of the items counts in the comparison too. Of
// found only the mark shows: 501 adds it, 500 does not.
std::string describe(const zandrel::shares::SearchOutcome& o) {
    std::string out = fmt::format("{}{}\n", o.items.size(), o.found > 500 ? " (cut)" : "");
    for (const auto& i : o.items)
        out += fmt::format("{} {} {} {}\n", i.type, i.relative_path, i.size, i.path);
    return out;
}

// Runs right after a batch of edits, often with no sync in between, so search_shares has to take
// in the changes by itself before it answers.
void compare(zandrel::index::ShareIndexes& indexes, const zandrel::FolderList& folders) {
    for (const auto& q : queries) {
        const std::string walked = describe(zandrel::shares::search_shared_folders(q, folders));
        const std::string indexed = describe(zandrel::index::search_shares(q, folders, indexes));
        if (walked != indexed) {
            std::fprintf(stderr, "query '%s'\nwalk:\n%s\nindex:\n%s\n", q.c_str(), walked.c_str(),
                         indexed.c_str());
            std::system(fmt::format("find '{}' -printf '%y %p -> %l\\n' >&2", folders[0]).c_str());
            std::abort();
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const fs::path box = [] {
        zandrel::fuzz::silence_stdout();
        return fs::temp_directory_path() / fmt::format("zandrel-fuzz-index-{}", ::getpid());
    }();
    std::error_code ec;
    fs::remove_all(box, ec);
    fs::create_directories(box / "share");
    fs::create_directories(box / "outside");
    Input in(data, size);
    const std::size_t built = in.pick(24);
    for (std::size_t i = 0; i < built && in.more(); ++i) edit(in, box);

    const std::string share = (box / "share").string();
    // The second folder lies inside the first and need not exist: "sub" is one of the names, so
    // edits can create, replace, move or remove it.
    const zandrel::FolderList folders{share, share + "/sub"};
    zandrel::index::ShareIndexes indexes(zandrel::index::WatchOptions{{}, false});
    indexes.sync(folders);
    compare(indexes, folders);
    while (in.more()) {
        const std::size_t batch = 1 + in.pick(6);
        for (std::size_t i = 0; i < batch && in.more(); ++i) edit(in, box);
        // Now and then the scanner's turn: a folder that came into being gets its index.
        if (in.pick(4) == 0) indexes.sync(folders);
        compare(indexes, folders);
    }
    return 0;
}
