// A 1 GiB download through the real engine from the real peer file server on loopback, against
// a plain 64 KiB read/write socket copy of the same file into a local file. While the download
// runs, a 10 ms timer on the UI thread measures its worst lateness: the longest stall the
// download's progress updates cause. Then the same download interrupted at half, resumed to
// the end, against the full download. The Downloads view (with its bar, speed, time left and
// done columns) and the Uploads tab fed by the serving side are on screen meanwhile, and the
// stall is the worst of every run. Prints "name: value" lines.
#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <QApplication>
#include <QTimer>
#include <chrono>
#include <filesystem>
#include <random>
#include <thread>
#include <vector>

#include "base/app_log.h"
#include "bench_util.h"
#include "downloads/download_commands.h"
#include "downloads/download_engine.h"
#include "downloads/view/downloads_view.h"
#include "fixtures/fake_desktop.h"
#include "net/tcp_socket.h"
#include "peer/peer_file_server.h"
#include "peer/view/uploads_view.h"
#include "ui/main_window.h"
#include "ui/notebook.h"

using namespace zandrel;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::uint64_t file_size = 1ull << 30;
constexpr std::size_t piece = 64 * 1024;

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// File -> socket -> file, 64 KiB at a time on both sides.
double plain_copy(const fs::path& source, const fs::path& target) {
    auto listener = net::TcpListener::bind("127.0.0.1", 0);
    const auto start = Clock::now();
    std::thread sender([&] {
        auto socket = listener.accept();
        std::vector<char> buffer(piece);
        const int fd = ::open(source.c_str(), O_RDONLY);
        for (ssize_t n; (n = ::read(fd, buffer.data(), buffer.size())) > 0;)
            socket.send_all(buffer.data(), static_cast<std::size_t>(n));
        ::close(fd);
    });
    auto socket = net::TcpSocket::connect("127.0.0.1", listener.port(), 30);
    std::vector<char> buffer(piece);
    const int out = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::uint64_t got = 0;
    for (std::size_t n; (n = socket.recv_some(buffer.data(), buffer.size())) > 0; got += n)
        if (::write(out, buffer.data(), n) != static_cast<ssize_t>(n))
            throw std::runtime_error("write failed");
    ::close(out);
    const double t = seconds_since(start);
    sender.join();
    if (got != file_size) throw std::runtime_error("short plain copy");
    return t;
}

struct EngineRun {
    double seconds = 0;
    double longest_stall_ms = 0;
    long status_updates = 0;
    double ui_busy = 0;  // the UI thread's processor time over the download's time
};

