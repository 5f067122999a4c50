// Peer search through the real peer file server answering from the share index, over trees of
// 10,000, 100,000 and 1,000,000 files (100 files per folder), against `find -printf '%s'` over
// the same tree; the growth of the answer time per 10x files; the index's memory and build
// time; and how soon a change in the largest share reaches the next search.
// Goals: search <= 0.1x find at 1M, growth < 3x per 10x, memory <= 120 MiB over the idle
// client at 1M, build <= 1.5x find, changes visible within 1 s.
//
// Building the trees takes a while and about 1M inodes, so they are kept between runs in
// $ZANDREL_BENCH_TREES (default /tmp/zandrel-bench-trees); remove that folder when done.
#include <malloc.h>
#include <sys/stat.h>

#include <fstream>

#include "bench_util.h"
#include "fixtures/peer_protocol.h"

using namespace zandrel;
using namespace zandrel::bench;

namespace {

constexpr int files_per_folder = 100;
constexpr int top_folders = 100;

// 100 top folders, each holding files / 10,000 subfolders of 100 files.
fs::path tree_of(std::size_t files) {
    const char* base = std::getenv("ZANDREL_BENCH_TREES");
    const fs::path root = fs::path(base ? base : "/tmp/zandrel-bench-trees");
    const fs::path tree = root / fmt::format("files_{}", files);
    const fs::path done = root / fmt::format("files_{}.complete", files);
    if (fs::exists(done)) return tree;
    fs::remove_all(tree);
    const std::size_t per_top = files / files_per_folder / top_folders;
    std::size_t n = 0;
    for (int t = 0; t < top_folders; ++t)
        for (std::size_t s = 0; s < per_top; ++s) {
            const fs::path folder =
                tree / fmt::format("Top_{:02}", t) / fmt::format("Sub_{:03}", s);
            fs::create_directories(folder);
            for (int f = 0; f < files_per_folder; ++f, ++n) {
                const auto path = folder / fmt::format("file_{:07}.dat", n);
                const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
                if (fd < 0 || ::ftruncate(fd, static_cast<off_t>(n % 5000)) != 0)
                    throw std::runtime_error("create failed");
                ::close(fd);
            }
        }
    std::ofstream(done) << n << "\n";
    return tree;
}

double resident_mib() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE)) /
           (1024.0 * 1024.0);
}

std::size_t search_count(int port, const std::string& query) {
    const auto reply =
        test::peer_exchange(port, wire::Json{{"command", "search_files"}, {"query", query}});
    return wire::parse(reply)["files"].size();
}

// Seconds until a search for `query` gives `wanted` records (after `change` ran).
template <typename F>
double until_seen(int port, const std::string& query, std::size_t wanted, F&& change) {
    const auto start = Clock::now();
    change();
    while (search_count(port, query) != wanted) {
        if (seconds_since(start) > 30) throw std::runtime_error("change never seen");
    }
    return seconds_since(start);
}

struct Measured {
    double empty = 0, selective = 0;
};

}  // namespace

int main() {
    Results results;
    const std::vector<std::pair<std::size_t, std::string>> sizes = {
        {10'000, "10k"}, {100'000, "100k"}, {1'000'000, "1m"}};
    std::vector<Measured> measured;
    for (const auto& [files, label] : sizes) {
        const fs::path root = tree_of(files);
        const double find_time = find_sizes_time(root, 3);

        ::malloc_trim(0);  // what earlier sizes freed is not counted as idle
        const double idle = resident_mib();
        index::ShareIndexes indexes;
        const auto start = Clock::now();
        indexes.sync({root.string()});
        const double build = seconds_since(start);
        const double grown = resident_mib() - idle;
        RunningServer server({root.string()}, 0, &indexes);

        Measured m;
        std::size_t empty_count = 0, selective_count = 0;
        m.empty = best_of(5, [&] { empty_count = search_count(server.port(), ""); });
        m.selective = best_of(5, [&] { selective_count = search_count(server.port(), "_0001"); });
        std::fprintf(stderr,
                     "%s files: index built in %.1f ms, %.1f MiB resident (%.0f bytes a file, "
                     "%.1f MiB counted); empty query %.2f ms (%zu), selective %.2f ms (%zu)\n",
                     label.c_str(), build * 1000, grown,
                     grown * 1024 * 1024 / static_cast<double>(files),
                     static_cast<double>(indexes.memory_bytes()) / (1024.0 * 1024.0),
                     m.empty * 1000, empty_count, m.selective * 1000, selective_count);
        results.line("index_search_empty_vs_find_" + label, m.empty / find_time);
        results.line("index_search_selective_vs_find_" + label, m.selective / find_time);
        results.line("index_build_vs_find_" + label, build / find_time);
        results.line("index_memory_mib_" + label, grown);
        if (!measured.empty()) {
            results.line("index_search_empty_growth_per_10x_" + label,
                         m.empty / measured.back().empty);
            results.line("index_search_selective_growth_per_10x_" + label,
                         m.selective / measured.back().selective);
        }
        measured.push_back(m);
        {
            RunningServer walking({root.string()});
            const double walk =
                best_of(files >= 1'000'000 ? 1 : 3, [&] { search_count(walking.port(), ""); });
            std::fprintf(stderr,
                         "%s files: the walk answers the empty query in %.1f ms, find %.1f ms\n",
                         label.c_str(), walk * 1000, find_time * 1000);
        }

        if (files == sizes.back().first) {
            const fs::path folder = root / "Top_42" / "Sub_042";
            const fs::path made = folder / "fresh_probe.dat";
            const fs::path renamed = folder / "fresh_probe_renamed.dat";
            results.line(
                "index_fresh_after_create_seconds_" + label,
                until_seen(server.port(), "fresh_probe", 1, [&] { std::ofstream(made) << "new"; }));
            results.line(
                "index_fresh_after_rename_seconds_" + label,
                until_seen(server.port(), "probe_renamed", 1, [&] { fs::rename(made, renamed); }));
            results.line("index_fresh_after_delete_seconds_" + label,
                         until_seen(server.port(), "fresh_probe", 0, [&] { fs::remove(renamed); }));
        }
    }
    return 0;
}
