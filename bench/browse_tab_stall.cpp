// The Browse tab's longest UI-thread stall while a member's tree of a million files arrives
// from a peer on loopback, is shown, and the user opens folders, sorts and filters: the
// largest gap between the ticks of a 1 ms timer, against the largest gap of the same timer on
// an idle event loop in the same run. Goal: never over 50 ms.
//   bench_browse_tab_stall [files] [percent of them in one folder]   (1,000,000 and 10)
#include <fmt/format.h>

#include <QApplication>
#include <QLineEdit>
#include <QMainWindow>
#include <QTimer>
#include <QTreeView>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "net/tcp_socket.h"
#include "people/view/browse_tab.h"
#include "wire/browse_reply.h"
#include "wire/message.h"
#include "wire/receive.h"

using namespace zandrel;
using Clock = std::chrono::steady_clock;
using wire::ShareTree;

namespace {

// One shared folder of 100 artists, each of 10 albums, whose files share the count out; the
// last album holds a share of all files (a tenth by default), so that sorting and filtering
// meet a big folder.
ShareTree music_tree(std::size_t file_count, std::size_t big_percent) {
    ShareTree tree;
    tree.root_count = 1;
    constexpr std::uint32_t artists = 100, albums = 10;
    const std::size_t big = file_count / 100 * big_percent;
    const std::size_t per_album = (file_count - big) / (artists * albums - 1);
    tree.folders.push_back({"/home/ann/Music", ShareTree::no_parent, 1, artists, 0, 0, 0, 0});
    for (std::uint32_t a = 0; a < artists; ++a)
        tree.folders.push_back(
            {fmt::format("Artist {:03}", a), 0, 1 + artists + a * albums, albums, 0, 0, 0, 0});
    for (std::uint32_t a = 0; a < artists; ++a)
        for (std::uint32_t b = 0; b < albums; ++b) {
            const bool last = a == artists - 1 && b == albums - 1;
            const std::size_t n =
                last ? file_count - per_album * (artists * albums - 1) : per_album;
            ShareTree::Folder album{fmt::format("Album {:02}", b),
                                    1 + a,
                                    0,
                                    0,
                                    static_cast<std::uint32_t>(tree.files.size()),
                                    static_cast<std::uint32_t>(n),
                                    0,
                                    n};
            for (std::size_t f = 0; f < n; ++f) {
                const std::uint64_t size = 1'000'000 + (f * 7919) % 9'000'000;
                tree.files.push_back({fmt::format("{:06} Track {}.flac", f, (f * 31) % 997), size});
                album.total_size += size;
            }
            tree.folders.push_back(album);
        }
    // Sums upward: albums into artists into the root.
    for (std::size_t i = tree.folders.size(); i-- > 1;) {
        ShareTree::Folder& f = tree.folders[i];
        tree.folders[f.parent].total_files += f.total_files;
        tree.folders[f.parent].total_size += f.total_size;
    }
    return tree;
}

// The largest gap between the ticks of a 1 ms timer while it runs.
struct GapMeter {
    QTimer tick;
    Clock::time_point last = Clock::now();
    double longest_ms = 0;
    std::string during = "start";
    std::string longest_during;
    GapMeter() {
        tick.setTimerType(Qt::PreciseTimer);
        tick.setInterval(1);
        QObject::connect(&tick, &QTimer::timeout, [this] {
            const auto now = Clock::now();
            const double gap = std::chrono::duration<double, std::milli>(now - last).count();
            if (gap > longest_ms) {
                longest_ms = gap;
                longest_during = during;
            }
            last = now;
        });
    }
    void start() {
        last = Clock::now();
        longest_ms = 0;
        tick.start();
    }
};

void run_for(int ms) {
    QTimer::singleShot(ms, [] { QCoreApplication::exit(0); });
    QCoreApplication::exec();
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const std::size_t file_count = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1'000'000;

    const std::size_t big_percent =
        argc > 2 ? std::min<std::size_t>(std::strtoull(argv[2], nullptr, 10), 99) : 10;
    const ShareTree tree = music_tree(file_count, big_percent);
    const std::string body = wire::encode_browse_body(tree);
    const std::string header =
        wire::dumps(wire::make_browse_header(body.size(), tree.folders.size(), tree.files.size()));
    auto listener = net::TcpListener::bind("127.0.0.1", 0);
    std::thread peer([&] {
        auto conn = listener.accept();
        wire::receive_complete_message(conn, 30.0);
        conn.send_all(fmt::format("{}:{}", header.size(), header));
        conn.send_all(body);
    });

    QMainWindow window;
    window.resize(1200, 800);
    window.show();
    GapMeter meter;

    // The baseline: the same timer on the idle loop with the window shown.
    meter.start();
    run_for(1000);
    const double idle_ms = meter.longest_ms;

    meter.start();
    people::BrowseTabHooks hooks;
    const int port = listener.port();
    hooks.addresses = [port] {
        return std::optional<downloads::PeerAddresses>({"127.0.0.1", port, "", 0});
    };
    const auto made = Clock::now();
    auto* tab = new people::BrowseTab("ann", nullptr, hooks, {});
    window.setCentralWidget(tab);
    bool shown = false;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (!shown && tab->status_text().contains(QStringLiteral(" folders, "))) {
            shown = true;
            QCoreApplication::exit(0);
        }
    });
    meter.during = "fetch and show";
    poll.start(5);
    QTimer::singleShot(120'000, [] { QCoreApplication::exit(1); });
    QCoreApplication::exec();
    poll.stop();
    const double fetch_ms = std::chrono::duration<double, std::milli>(Clock::now() - made).count();
    peer.join();

    // What the user does next, one step at a time with the loop running between them.
    QTreeView& folders = *tab->folder_view();
    const QModelIndex root = tab->folders().index(0, 0);
    const QModelIndex last_artist = tab->folders().index(99, 0, root);
    const std::vector<std::pair<std::string, std::function<void()>>> steps = {
        {"expand the root", [&] { folders.expand(root); }},
        {"expand an artist", [&] { folders.expand(tab->folders().index(0, 0, root)); }},
        {"choose an album",
         [&] {
             folders.setCurrentIndex(tab->folders().index(0, 0, tab->folders().index(0, 0, root)));
         }},
        {"expand the last artist", [&] { folders.expand(last_artist); }},
        {"choose the big album",
         [&] { folders.setCurrentIndex(tab->folders().index(9, 0, last_artist)); }},
        {"sort by size", [&] { tab->files_view()->sortByColumn(1, Qt::AscendingOrder); }},
        {"sort by name", [&] { tab->files_view()->sortByColumn(0, Qt::DescendingOrder); }},
        {"filter", [&] { tab->filter_entry()->setText(QStringLiteral("Track 99")); }},
        {"clear the filter", [&] { tab->filter_entry()->clear(); }},
        {"choose the root", [&] { folders.setCurrentIndex(root); }},
    };
    double worst_ms = meter.longest_ms;
    std::string worst_during = meter.longest_during;
    std::fprintf(stderr, "  %-24s %6.1f ms\n", "fetch and show", meter.longest_ms);
    for (const auto& [what, step] : steps) {
        meter.start();
        meter.during = what;
        QTimer::singleShot(0, step);
        run_for(200);
        std::fprintf(stderr, "  %-24s %6.1f ms\n", what.c_str(), meter.longest_ms);
        if (meter.longest_ms > worst_ms) {
            worst_ms = meter.longest_ms;
            worst_during = what;
        }
    }

    std::printf("browse_tab_stall: %.3f\n", worst_ms / std::max(idle_ms, 1.0));
    std::fprintf(stderr,
                 "  %zu files, %zu folders, %zu bytes of body (%.1f a file); fetched and shown in "
                 "%.0f ms\n  longest UI stall %.1f ms (%s); idle loop's longest gap %.1f ms; "
                 "goal: never over 50 ms\n",
                 tree.files.size(), tree.folders.size(), body.size(),
                 static_cast<double>(body.size()) / static_cast<double>(tree.files.size()),
                 fetch_ms, worst_ms, worst_during.c_str(), idle_ms);
    return 0;
}
