// The peer-side search over a shared tree of 100,000 files in 1,000 folders, with the empty
// query and a selective one, against `find -printf '%s'` over the same tree.
// Ratio: search time / find time (goal <= 1.5).
#include "bench_util.h"
#include "fixtures/peer_protocol.h"

using namespace zandrel;
using namespace zandrel::bench;

namespace {

// 10 folders, each with 9 subfolders, each with 10 below them: 1,000 folders, 100 files each.
void build_tree(const fs::path& root) {
    int n = 0;
    const auto fill = [&](const fs::path& folder) {
        fs::create_directories(folder);
        for (int f = 0; f < 100; ++f, ++n) {
            const auto path = folder / fmt::format("file_{:06d}.dat", n);
            const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (fd < 0 || ::ftruncate(fd, n % 5000) != 0) throw std::runtime_error("create failed");
            ::close(fd);
        }
    };
    for (int a = 0; a < 10; ++a) {
        const auto top = root / fmt::format("Top_{}", a);
        fill(top);
        for (int b = 0; b < 9; ++b) {
            const auto mid = top / fmt::format("Mid_{}", b);
            fill(mid);
            for (int c = 0; c < 10; ++c) fill(mid / fmt::format("Leaf_{}", c));
        }
    }
}

}  // namespace

int main() {
    Results results;
    ScratchFolder scratch;
    const auto root = scratch.path() / "shared";
    build_tree(root);
    RunningServer server({root.string()});

    const double find_time = find_sizes_time(root, 5);

    for (const auto& [name, query] : {std::pair<std::string, std::string>{"empty", ""},
                                      {"selective", "file_0123"},
                                      {"folders", "leaf_3"}}) {
        std::size_t count = 0;
        const double t = best_of(5, [&] {
            const auto reply = test::peer_exchange(
                server.port(), wire::Json{{"command", "search_files"}, {"query", query}});
            count = wire::parse(reply)["files"].size();
        });
        std::fprintf(stderr, "query '%s': %zu records, %.1f ms (find %.1f ms)\n", query.c_str(),
                     count, t * 1000, find_time * 1000);
        results.line("peer_search_" + name + "_query_vs_find", t / find_time);
    }
    return 0;
}
