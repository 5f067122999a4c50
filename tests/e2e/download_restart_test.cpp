// The real hub, a sharing client in this process and the real client program downloading a
// 256 MiB file (64 MiB in the variants) from it through a relay that counts what the sharer sends.
// The program is killed at about half of the transfer and started again: the download resumes from
// the partial file, starts again from byte 0 when the sharer's file was edited in between (where
// no compared byte shows it), and against a peer that ignores offsets. The file always ends
// byte-exact.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <future>

#include "app/file_explorer_client.h"
#include "downloads/download_records.h"
#include "fixtures/child_process.h"
#include "fixtures/fake_desktop.h"
#include "fixtures/hub_process.h"
#include "fixtures/peer_relay.h"
#include "fixtures/random_bytes.h"
#include "fixtures/sandbox.h"
#include "fixtures/wait_for.h"
#include "net/tcp_socket.h"

namespace zandrel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using downloads::Json;

// Runs each RestartCase with the downloader as a separate process, so that it can be killed
// outright. SetUp puts the relay in front of the sharer's port and seeds the downloader's queue
// file with an entry that points at the relay, so the program downloads without user action. The
// test then watches from outside: size_of follows the partial file, queue_status reads the queue
// file and the relay's count shows how much was sent after the restart. Calls to start_downloader
// and kill_downloader must alternate, because both work on control and run.
std::uint64_t size_of(const fs::path& p) {
    std::error_code ec;
    const auto n = fs::file_size(p, ec);
    // A file that does not exist yet counts as 0 bytes, so the size can be polled before the
    // download has created it.
    return ec ? 0 : n;
}

// Compares in 1 MiB pieces, so the downloaded file is never held in memory whole. A missing or
// short file fails on gcount.
bool holds(const fs::path& p, const std::string& content) {
    std::ifstream in(p, std::ios::binary);
    std::string chunk(1 << 20, '\0');
    for (std::size_t at = 0; at < content.size(); at += chunk.size()) {
        in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
        if (static_cast<std::size_t>(in.gcount()) != std::min(chunk.size(), content.size() - at) ||
            content.compare(at, static_cast<std::size_t>(in.gcount()), chunk, 0,
                            static_cast<std::size_t>(in.gcount())) != 0)
            return false;
    }
    // When the content is an exact multiple of 1 MiB, as in all the cases here, the last read
    // stops right at its end without noticing extra bytes. The peek makes a longer file fail.
    return in.peek() == std::char_traits<char>::eof();
}

struct RestartCase {
    const char* label;
    std::uint64_t file_size;
    bool peer_ignores_offset;
    // Other bytes, same size, near the start: far before the bytes a resume compares, so only
    // the sharer's modification time tells the download that its partial file is outdated.
    bool file_edited_between_runs;
    double most_sent_after_restart;  // of the file's size
};

// GoogleTest finds this by argument-dependent lookup and prints the label instead of the raw bytes
// of the struct.
void PrintTo(const RestartCase& c, std::ostream* os) { *os << c.label; }

class DownloadRestartTest : public ::testing::TestWithParam<RestartCase> {
  protected:
    void SetUp() override {
        file_size = GetParam().file_size;
        content = test::random_bytes(file_size, 21);
        shared = box.write("sharer/share/big.bin", content);
        box.write("sharer/client_settings.ini",
                  fmt::format("[Client]\nnickname = Sharer\nsecurity_key = {}\n"
                              "shared_folders = {}\nupload_speed_limit = {}\n",
                              hub.key(), (box / "sharer" / "share").string(),
                              file_size / 2 / 1024));  // KB/s: about two seconds a file
        qputenv("ZANDREL_HTTP_FIRST_PORT", "0");
        ClientOptions o;
        o.working_dir = (box / "sharer").string();
        o.desktop = std::make_shared<test::FakeDesktop>();
        o.exit_process_on_close = false;
        o.command_line.server_host = hub.host();
        o.command_line.server_port = hub.port();
        sharer = std::make_unique<FileExplorerClient>(std::move(o));
        ASSERT_TRUE(test::wait_for([&] { return accepts(sharer->state().client_port); }));
        relay = std::make_unique<test::PeerRelay>(sharer->state().client_port,
                                                  GetParam().peer_ignores_offset
                                                      ? test::PeerRelay::Peer::without_offsets
                                                      : test::PeerRelay::Peer::as_it_is);

        Json entry = downloads::make_queue_entry({"big.bin_1700000000", "file", "big.bin",
                                                  shared.string(), local().string(), "127.0.0.1",
                                                  relay->port(), "2026-12-21 06:00:00",
                                                  static_cast<std::int64_t>(file_size), "Sharer"});
        box.write("downloader/downloads_queue.json", Json::array({entry}).dump(2));
        box.write("downloader/client_settings.ini",
                  fmt::format("[Client]\nnickname = Getter\nsecurity_key = {}\n", hub.key()));
    }
    void TearDown() override {
        if (run.valid()) {
            control->send(SIGKILL);
            run.get();
        }
        relay.reset();
        if (sharer) sharer->on_closing();
    }

