// The client without a window, as the real program: it shares, serves and resumes its queue with
// the real hub and a windowed client on the other side, answers `zandrel ctl`, never loads Qt
// Widgets nor needs a display, and stops on SIGTERM or SIGINT through the shutdown steps.
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <csignal>
#include <filesystem>
#include <future>

#include "base/app_log.h"
#include "chat/chat_room.h"
#include "downloads/download_records.h"
#include "downloads/download_store.h"
#include "downloads/file_fetch.h"
#include "fixtures/headless_process.h"
#include "fixtures/hub_process.h"
#include "fixtures/loopback_env.h"
#include "fixtures/network_client.h"
#include "fixtures/random_bytes.h"
#include "fixtures/sandbox.h"
#include "fixtures/upnp_gateway.h"
#include "fixtures/wait_for.h"
#include "fixtures/window_parts.h"
#include "net/tcp_socket.h"
#include "peer/peer_file_server.h"
#include "ui/main_window.h"
#include "wire/message.h"

namespace zandrel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using test::read_file;

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// The port and key come from the running hub, so a text made for one hub does not fit another.
// `extra` is appended as it stands inside the [Client] section, so each line of it must be a whole
// `key = value` ending in a newline.
std::string settings_text(const test::HubProcess& hub, const std::string& shared,
                          const std::string& extra = "") {
    return fmt::format(
        "[Client]\nserver_host = 127.0.0.1\nserver_port = {}\nnickname = box\n"
        "security_key = {}\nshared_folders = {}\n{}",
        hub.port(), hub.key(), shared, extra);
}

// Runs `zandrel ctl` while this thread serves the in-process client's events.
test::ProcessResult ctl_pumping(const test::HeadlessProcess& box, std::vector<std::string> words) {
    // `ctl` blocks until the command ends, so it runs on a second thread. `words` is captured by
    // copy, while `box` is captured by reference and stays valid because `get()` below is reached
    // before this function returns.
    auto run = std::async(std::launch::async, [&box, words] { return box.ctl(words); });
    test::wait_for([&] { return run.wait_for(0s) == std::future_status::ready; }, 90s);
    return run.get();
}

std::vector<std::string> server_options(const test::HubProcess& hub) {
    return {"--server", "127.0.0.1", "--server-port", std::to_string(hub.port())};
}

// Members are built before SetUp runs, so the registration delay is set before the hub starts. The
// test bodies start their clients only after SetUp, so those clients see the environment it
// prepares. The hub and the home folder outlive whatever a test body creates.
class HeadlessClientTest : public ::testing::Test {
  protected:
    void SetUp() override {
        qputenv("ZANDREL_HTTP_FIRST_PORT", "0");
        test::keep_clients_on_loopback();
        // This has to come before a HeadlessProcess starts: a child takes its environment at
        // launch, and the first test looks for a display variable in exactly that copy.
        test::remove_display_from_environment();
    }
    test::ScopedEnv registration{"ZANDREL_REGISTRATION_DELAY_MS", "200"};
    test::HubProcess hub;
    test::Sandbox home;
};

