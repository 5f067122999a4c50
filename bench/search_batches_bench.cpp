// A search answer of 10,000 matching items from three peers, from the reply's arrival to the
// last batch in the results tree, against the floor the batches themselves set (200 batches,
// 20 ms apart). Meanwhile a 10 ms timer on the UI thread measures its longest stall.
#include <fmt/format.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

#include "desktop/desktop.h"
#include "fixtures/fake_desktop.h"
#include "net/tcp_socket.h"
#include "search/search_exchange.h"
#include "search/view/results_view.h"
#include "ui/main_window.h"
#include "ui/notebook.h"
#include "wire/message.h"
#include "wire/receive.h"
#include "wire/search_framing.h"

using namespace zandrel;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int item_count = 10000;
constexpr int peer_count = 3;

std::string reply_body() {
    static const char* const kinds[] = {"mp3", "txt", "png", "zip", "py", "json"};
    wire::Json results = wire::Json::object();
    for (int p = 0; p < peer_count; ++p) {
        wire::Json files = wire::Json::array();
        // The items are dealt out in turn: peer 0 gets 0, 3, 6 and so on, 3,334 in all, and the
        // other two 3,333 each. Item 7 goes to peer 1 as "Music/album0000/Track 00007.txt" with
        // size 4103.
        for (int i = p; i < item_count; i += peer_count) {
            const bool folder = i % 10 == 0;
            const std::string rel = fmt::format("Music/album{:04}/Track {:05}{}{}", i / 10, i,
                                                folder ? "" : ".", folder ? "" : kinds[i % 6]);
            files.push_back({{"path", "/home/peer" + std::to_string(p) + "/share/" + rel},
                             {"size", folder ? 40960000 : 4096 + i},
                             {"relative_path", rel},
                             {"type", folder ? "folder" : "file"}});
        }
        results[fmt::format("{:08x}", 0xa0000000u + static_cast<unsigned>(p))] = {
            {"address", wire::Json::array({"127.0.0.1", 41000 + p})},
            {"nickname", fmt::format("peer{}", p)},
            {"files", files}};
    }
    return wire::dumps({{"status", "success"}, {"results", results}});
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);

    // Built before the server thread starts, so making the large reply is no part of the measured
    // time.
    const std::string framed = wire::frame_search_reply(reply_body());
    auto listener = net::TcpListener::bind("127.0.0.1", 0);
    std::atomic<long long> reply_sent_ns{0};
    std::thread server([&] {
        auto conn = listener.accept();
        wire::receive_complete_message(conn, 10.0);
        // Stored before the send, so the measured time includes the transfer. A value other than
        // zero also tells the ticker below that the reply is on its way. The count is in the
        // clock's own ticks, and main turns it back through Clock::duration, so the unit matches.
        reply_sent_ns = Clock::now().time_since_epoch().count();
        conn.send_all(framed);
    });

    ClientState state;
    state.peer_id = "0a1b2c3d";
    state.server_host = "127.0.0.1";
    state.server_port = listener.port();
    // The real window's results tree, shown, so every batch is laid out and painted.
    test::FakeDesktop desktop;
    search::SearchExchange exchange(state, desktop, search::ServerSession{[] { return true; }, {}});
    MainWindow window(state, *new ui::Notebook);
    window.place_search_results(new search::ResultsView(exchange, desktop));
    window.show();

    // The UI thread's stall: how late a 10 ms timer fires, from the reply's arrival on.
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    Clock::time_point last_tick = Clock::now();
    double worst_stall_ms = 0;
    // Two ticks 35 ms apart count as a stall of 25 ms. last_tick moves on before the reply as
    // well, so the first gap measured reaches back no further than the tick before it.
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const auto now = Clock::now();
        if (reply_sent_ns.load() != 0) {
            const double late =
                std::chrono::duration<double, std::milli>(now - last_tick).count() - 10.0;
            worst_stall_ms = std::max(worst_stall_ms, late);
        }
        last_tick = now;
    });
    ticker.start(10);

    Clock::time_point finished_at{};
    std::size_t rows = 0;
    // The end is noted when the exchange reports its last insertion, which also leaves the event
    // loop.
    QObject::connect(&exchange, &search::SearchExchange::insertion_finished,
                     [&](std::size_t total) {
                         finished_at = Clock::now();
                         rows = total;
                         QCoreApplication::exit(0);
                     });
    QTimer::singleShot(50, [&] {
        last_tick = Clock::now();
        exchange.search_files("track");
    });
    // Gives up waiting after 60 s; rows is then still 0, which the return value counts as a
    // failure.
    QTimer::singleShot(60000, [] { QCoreApplication::exit(1); });
    app.exec();
    server.join();

    const Clock::time_point sent{Clock::duration(reply_sent_ns.load())};
    const double elapsed_ms = std::chrono::duration<double, std::milli>(finished_at - sent).count();
    // Adding 49 before the whole-number division rounds a part batch up: 10049 / 50 is 200, and
    // 200 batches of 20 ms make 4000 ms. A run of 4400 ms thus prints 1.100.
    const double floor_ms = static_cast<double>((item_count + 49) / 50) * 20.0;
    std::printf("search_batches: %.3f\n", elapsed_ms / floor_ms);
    std::fprintf(stderr,
                 "  rows %zu in %.0f ms from the reply's arrival; floor %.0f ms; goal <= 1.2\n",
                 rows, elapsed_ms, floor_ms);
    std::fprintf(stderr, "  UI thread's longest stall: %.1f ms (goal < 50 ms)\n", worst_stall_ms);
    // A fast run that lost or doubled rows must not pass, so the total has to match exactly.
    return rows == static_cast<std::size_t>(item_count) ? 0 : 1;
}