    static bool accepts(int port) {
        try {
            net::TcpSocket::connect("127.0.0.1", port, 1.0);
            return true;
        } catch (const net::NetError&) {
            return false;
        }
    }
    fs::path local() const { return box / "downloader" / "downloads" / "big.bin"; }
    // The downloader rewrites this file while the test polls it, so a failed read or parse becomes
    // an empty status and the caller tries again.
    std::string queue_status() const {
        try {
            return Json::parse(test::read_file(box / "downloader" / "downloads_queue.json"))[0]
                .value("status", "");
        } catch (const std::exception&) {
            return {};  // being replaced right now
        }
    }
    // Returns at once; the process is waited for on another thread. The lambda copies o, but o
    // holds a raw pointer to control, so control may be replaced only after the previous run was
    // collected with get().
    void start_downloader() {
        control = std::make_unique<test::ProcessControl>();
        test::ProcessOptions o;
        o.args = {ZANDREL_CLIENT_PATH, "--server", hub.host(), "--server-port",
                  std::to_string(hub.port())};
        o.working_dir = (box / "downloader").string();
        o.extra_env = {"QT_QPA_PLATFORM=offscreen",
                       "ZANDREL_IP_ECHO_URLS=", "ZANDREL_ROUTE_PROBE_ADDRESS=127.0.0.1",
                       "ZANDREL_HTTP_FIRST_PORT=0"};
        // Longer than the 60 s and 90 s waits in the test, so a stuck download fails at the wait
        // and not through this timeout.
        o.timeout = 120s;
        o.control = control.get();
        run = std::async(std::launch::async, [o] { return test::run_process(o); });
    }
    // SIGKILL cannot be caught, so the client gets no chance to save anything on its way out.
    // Collecting the result also guarantees that the partial file has stopped growing.
    void kill_downloader() {
        control->send(SIGKILL);
        EXPECT_EQ(run.get().exit_status, -1) << "the downloader ended by itself";
    }

    test::Sandbox box;
    test::HubProcess hub;
    std::uint64_t file_size = 0;
    std::string content;
    fs::path shared;
    std::unique_ptr<FileExplorerClient> sharer;
    std::unique_ptr<test::PeerRelay> relay;
    std::unique_ptr<test::ProcessControl> control;
    // Declared after control so that it is destroyed first: the destructor of a std::async future
    // blocks until the thread is done, and that thread uses control.
    std::future<test::ProcessResult> run;
};

TEST_P(DownloadRestartTest, KilledAtHalfAndStartedAgainEndsByteExact) {
    const auto& c = GetParam();
    start_downloader();
    ASSERT_TRUE(test::wait_for([&] { return size_of(local()) >= file_size / 2; }, 60s));
    kill_downloader();
    const std::uint64_t kept = size_of(local());
    ASSERT_LT(kept, file_size);
    if (c.file_edited_between_runs) {
        for (std::size_t i = 4096; i < 4196; ++i) content[i] = static_cast<char>(~content[i]);
        const std::int64_t before = test::modified_ns(shared);
        {
            std::fstream f(shared, std::ios::in | std::ios::out | std::ios::binary);
            f.seekp(4096);
            f.write(content.data() + 4096, 100);
        }
        // As an edit a second later leaves it, whatever the clock's grain.
        test::set_modified_ns(shared, before + 1'000'000'000);
    }

    relay->reset_count();
    start_downloader();
    ASSERT_TRUE(test::wait_for([&] { return queue_status() == "completed"; }, 90s))
        << queue_status();
    EXPECT_TRUE(holds(local(), content));
    const double sent = static_cast<double>(relay->bytes_sent()) / static_cast<double>(file_size);
    EXPECT_LE(sent, c.most_sent_after_restart) << "sent " << sent << " of the file";
}

INSTANTIATE_TEST_SUITE_P(
    Downloads, DownloadRestartTest,
    // The other two cases need no 256 MiB to show their point, and the suite runs on two cores.
    ::testing::Values(RestartCase{"ResumesFromThePartialFile", 256ull << 20, false, false, 0.55},
                      RestartCase{"PeerIgnoringOffsetsSendsItAll", 64ull << 20, true, false, 1.01},
                      RestartCase{"EditedAtThePeerStartsAgain", 64ull << 20, false, true, 1.56}),
    [](const ::testing::TestParamInfo<RestartCase>& p) { return std::string(p.param.label); });

}  // namespace
}  // namespace zandrel