// Walks one headless client through a whole life against a windowed peer in this process: start
// with a queue on disk, resume, serve, search, get, refuse, chat, stop. Later steps lean on
// earlier ones; for example the second `get 1` needs the file that the first one fetched.
TEST_F(HeadlessClientTest, SharesServesResumesAndAnswersCtl) {
    test::Sandbox share_w, share_h, saves;
    // Different sizes and seeds give the three files different contents, so one arriving in place
    // of another fails the comparison.
    const std::string queued = test::random_bytes(400'000, 1);
    const std::string fetched = test::random_bytes(300'000, 2);
    const std::string served = test::random_bytes(500'000, 3);
    share_w.write("queued part.bin", queued);
    share_w.write("fetched by ctl.bin", fetched);
    share_h.write("served song.ogg", served);
    test::NetworkClient win(hub, "win", share_w.str());
    ASSERT_TRUE(test::wait_for([&] { return win.connected(); }, 20s));
    std::vector<std::string> room;
    QObject::connect(win.client->chat_room(), &chat::ChatRoom::line_added, win.client.get(),
                     [&](const chat::ChatLine& line) { room.push_back(chat::line_text(line)); });

    // A download queued by an earlier run, from the windowed client.
    const fs::path downloads = home.path() / "downloads";
    // The queue and settings files are written before the process starts, since resuming at
    // start-up is what is tested. The port is read from the windowed client's state only after it
    // has connected.
    home.write("downloads_queue.json",
               downloads::queue_file_text({downloads::make_queue_entry(
                   {"queued part.bin_1", "file", "queued part.bin",
                    (share_w.path() / "queued part.bin").string(),
                    (downloads / "queued part.bin").string(), "127.0.0.1",
                    win.client->state().client_port.load(), "2026-12-20 21:00:00",
                    static_cast<std::int64_t>(queued.size())})}));
    home.write("client_settings.ini", settings_text(hub, share_h.str()));
    test::HeadlessProcess box(home.path(), server_options(hub));
    ASSERT_TRUE(box.listening()) << box.out();

    // The control socket is the owner's alone.
    struct stat socket_stat {};
    ASSERT_EQ(::stat((home.path() / "zandrel.sock").c_str(), &socket_stat), 0);
    // The mask drops the file type bits that `st_mode` also carries and leaves the permissions:
    // 0600 is read and write for the owner, nothing for group and others.
    EXPECT_EQ(socket_stat.st_mode & 0777, 0600u);
    // No widget library in the process, and no display in its environment.
    const json status = box.status();
    const std::string pid = std::to_string(status.at("pid").get<int>());
    // The maps file lists every library loaded into the process. Finding libQt6Core first shows
    // that the listing was read and that Qt is loaded as shared libraries; without that, the
    // absence of libQt6Widgets would prove nothing.
    const std::string maps = read_file("/proc/" + pid + "/maps");
    EXPECT_TRUE(contains(maps, "libQt6Core")) << maps;
    EXPECT_FALSE(contains(maps, "libQt6Widgets"));
    // The text also matches inside WAYLAND_DISPLAY=, so both kinds of display variable are ruled
    // out.
    EXPECT_FALSE(contains(read_file("/proc/" + pid + "/environ"), "DISPLAY="));

    // Resumption of the queue.
    ASSERT_TRUE(test::wait_for(
        [&] {
            // A file that exists may still be growing, so the wait ends only when its whole
            // content matches.
            return fs::exists(downloads / "queued part.bin") &&
                   read_file(downloads / "queued part.bin") == queued;
        },
        30s));

    // The connection is awaited separately because a finished download does not show that the hub
    // has accepted the client, and the table below must say "(connected)". A reply without the
    // field counts as not connected.
    ASSERT_TRUE(test::wait_for([&] { return box.status().value("connected", false); }, 20s));
    const auto status_table = box.ctl({"status"});
    EXPECT_EQ(status_table.exit_status, 0) << status_table.err;
    // Labels are padded to 19 columns: "Nickname" takes 8 and 11 spaces, "Shared folder" 13 and 6.
    // A longer label that widens the column breaks these checks.
    EXPECT_TRUE(contains(status_table.out, "Nickname           box\n")) << status_table.out;
    EXPECT_TRUE(contains(status_table.out, fmt::format("(connected)\n"))) << status_table.out;
    EXPECT_TRUE(contains(status_table.out, "Shared folder      " + share_h.str() + "\n"));

    // It serves: the windowed client finds its file and downloads it.
    MainWindow& w = win.window();
    test::search_for(w, QStringLiteral("song"));
    search::ResultsView& results = *win.client->results_view();
    // Of the shared files only "served song.ogg" contains "song", so exactly one row is expected,
    // and row 0 selected next can only be that file.
    ASSERT_TRUE(test::wait_for([&] { return results.shown_rows().rowCount() == 1; }, 20s));
    test::select_shown_row(results, 0);
    const fs::path target = saves.path() / "served song.ogg";
    // The answer is queued before the double click, because the windowed client asks where to save
    // as part of starting the download.
    win.desktop->chooser_answers.push_back(target.string());
    results.on_double_click();
    ASSERT_TRUE(
        test::wait_for([&] { return fs::exists(target) && read_file(target) == served; }, 30s));

    // ctl search, as a table and as JSON, then get the first result.
    const auto search = ctl_pumping(box, {"search", "fetched", "by"});
    // The separate words "fetched" and "by" are joined with a space into one query, as the quoted
    // text in the output shows.
    EXPECT_EQ(search.exit_status, 0) << search.err;
    EXPECT_TRUE(contains(search.out, "Found 1 results for 'fetched by'\n#  Name ")) << search.out;
    EXPECT_TRUE(contains(search.out, "\n1  fetched by ctl.bin  ")) << search.out;
    // This search replaces the previous one as the list that `get` counts from. Both find the same
    // single file, so `get 1` below means "fetched by ctl.bin" either way.
    const auto search_json = ctl_pumping(box, {"--json", "search", "ctl.bin"});
    // `at` throws when a key is missing, so a reply of another shape fails the test here instead
    // of giving an empty list.
    const json found = json::parse(search_json.out).at("result").at("results");
    ASSERT_EQ(found.size(), 1u) << search_json.out;
    EXPECT_EQ(found[0]["name"], "fetched by ctl.bin");
    EXPECT_EQ(found[0]["peer"], "win");
    EXPECT_EQ(found[0]["path"], (share_w.path() / "fetched by ctl.bin").string());

    const auto get = ctl_pumping(box, {"get", "1"});
    EXPECT_EQ(get.exit_status, 0) << get.err;
    // The check stops at the underscore that starts the last part of the new id, so it does not
    // depend on what follows.
    EXPECT_TRUE(contains(get.out, "Queued fetched by ctl.bin (fetched by ctl.bin_")) << get.out;
    // Nobody is asked for a target here: the file is expected in the downloads folder under the
    // client's home, by its own name.
    const fs::path got = downloads / "fetched by ctl.bin";
    ASSERT_TRUE(test::wait_for([&] { return fs::exists(got) && read_file(got) == fetched; }, 30s));
    // Boxes go to the log: the completion box here; the port advice once, as start-up logged it.
    ASSERT_TRUE(test::wait_for([&] {
        return contains(home.read("p2p_client.log"),
                        "INFO - Download Complete: Successfully downloaded: fetched by ctl.bin\n");
    }));
    const std::string log = home.read("p2p_client.log");
    const auto advice = log.find("The router did not open your port by itself");
    ASSERT_NE(advice, std::string::npos) << log;
    // Searching again from one character past the first hit finds only a second occurrence, so
    // `npos` means the advice was logged exactly once.
    EXPECT_EQ(log.find("The router did not open your port by itself", advice + 1),
              std::string::npos)
        << log;
    // The content on disk can be complete before the row says so, hence the polling. The pumping
    // variant keeps the windowed client's events served meanwhile.
    ASSERT_TRUE(test::wait_for([&] {
        const auto table = ctl_pumping(box, {"downloads"});
        return contains(table.out, "fetched by ctl.bin  file  completed  127.0.0.1:");
    }));
    const json listed = json::parse(box.ctl({"--json", "downloads"}).out)["result"]["downloads"];
    ASSERT_EQ(listed.size(), 2u);
    // The entry from the queue file comes first and the one added by `get` second.
    EXPECT_EQ(listed[0]["id"], "queued part.bin_1");
    EXPECT_EQ(listed[0]["status"], "completed");

    // The same result again: the existing file is not overwritten, and nothing is queued.
    const auto again = ctl_pumping(box, {"get", "1"});
    // The refusal is complete: exit status 1, a reason on the error stream, a line in the log, and
    // the first copy still intact.
    EXPECT_EQ(again.exit_status, 1);
    EXPECT_TRUE(contains(again.err, "fetched by ctl.bin was not queued")) << again.err;
    EXPECT_TRUE(contains(home.read("p2p_client.log"), "already exists; not overwritten"));
    EXPECT_EQ(read_file(got), fetched);

    // Refusals and usage errors.
    const std::vector<std::pair<std::vector<std::string>, int>> refused{
        {{"get", "7"}, 1},
        {{"get", "one"}, 1},
        {{"resume", "nothing_1"}, 1},
        {{"resume", "queued part.bin_1"}, 1},
        {{"search"}, 2},
        {{"status", "now"}, 2},
        {{"fly"}, 2},
        {{}, 2}};
    // Status 1 is for a known command that cannot be carried out: a result number out of range, a
    // word that is no number, an unknown id, a download already completed. Status 2 is for words
    // that form no valid command, including none at all.
    for (const auto& [words, exit_status] : refused) {
        const auto r = box.ctl(words);
        EXPECT_EQ(r.exit_status, exit_status) << fmt::format("{}", fmt::join(words, " "));
        EXPECT_FALSE(r.err.empty());
        // Refusals write to the error stream alone, so a script that reads standard output gets
        // nothing it could take for a result.
        EXPECT_TRUE(r.out.empty());
    }

    // The last search's count, in the singular for its one result.
    EXPECT_TRUE(contains(box.ctl({"get", "7"}).err, "No result 7 in the last search (1 result)\n"));

    // A line in the public room reaches the windowed client.
    const auto say = ctl_pumping(box, {"say", "hello", "from", "the", "box"});
    EXPECT_EQ(say.exit_status, 0) << say.err;
    // `room` is filled by the slot connected at the top, which runs as this wait serves events.
    // The whole list is searched because other lines may have arrived before this one.
    EXPECT_TRUE(test::wait_for([&] {
        for (const auto& line : room)
            if (contains(line, "box") && contains(line, "hello from the box")) return true;
        return false;
    }));

    // The headless client keeps the room's log like the window's.
    EXPECT_TRUE(test::wait_for([&] {
        return fs::exists(home.path() / "chat_history.log") &&
               contains(home.read("chat_history.log"), "hello from the box");
    }));

    const auto end = box.stop(SIGTERM);
    EXPECT_EQ(end.exit_status, 0) << end.out;
    // An orderly stop takes the control socket away with it; the exit status alone would not show
    // that.
    EXPECT_FALSE(fs::exists(home.path() / "zandrel.sock"));
}

// The peer is absent at first and then appears on the very port the queue entry names, so the
// download can succeed only through the explicit resume.
TEST_F(HeadlessClientTest, ResumeRestartsAFailedDownload) {
    test::Sandbox share_w;
    const std::string content = test::random_bytes(100'000, 4);
    share_w.write("late.bin", content);
    const fs::path downloads = home.path() / "downloads";
    // An entry whose peer does not answer yet: it fails at start-up.
    auto probe = net::TcpListener::bind("127.0.0.1", 0);
    // Binding to port 0 lets the system pick a free port. Once the probe is closed nothing listens
    // there, so the connection at start-up fails, and the number stays known for the peer started
    // later.
    const int dead_port = probe.port();
    probe.close();
    home.write("downloads_queue.json",
               downloads::queue_file_text({downloads::make_queue_entry(
                   {"late.bin_1", "file", "late.bin", (share_w.path() / "late.bin").string(),
                    (downloads / "late.bin").string(), "127.0.0.1", dead_port,
                    "2026-12-20 21:00:00", static_cast<std::int64_t>(content.size())})}));
    home.write("client_settings.ini", settings_text(hub, ""));
    test::HeadlessProcess box(home.path(), server_options(hub));
    ASSERT_TRUE(box.listening()) << box.out();
    // The error must be seen before the peer starts; otherwise the first attempt could succeed and
    // the resume would have nothing to restart.
    ASSERT_TRUE(test::wait_for(
        [&] { return contains(box.ctl({"downloads"}).out, "late.bin  file  error"); }));

    // Now a peer serves the file on that port.
    ClientState peer_state;
    peer_state.shared_folders.replace({share_w.str()});
    peer_state.client_port = dead_port;
    peer::PeerFileServer peer(peer_state);
    peer.start();
    // The queue entry holds a fixed port, so a server that came up on another one would never be
    // asked. Waiting for the exact number catches that before the resume.
    ASSERT_TRUE(test::wait_for([&] { return peer.listening_port() == dead_port; }));

    const auto resume = box.ctl({"resume", "late.bin_1"});
    EXPECT_EQ(resume.exit_status, 0) << resume.err;
    EXPECT_EQ(resume.out, "Resumed late.bin_1\n");
    ASSERT_TRUE(test::wait_for(
        [&] {
            return fs::exists(downloads / "late.bin") &&
                   read_file(downloads / "late.bin") == content;
        },
        30s));
    peer.stop();
}

// A file name on Linux is a string of bytes that need not be valid UTF-8. The same name is
// followed through the queue file, the table, the JSON reply and the command line, and has to come
// back unchanged from each.
TEST_F(HeadlessClientTest, NamesThatAreNotUtf8ComeThroughCtlAsTheirBytes) {
    // A hex escape takes in every hex digit that follows it. The space and the dot end the two
    // here; a letter from a to f in their place would change the byte.
    const std::string name = "caf\xe9 \x80.bin";  // Latin-1, and a lone continuation byte
    auto probe = net::TcpListener::bind("127.0.0.1", 0);
    const int dead_port = probe.port();
    probe.close();
    home.write("downloads_queue.json", downloads::queue_file_text({downloads::make_queue_entry(
                                           {name + "_1", "file", name, "/srv/share/" + name,
                                            (home.path() / "downloads" / name).string(),
                                            "127.0.0.1", dead_port, "2026-12-21 09:00:00", 10})}));
    home.write("client_settings.ini", settings_text(hub, ""));
    test::HeadlessProcess box(home.path(), server_options(hub));
    ASSERT_TRUE(box.listening()) << box.out();
    ASSERT_TRUE(test::wait_for(
        [&] { return contains(box.ctl({"downloads"}).out, name + "  file  error"); }));

    const auto listed = box.ctl({"--json", "downloads"});
    EXPECT_EQ(listed.exit_status, 0) << listed.err;
    // JSON text cannot hold the raw byte, so it travels as a lone surrogate: 0xDC00 + 0xE9 =
    // 0xDCE9.
    EXPECT_TRUE(contains(listed.out, "\\udce9")) << listed.out;
    // `wire::parse` turns such surrogates back into bytes, as the id comparison below shows; plain
    // `json::parse` rejects a lone surrogate.
    const auto rows = wire::parse(listed.out).at("result").at("downloads");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]["id"], name + "_1");

    const auto resume = box.ctl({"resume", name + "_1"});
    // Still nothing listens on the port. Success here means only that the resume was accepted with
    // the exact bytes of the id, not that the file arrived.
    EXPECT_EQ(resume.exit_status, 0) << resume.err;
    EXPECT_EQ(resume.out, "Resumed " + name + "_1\n");
}

// The peer runs inside this test process, so its speed can be changed between pause and resume,
// and its log shows what the headless client asked for.
TEST_F(HeadlessClientTest, PauseKeepsThePartialFileAndResumeGoesOnFromIt) {
    test::Sandbox share_w;
    const std::string content = test::random_bytes(2'000'000, 5);
    share_w.write("slow.bin", content);
    const fs::path local = home.path() / "downloads" / "slow.bin";
    const fs::path peer_log = share_w.path() / "peer.log";
    // Configured before the peer starts, so its requests land in this file; the headless client is
    // a process of its own and logs in its home folder.
    log::configure(peer_log.string());
    ClientState peer_state;
    peer_state.shared_folders.replace({share_w.str()});
    peer_state.client_port = 0;
    peer_state.upload_speed_limit = 256;  // slow, so the download is mid-transfer when paused
    peer::PeerFileServer peer(peer_state);
    peer.start();
    // With port 0 the real number is known only once the server listens, and the queue entry below
    // needs it.
    ASSERT_TRUE(test::wait_for([&] { return peer.listening_port() != 0; }));
    home.write("downloads_queue.json",
               downloads::queue_file_text({downloads::make_queue_entry(
                   {"slow.bin_1", "file", "slow.bin", (share_w.path() / "slow.bin").string(),
                    local.string(), "127.0.0.1", peer.listening_port(), "2026-12-21 08:00:00",
                    static_cast<std::int64_t>(content.size())})}));
    home.write("client_settings.ini", settings_text(hub, ""));
    test::HeadlessProcess box(home.path(), server_options(hub));
    ASSERT_TRUE(box.listening()) << box.out();
    ASSERT_TRUE(test::wait_for([&] {
        // On failure `file_size` returns the largest possible value, which would pass the
        // comparison; testing `ec` as well keeps a file that does not exist yet from counting as
        // progress.
        std::error_code ec;
        // Past the overlap that a resumed download checks again.
        return fs::file_size(local, ec) > 3 * downloads::resume_overlap_bytes && !ec;
    }));

    const auto pause = box.ctl({"pause", "slow.bin_1"});
    EXPECT_EQ(pause.exit_status, 0) << pause.err;
    EXPECT_EQ(pause.out, "Paused slow.bin_1\n");
    // The answer to `pause` can come before the row changes. The size is read only after the row
    // says paused, when the partial file should no longer grow.
    ASSERT_TRUE(test::wait_for(
        [&] { return contains(box.ctl({"downloads"}).out, "slow.bin  file  paused"); }));
    const auto kept = fs::file_size(local);
    EXPECT_GT(kept, 0u);
    // Being smaller than the whole shows that the pause came in mid-transfer; a finished file
    // would leave nothing to resume.
    EXPECT_LT(kept, content.size());
    const auto again = box.ctl({"pause", "slow.bin_1"});
    EXPECT_EQ(again.exit_status, 1);
    EXPECT_TRUE(contains(again.err, "slow.bin_1 is paused; only a running or queued download"))
        << again.err;

    // Lifts the limit on the running server, so the rest arrives well within the wait below.
    peer_state.upload_speed_limit = 0;
    const auto resume = box.ctl({"resume", "slow.bin_1"});
    EXPECT_EQ(resume.exit_status, 0) << resume.err;
    EXPECT_EQ(resume.out, "Resumed slow.bin_1\n");
    ASSERT_TRUE(test::wait_for(
        [&] { return contains(box.ctl({"downloads"}).out, "slow.bin  file  completed"); }, 30s));
    // Compared inside EXPECT_TRUE so that a mismatch does not print two million random bytes; the
    // same form serves for the other large files.
    EXPECT_TRUE(read_file(local) == content);
    // It went on from the partial file: the peer was asked for the rest only.
    log::flush();
    EXPECT_TRUE(contains(read_file(peer_log), "\"offset\": ")) << read_file(peer_log);
    // The server stops before the log closes, so it has no file closed under it, and the log is
    // closed before the folder that holds it goes.
    peer.stop();
    log::close_file();
}

// SIGTERM and SIGINT both run the shutdown steps: the mapping is removed, the settings are
// saved and the queue file is whole. The mapping is checked where a gateway can run (root).
class HeadlessShutdownTest : public HeadlessClientTest,
                             public ::testing::WithParamInterface<int> {};

// Runs once for each signal. Where the gateway is unavailable only the mapping checks drop out;
// the exit status, saved settings, queue file and socket are checked either way.
TEST_P(HeadlessShutdownTest, RunsTheShutdownSteps) {
    const int signal = GetParam();
    std::unique_ptr<test::UpnpGateway> gateway;
    std::unique_ptr<test::UpnpGateway::ClientSide> client_side;
    std::unique_ptr<test::HubProcess> inside_hub;
    // The fixture's hub was started before the gateway's client side existed, so with a gateway a
    // second hub is created after it and used instead. The pointer lets the rest of the test
    // ignore which one it is.
    const test::HubProcess* used_hub = &hub;
    if (test::UpnpGateway::unavailable_reason().empty()) {
        setenv("ZANDREL_IP_ECHO_URLS", "", 1);
        setenv("ZANDREL_ROUTE_PROBE_ADDRESS", test::UpnpGateway::wan_address, 1);
        gateway = std::make_unique<test::UpnpGateway>();
        client_side = std::make_unique<test::UpnpGateway::ClientSide>(*gateway);
        inside_hub = std::make_unique<test::HubProcess>();
        used_hub = inside_hub.get();
    }
    // Each signal has its own fixed port, 45011 for SIGTERM and 45012 for SIGINT, so the two runs
    // do not compete for one. The number is known beforehand because the mapping, the log line and
    // the saved settings are all checked against it.
    const int port = signal == SIGTERM ? 45011 : 45012;
    home.write("client_settings.ini",
               settings_text(*used_hub, "", fmt::format("client_port = {}\n", port)));
    home.write("downloads_queue.json", downloads::queue_file_text({downloads::make_queue_entry(
                                           {"gone.bin_1", "file", "gone.bin", "/nowhere/gone.bin",
                                            (home.path() / "downloads" / "gone.bin").string(),
                                            "127.0.0.1", 1, "2026-12-20 21:00:00", 10})}));
    test::HeadlessProcess box(home.path(), server_options(*used_hub));
    ASSERT_TRUE(box.listening()) << box.out();
    if (gateway) {
        // The mapping must be there before the stop; otherwise its absence afterwards would prove
        // nothing.
        ASSERT_TRUE(gateway->mapping(port)) << gateway->log();
    }
    // Whatever start-up wrote, the file that remains is the one the shutdown writes.
    fs::remove(home.path() / "client_settings.ini");

    const auto end = box.stop(signal);
    // Status 0 shows that the signal was handled and the program ended by itself; a process killed
    // by the signal would not report a normal exit.
    EXPECT_EQ(end.exit_status, 0) << end.out;
    EXPECT_TRUE(contains(end.out, "INFO - Shutting down client...\n")) << end.out;
    if (gateway) {
        EXPECT_FALSE(gateway->mapping(port));
        EXPECT_TRUE(contains(end.out, fmt::format("Removed UPnP mapping for port {}", port)))
            << end.out;
    }
    const std::string settings = home.read("client_settings.ini");
    EXPECT_TRUE(contains(settings, "nickname = box\n")) << settings;
    EXPECT_TRUE(contains(settings, fmt::format("client_port = {}\n", port))) << settings;
    // Parsing throws on a file cut short, so this line is the check that the queue file is whole.
    // Only the entry's id is compared, since its state depends on how far the hopeless download
    // had got.
    const json queue = json::parse(home.read("downloads_queue.json"));
    ASSERT_EQ(queue.size(), 1u);
    EXPECT_EQ(queue[0]["file_id"], "gone.bin_1");
    EXPECT_FALSE(fs::exists(home.path() / "zandrel.sock"));
}

INSTANTIATE_TEST_SUITE_P(Signals, HeadlessShutdownTest, ::testing::Values(SIGTERM, SIGINT),
                         [](const auto& param_info) {
                             // The name becomes the suffix of each test's name, where only
                             // letters, digits and underscores are allowed. The generator must
                             // return a `std::string`, hence the conversion.
                             return std::string(param_info.param == SIGTERM ? "Sigterm" : "Sigint");
                         });

}  // namespace
}  // namespace zandrel