double thread_cpu_seconds() {
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// The whole download, or (from_half) one that an earlier attempt left at half: the partial
// file is there and the queue entry recorded the size the peer announced.
EngineRun engine_download(int port, const fs::path& source, const fs::path& scratch,
                          peer::UploadList& uploads, bool from_half = false) {
    ClientState state;
    ClientPaths paths(scratch.string());
    test::FakeDesktop desktop;
    downloads::DownloadStore store((scratch / "downloads_queue.json").string(),
                                   (scratch / "download_history.json").string());
    downloads::DownloadEngine engine(state, paths, desktop, store, [] {});
    downloads::DownloadCommands commands(state, paths, desktop, store, engine);
    // The real window on its Downloads tab, and the Uploads tab beside it as a window of its
    // own, so both are on screen and painted.
    auto* notebook = new ui::Notebook;
    MainWindow window(state, *notebook);
    notebook->setCurrentIndex(window.downloads_tab_index());
    auto& view = *new downloads::DownloadsView(engine, store, commands);
    window.set_downloads_view(&view);
    peer::UploadsView uploads_tab(uploads);
    window.resize(1280, 600);
    uploads_tab.resize(900, 400);
    window.show();
    uploads_tab.show();
    // Their first painting belongs to the window, not to the download.
    QApplication::processEvents();
    EngineRun run;
    Clock::time_point finished{};
    QObject::connect(&engine, &downloads::DownloadEngine::download_status_changed, &engine,
                     [&](downloads::DownloadId, const QString& status) {
                         ++run.status_updates;
                         if (status.startsWith(QStringLiteral("Downloading"))) return;
                         finished = Clock::now();
                         // Not quit(), which asks the windows to close first: the main
                         // window leaves its closing to the client's shutdown steps.
                         QCoreApplication::exit(0);
                     });
    const std::string local = (scratch / "downloaded.bin").string();
    const downloads::DownloadId id = store.append_to_download_queue(downloads::make_queue_entry(
        {"one_gib_1", "file", "one_gib.bin", source.string(), local, "127.0.0.1", port, "t", 0}));
    if (from_half) {
        fs::copy_file(source, local, fs::copy_options::overwrite_existing);
        fs::resize_file(local, file_size / 2);
        store.set_announced_size(id, file_size);
    }

    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    tick.setInterval(10);
    auto last = Clock::now();
    QObject::connect(&tick, &QTimer::timeout, &tick, [&] {
        const auto now = Clock::now();
        const double late = std::chrono::duration<double, std::milli>(now - last).count() - 10.0;
        run.longest_stall_ms = std::max(run.longest_stall_ms, late);
        last = now;
    });
    const auto start = Clock::now();
    last = start;
    tick.start();
    view.add_download_row(id,
                          {"one_gib.bin", "Starting...", "", "", QByteArray::fromStdString(local)});
    engine.start_transfer(
        {false, "127.0.0.1", port, source.string(), local, "one_gib.bin", "one_gib_1", id});
    const double cpu_before = thread_cpu_seconds();
    QCoreApplication::exec();
    run.seconds = std::chrono::duration<double>(finished - start).count();
    run.ui_busy = (thread_cpu_seconds() - cpu_before) / run.seconds;
    engine.stop();
    if (store.download_queue().at(0)["status"] != "completed" || fs::file_size(local) != file_size)
        throw std::runtime_error("the download did not complete");
    fs::remove(local);
    return run;
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // Results go to the real standard output; the application log written there goes nowhere.
    std::fflush(stdout);
    const int results = ::dup(STDOUT_FILENO);
    const int null_fd = ::open("/dev/null", O_WRONLY);
    ::dup2(null_fd, STDOUT_FILENO);
    ::close(null_fd);

    const char* base = std::getenv("ZANDREL_BENCH_DIR");
    std::string templ = (fs::path(base ? base : "/tmp") / "zandrel-bench-XXXXXX").string();
    if (!::mkdtemp(templ.data())) return 1;
    const fs::path scratch = templ;
    const fs::path source = scratch / "share" / "one_gib.bin";
    fs::create_directories(source.parent_path());
    bench::write_random_file(source, file_size, 11);

    ClientState serving;
    serving.client_port = 0;
    serving.shared_folders.replace({source.parent_path().string()});
    peer::UploadList uploads;
    peer::PeerFileServer server(serving);
    server.set_upload_observer(&uploads);
    server.start();
    while (!server.bind_finished()) std::this_thread::sleep_for(std::chrono::milliseconds(2));

    double best_plain = 1e9, best_engine = 1e9, best_resume = 1e9, worst_stall = 0;
    long updates = 0;
    double ui_busy = 0;
    for (int round = 0; round < 5; ++round) {
        best_plain = std::min(best_plain, plain_copy(source, scratch / "plain.bin"));
        fs::remove(scratch / "plain.bin");
        const EngineRun run = engine_download(server.listening_port(), source, scratch, uploads);
        best_engine = std::min(best_engine, run.seconds);
        worst_stall = std::max(worst_stall, run.longest_stall_ms);
        updates = run.status_updates;
        ui_busy = run.ui_busy;
        const EngineRun resumed =
            engine_download(server.listening_port(), source, scratch, uploads, true);
        best_resume = std::min(best_resume, resumed.seconds);
        worst_stall = std::max(worst_stall, resumed.longest_stall_ms);
    }
    server.stop();
    fs::remove_all(scratch);

    std::fprintf(stderr,
                 "1 GiB: plain 64 KiB copy %.3f s (%.0f MiB/s), engine download %.3f s "
                 "(%.0f MiB/s), %ld row updates reached the UI thread, which was busy %.0f%% "
                 "of the time; resumed from half %.3f s\n",
                 best_plain, 1024 / best_plain, best_engine, 1024 / best_engine, updates,
                 ui_busy * 100, best_resume);
    const std::string text = fmt::format(
        "download_1GiB_vs_64KiB_copy: {:.3f}\ndownload_ui_longest_stall_ms: {:.1f}\n"
        "download_resume_from_half_vs_full: {:.3f}\n",
        best_plain / best_engine, worst_stall, best_resume / best_engine);
    return ::write(results, text.data(), text.size()) < 0 ? 1 : 0;
}
