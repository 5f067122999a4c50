// A hostile member registered with the real zandrel-hub answers every search with the folder
// "/share/.." and serves a manifest whose entry "outside/secret.txt" would land beside the
// download folder. Downloading that result, by double-click in the window's client and with
// `zandrel ctl get 1` in the headless one, asks the peer for nothing, changes no file and says
// why in the row.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <filesystem>
#include <future>

#include "downloads/view/downloads_view.h"
#include "fixtures/headless_process.h"
#include "fixtures/hub_process.h"
#include "fixtures/loopback_env.h"
#include "fixtures/network_client.h"
#include "fixtures/raw_hub_client.h"
#include "fixtures/sandbox.h"
#include "fixtures/scripted_peer.h"
#include "fixtures/wait_for.h"
#include "fixtures/window_parts.h"
#include "search/search_exchange.h"
#include "ui/main_window.h"
#include "wire/message.h"

namespace zandrel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// The member: registered with the hub, its file server answering by command.
struct HostilePeer {
    // The replies are set before the member registers, so no search the hub passes on can reach a
    // file server that has no answer ready.
    explicit HostilePeer(const test::HubProcess& hub) : session(hub) {
        // The size matches the four bytes of "EVIL" in the manifest below, so the record and the
        // content agree.
        const wire::Json folder = {
            {"path", "/share/.."}, {"size", 4}, {"relative_path", ".."}, {"type", "folder"}};
        server.set_reply_for("search_files",
                             {{wire::dumps(wire::Json{{"status", "success"},
                                                      {"files", wire::Json::array({folder})}})},
                              {}});
        // Joined naively, downloads + ".." + "outside/secret.txt" is <home>/outside/secret.txt,
        // the very file both tests plant with "keep". A client that followed the manifest would
        // leave "EVIL" there.
        server.set_reply_for("download_folder",
                             {{test::folder_reply({{"outside/secret.txt", "EVIL"}})}, {}});
        test::registered(session, hub, "0badbeef", "mallory", server.port());
    }
    // What the member's file server was asked for besides searches.
    std::vector<std::string> downloads_asked() const {
        std::vector<std::string> out;
        // Whatever does not carry the quoted command name counts, so an empty list means that
        // nothing but searches arrived, not merely that no folder was asked for.
        for (const auto& request : server.requests())
            if (!contains(request, "\"search_files\"")) out.push_back(request);
        return out;
    }

    // Declared before the session, so it is already constructed when the constructor registers its
    // port, and it outlives the session.
    test::ScriptedPeer server;
    test::RawClient session;
};

// The members are built before SetUp runs, and the tests start their clients only in their bodies,
// so each client sees both the scoped variable and the settings made in SetUp.
class HostilePeerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        qputenv("ZANDREL_HTTP_FIRST_PORT", "0");
        test::keep_clients_on_loopback();
        test::remove_display_from_environment();
    }
    test::HubProcess hub;
    test::ScopedEnv registration{"ZANDREL_REGISTRATION_DELAY_MS", "200"};
};

TEST_F(HostilePeerTest, TheParentFolderItOffersIsNeverWrittenByTheWindowsClient) {
    // Registered before the client starts and destroyed after it, so the member is there for the
    // whole of the client's run.
    HostilePeer mallory(hub);
    test::NetworkClient bob(hub, "bob", "");
    ASSERT_TRUE(test::wait_for([&] { return bob.connected(); }, 20s));
    bob.home.write("outside/secret.txt", "keep");
    const fs::path downloads = bob.home.path() / "downloads";

    MainWindow& w = bob.window();
    // Connected before the search starts so the signal can't be missed, and latched so that a
    // later status text doesn't undo it.
    bool found = false;
    QObject::connect(
        bob.client->search_exchange(), &search::SearchExchange::status_changed,
        [&](const QString& s) { found = found || s.startsWith(QStringLiteral("Found ")); });
    test::search_for(w, QStringLiteral("share"));
    ASSERT_TRUE(test::wait_for([&] { return found; }, 20s));
    search::ResultsView& results = *bob.client->results_view();
    // Makes sure that the row double-clicked below is the hostile one, shown under the name "..".
    ASSERT_EQ(test::shown_column(results, search::ResultRowsModel::name_column),
              std::vector<std::string>{".."});

    // The user would take the proposed destination.
    bob.desktop->chooser_answers.push_back(downloads.string());
    test::select_shown_row(results, 0);
    results.on_double_click();
    downloads::DownloadsView& rows = *bob.client->downloads_view();
    // The row's text once the download has ended, as it would have, writing, before.
    const auto status = [&] {
        return rows.row_count() == 1
                   ? rows.text(0, downloads::DownloadRowsModel::status_column).toStdString()
                   : std::string();
    };
    // Every way of ending stops the wait, so a client that did write the files fails on the text
    // it shows instead of on a time-out.
    ASSERT_TRUE(test::wait_for([&] {
        const std::string s = status();
        return s.starts_with("Error") || s == "Completed" || s == "Incomplete";
    }));
    EXPECT_EQ(status(), "Error: Unsafe name from peer: ..");
    // The refusal comes before the user is asked for a folder: the answer queued above is never
    // used.
    EXPECT_TRUE(bob.desktop->calls_of("directory").empty());
    EXPECT_EQ(test::read_file(bob.home.path() / "outside" / "secret.txt"), "keep");
    EXPECT_TRUE(mallory.downloads_asked().empty());
}

TEST_F(HostilePeerTest, TheParentFolderItOffersIsNeverWrittenByCtlGet) {
    HostilePeer mallory(hub);
    test::Sandbox home;
    home.write("outside/secret.txt", "keep");
    home.write("client_settings.ini",
               fmt::format("[Client]\nserver_host = 127.0.0.1\nserver_port = {}\nnickname = box\n"
                           "security_key = {}\n",
                           hub.port(), hub.key()));
    test::HeadlessProcess box(
        home.path(), {"--server", "127.0.0.1", "--server-port", std::to_string(hub.port())});
    // The control commands need a listening client, and the search needs one connected to the hub.
    ASSERT_TRUE(box.listening()) << box.out();
    ASSERT_TRUE(test::wait_for([&] { return box.status().value("connected", false); }, 20s));

    const auto search = box.ctl({"--json", "search", "share"});
    ASSERT_EQ(search.exit_status, 0) << search.err;
    const json results = json::parse(search.out)["result"]["results"];
    ASSERT_EQ(results.size(), 1u) << search.out;
    EXPECT_EQ(results[0]["path"], "/share/..");
    // Results are numbered from 1, so this is results[0] of the search just made.
    const auto get = box.ctl({"get", "1"});
    EXPECT_EQ(get.exit_status, 1) << get.out;
    EXPECT_EQ(get.err, "zandrel ctl: Unsafe name from peer: ..\n");

    // The refused download still leaves a row. Its error lacks the "Error: " that the window puts
    // in front, and its path is empty because no destination was settled.
    const json listed = json::parse(box.ctl({"--json", "downloads"}).out)["result"]["downloads"];
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0]["status"], "error");
    EXPECT_EQ(listed[0]["error"], "Unsafe name from peer: ..");
    EXPECT_EQ(listed[0]["path"], "");
    EXPECT_EQ(test::read_file(home.path() / "outside" / "secret.txt"), "keep");
    EXPECT_TRUE(mallory.downloads_asked().empty());
    // The client is still running after the refusal and stops in good order.
    EXPECT_EQ(box.stop(SIGTERM).exit_status, 0);
}

}  // namespace
}  // namespace zandrel
