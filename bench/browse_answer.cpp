// The browse answer of the real file server from the share index, for 1,000,000 files in one
// folder and for as many spread over 1,000 folders: the time to build and encode the answer,
// the time to fetch it over loopback, and the bytes a file on the wire. Baselines from the same
// run: `find -printf '%s'` over the same tree (the walk that lists the same names and sizes),
// and a plain zstd of the names alone at the same level.
// Goals: answered in under 1 s at 1M files, at most 30 bytes a file.
//
// `bench_browse_answer N` runs on N files in a scratch folder instead (CI runs it once on a tiny
// tree). The 1M trees take a while to make, so they are kept between runs in
// $ZANDREL_BENCH_TREES (default /tmp/zandrel-bench-trees); remove that folder when done.
#include "peer/browse_answer.h"

#include <sys/stat.h>
#include <zstd.h>

#include <fstream>

#include "bench_util.h"
#include "fixtures/peer_protocol.h"
#include "wire/browse_reply.h"

using namespace zandrel;
using namespace zandrel::bench;

namespace {

constexpr std::size_t default_files = 1'000'000;

// Names as a music collection has them: a few words, a track number, a type.
std::string file_name(std::size_t n, std::mt19937& rng) {
    static const char* const words[] = {
        "Blue",  "Night", "River", "Song",   "Love",  "Dance", "Light", "Heart",
        "Rain",  "Fire",  "Road",  "Dream",  "Stone", "Sky",   "Sea",   "Moon",
        "Live",  "Remix", "Intro", "Outro",  "Home",  "City",  "Wind",  "Gold",
        "Ghost", "Wild",  "Slow",  "Summer", "Lost",  "Time",  "Echo",  "Shadow"};
    const auto word = [&] { return words[rng() % std::size(words)]; };
    static const char* const types[] = {".mp3", ".flac", ".ogg", ".m4a"};
    return fmt::format("{:07} {} {} - {} {}{}", n, word(), word(), word(), word(),
                       types[rng() % std::size(types)]);
}

void make_tree(const fs::path& tree, std::size_t files, std::size_t folders) {
    std::mt19937 rng(7);
    for (std::size_t n = 0; n < files; ++n) {
        const auto folder = folders == 1 ? tree : tree / fmt::format("Album {:04}", n % folders);
        if (n < folders) fs::create_directories(folder);
        const auto path = folder / file_name(n, rng);
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0 || ::ftruncate(fd, static_cast<off_t>(rng() % (40u << 20))) != 0)
            throw std::runtime_error("create failed: " + path.string());
        ::close(fd);
    }
}

// A kept tree of `files` files in `folders` folders (1: all in the shared folder itself).
fs::path kept_tree(std::size_t files, std::size_t folders) {
    const char* base = std::getenv("ZANDREL_BENCH_TREES");
    const fs::path root = fs::path(base ? base : "/tmp/zandrel-bench-trees");
    const auto name = fmt::format("browse_{}_in_{}", files, folders);
    const fs::path tree = root / name, done = root / (name + ".complete");
    if (fs::exists(done)) return tree;
    fs::remove_all(tree);
    fs::create_directories(tree);
    make_tree(tree, files, folders);
    std::ofstream(done) << files << "\n";
    return tree;
}

// The names alone, one a line, as one zstd frame at the answer's level.
std::size_t plain_zstd_bytes(const wire::ShareTree& tree) {
    std::string names;
    for (const auto& folder : tree.folders) names += folder.name + "\n";
    for (const auto& file : tree.files) names += file.name + "\n";
    std::string out(ZSTD_compressBound(names.size()), '\0');
    return ZSTD_compress(out.data(), out.size(), names.data(), names.size(),
                         wire::browse_zstd_level);
}

void measure(const Results& results, const std::string& label, const fs::path& tree,
             std::size_t files, int rounds) {
    const FolderList shares = {tree.string()};
    index::ShareIndexes indexes;
    indexes.sync(shares);
    RunningServer running(shares, 0, &indexes);

    peer::BrowseReply reply;
    const double answer_s =
        best_of(rounds, [&] { reply = peer::answer_browse({}, shares, &indexes); });
    if (reply.files != files) throw std::runtime_error("the answer lost files");
    const double served_s = best_of(rounds, [&] {
        const auto fetched = test::fetch(running.port(), wire::Json{{"command", "browse"}});
        if (!fetched || !fetched->complete) throw std::runtime_error("no browse reply");
    });
    const double find_s = find_sizes_time(tree, rounds);
    const auto decoded = wire::decode_browse_body(reply.body, reply.folders, reply.files);
    const auto plain = plain_zstd_bytes(decoded);
    const double per_file = static_cast<double>(reply.body.size()) / static_cast<double>(files);

    std::fprintf(stderr,
                 "%s: %zu files, %zu folders: answer %.3f s, served %.3f s, find %.3f s; "
                 "%zu bytes (%.2f a file), plain zstd of the names %zu bytes\n",
                 label.c_str(), files, reply.folders, answer_s, served_s, find_s, reply.body.size(),
                 per_file, plain);
    results.line("browse_answer_" + label + "_build_encode_vs_find", answer_s / find_s);
    results.line("browse_answer_" + label + "_served_vs_find", served_s / find_s);
    results.line("browse_answer_" + label + "_bytes_per_file", per_file);
    results.line("browse_answer_" + label + "_bytes_vs_plain_zstd_of_names",
                 static_cast<double>(reply.body.size()) / static_cast<double>(plain));
}

}  // namespace

int main(int argc, char** argv) {
    const Results results;
    const std::size_t files = argc > 1 ? std::stoul(argv[1]) : default_files;
    const int rounds = argc > 1 ? 1 : 3;
    try {
        for (const std::size_t folders : {std::size_t{1}, std::size_t{1000}}) {
            const auto label = folders == 1 ? "one_folder" : "1000_folders";
            if (argc > 1) {
                const ScratchFolder scratch;
                make_tree(scratch.path(), files, folders);
                measure(results, label, scratch.path(), files, rounds);
            } else {
                measure(results, label, kept_tree(files, folders), files, rounds);
            }
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "browse_answer: %s\n", e.what());
        return 1;
    }
    return 0;
}
