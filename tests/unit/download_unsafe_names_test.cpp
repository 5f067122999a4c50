// Names from a hostile peer against the whole engine, in the window's client (the user keeps
// what the boxes propose) and in the headless client (its policy answers them), with a scripted
// peer on a real loopback socket and real files: a file's or a folder's name, or a folder
// entry's path, that is no safe local name, and links left in the chosen folder. Whatever the
// peer sends, nothing is written outside the chosen folder, no file there changes, and the
// row says why.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <filesystem>
#include <memory>

#include "app/client/policy_desktop.h"
#include "base/app_log.h"
#include "base/client_paths.h"
#include "base/remote_path.h"
#include "base/utf8.h"
#include "downloads/download_engine.h"
#include "downloads/download_store.h"
#include "fixtures/fake_desktop.h"
#include "fixtures/qt_core_environment.h"
#include "fixtures/sandbox.h"
#include "fixtures/scripted_peer.h"
#include "fixtures/wait_for.h"
#include "settings/client_state.h"

namespace zandrel::downloads {
namespace {

namespace fs = std::filesystem;
using test::files_beneath;
using test::folder_reply;
using test::framed_reply;
using test::read_file;

enum class Client { window, headless };

std::string file_reply(const std::string& content) {
    return framed_reply(
        fmt::format(R"({{"type": "file", "size": {}, "name": "x"}})", content.size()), content);
}

// A name the peer sends, as the path of a search result and as a folder entry's relative
// path, and what the row shows of it: the name the path ends in (after the last "/" or "\"
// or a drive's colon) for a result, the whole relative path for an entry.
struct PeerName {
    const char* what;
    std::string path;
    std::string entry;
    std::string shown_name;
    std::string shown_entry;
};

std::vector<PeerName> unsafe_names() {
    const std::string long_name(300, 'n');
    return {
        {"the parent", "/share/..", "..", "..", ".."},
        {"the folder itself", "/share/.", ".", ".", "."},
        {"empty", "/share/", "", "", ""},
        {"a folder and back", "/share/a/..", "a/..", "..", "a/.."},
        {"the parent, Windows-style", "C:\\share\\..\\", "..\\", "", "..\\"},
        {"the parent on a drive", "C:..", "C:..", "..", "C:.."},
        {"the root", "/", "/", "", "/"},
        {"300 bytes", "/share/" + long_name, long_name, long_name, long_name},
        {"the parent behind a bidi override", "/share/\u202e..", "\u202e..", "\\u202e..",
         "\\u202e.."},
    };
}

class UnsafeNamesTest : public ::testing::TestWithParam<Client> {
  protected:
    void SetUp() override {
        log::configure((box / "p2p_client.log").string());
        box.write("outside/secret.txt", "keep");
        fs::create_directories(box / "dest");
        state.download_directory = dest().string();
        before = tree();
    }
    void TearDown() override {
        engine.stop();
        log::close_file();
    }

    fs::path dest() const { return box / "dest"; }
    // Everything in the sandbox but the client's own files.
    std::vector<std::string> tree() const {
        std::vector<std::string> out;
        for (auto& name : files_beneath(box.path()))
            if (name != "downloads_queue.json" && name != "p2p_client.log") out.push_back(name);
        return out;
    }
    void expect_nothing_outside_changed() const {
        EXPECT_EQ(read_file(box / "outside" / "secret.txt"), "keep");
        EXPECT_EQ(files_beneath(box / "outside"), std::vector<std::string>{"secret.txt"});
    }
    bool window() const { return GetParam() == Client::window; }
    std::string log_text() const {
        log::flush();
        return read_file(box / "p2p_client.log");
    }

    SearchResult result(const std::string& path, const std::string& type) const {
        SearchResult r;
        r.path = path;
        r.type = type;
        r.size = 4;
        r.host = "127.0.0.1";
        r.port = peer.port();
        r.nickname = "mallory";
        return r;
    }
    // Downloads the result as a double-click does, the user keeping what the box proposes:
    // the new queue entry's download, or none.
    DownloadId download(const SearchResult& r) {
        const std::size_t queued = store.queue_entries().size();
        if (r.type == "folder") {
            fake.chooser_answers.push_back(dest().string());
            engine.initiate_folder_download(r);
        } else {
            fake.chooser_answers.push_back(
                (dest() / readable(last_path_component(r.path))).string());
            engine.download_file(r);
        }
        fake.chooser_answers.clear();
        const auto entries = store.queue_entries();
        return entries.size() > queued ? entries.back().id : DownloadId{};
    }
    std::string row(DownloadId id) const {
        for (const auto& s : engine.session_downloads())
            if (s.id == id) return s.row.status;
        return "(no row)";
    }
    // The row's text once its transfer has ended.
    std::string final_row(DownloadId id) {
        test::wait_for([&] { return !engine.is_running(id); });
        return row(id);
    }
    Json entry(DownloadId id) const {
        const auto q = store.queue_entry(id);
        return q ? q->entry : Json();
    }

    test::Sandbox box;
    ClientState state;
    ClientPaths paths{box.str()};
    test::FakeDesktop fake;
    PolicyDesktop policy;
    DownloadStore store{(box / "downloads_queue.json").string(),
                        (box / "download_history.json").string()};
    DownloadEngine engine{state, paths, window() ? static_cast<Desktop&>(fake) : policy, store,
                          [] {}};
    test::ScriptedPeer peer;
    std::vector<std::string> before;
};

TEST_P(UnsafeNamesTest, AFileOrFolderWhoseNameIsNoSafeComponentIsNeitherAskedForNorWritten) {
    // Were anything asked for, the peer would answer with the attack itself.
    peer.set_reply_for("download", {{file_reply("EVIL")}, {}});
    peer.set_reply_for("download_folder", {{folder_reply({{"outside/secret.txt", "EVIL"}})}, {}});
    for (const auto& name : unsafe_names()) {
        for (const char* type : {"file", "folder"}) {
            SCOPED_TRACE(fmt::format("{} {}", name.what, type));
            const DownloadId id = download(result(name.path, type));
            ASSERT_TRUE(id);
            const std::string why = "Unsafe name from peer: " + name.shown_name;
            EXPECT_EQ(final_row(id), "Error: " + why);
            EXPECT_EQ(entry(id)["status"], "error");
            EXPECT_EQ(entry(id)["error"], why);
            EXPECT_EQ(entry(id)["local_path"], "");
            EXPECT_EQ(entry(id)["remote_path"], name.path);
        }
    }
    // Retried, such a download still writes nothing and says why again.
    const DownloadId first = store.queue_entries().front().id;
    ASSERT_TRUE(engine.run_download(first, "Retrying..."));
    EXPECT_EQ(final_row(first), "Error: Unsafe name from peer: ..");

    EXPECT_TRUE(peer.requests().empty());
    EXPECT_TRUE(fake.calls_of("save_file").empty());
    EXPECT_TRUE(fake.calls_of("directory").empty());
    EXPECT_EQ(tree(), before);
    expect_nothing_outside_changed();
    EXPECT_NE(log_text().find("WARNING - Not downloading /share/\\u202e..: Unsafe name from peer: "
                              "\\u202e.."),
              std::string::npos);
}

TEST_P(UnsafeNamesTest, AFolderEntryWhosePathIsNoSafeComponentIsSkippedAndTheRestArrives) {
    for (const auto& name : unsafe_names()) {
        SCOPED_TRACE(name.what);
        peer.set_reply_for("download_folder",
                           {{folder_reply({{name.entry, "EVIL"}, {"good.txt", "good"}})}, {}});
        const DownloadId id = download(result("/share/f", "folder"));
        ASSERT_TRUE(id);
        EXPECT_EQ(final_row(id), "Error: Unsafe name from peer: " + name.shown_entry);
        EXPECT_EQ(entry(id)["error"], "Unsafe name from peer: " + name.shown_entry);
        EXPECT_EQ(files_beneath(dest()), (std::vector<std::string>{"f/", "f/good.txt"}));
        EXPECT_EQ(read_file(dest() / "f" / "good.txt"), "good");
        expect_nothing_outside_changed();
        fs::remove_all(dest() / "f");
    }
}

TEST_P(UnsafeNamesTest, LinksLeftInTheChosenFolderAreNeverFollowed) {
    const fs::path outside = box / "outside";
    // A file's place taken by a link to a file outside, and by one to where a file outside
    // would be made (an autostart entry, say).
    fs::create_symlink(outside / "secret.txt", dest() / "notes.txt");
    fs::create_symlink(outside / "run.desktop", dest() / "run.desktop");
    // A folder left by an earlier download, holding links where its entries go.
    fs::create_directories(dest() / "f");
    fs::create_symlink(outside / "secret.txt", dest() / "f" / "secret.txt");
    fs::create_symlink(outside, dest() / "f" / "outside");
    const auto links = files_beneath(dest());

    peer.set_reply_for("download", {{file_reply("EVIL")}, {}});
    const DownloadId run = download(result("/share/run.desktop", "file"));
    ASSERT_TRUE(run);
    EXPECT_EQ(final_row(run), "Error: Not written through a link: run.desktop");
    EXPECT_EQ(entry(run)["error"], "Not written through a link: run.desktop");

    const DownloadId notes = download(result("/share/notes.txt", "file"));
    if (window()) {
        // The box asked before replacing the name; the link still is not followed.
        ASSERT_TRUE(notes);
        EXPECT_EQ(final_row(notes), "Error: Not written through a link: notes.txt");
    } else {
        // The headless policy never takes a name that is there already.
        EXPECT_FALSE(notes);
        EXPECT_NE(log_text().find("notes.txt already exists; not overwritten (headless)"),
                  std::string::npos);
    }

    peer.set_reply_for(
        "download_folder",
        {{folder_reply(
             {{"secret.txt", "EVIL"}, {"outside/secret.txt", "EVIL"}, {"good.txt", "good"}})},
         {}});
    const DownloadId folder = download(result("/share/f", "folder"));
    ASSERT_TRUE(folder);
    EXPECT_EQ(final_row(folder), "Error: Not written through a link: f/secret.txt (and 1 more)");
    EXPECT_EQ(read_file(dest() / "f" / "good.txt"), "good");

    // Resumed, the folder fetches its entries one by one: the links still stand in the way.
    fs::remove(dest() / "f" / "good.txt");
    peer.set_reply_for("download", {{file_reply("good")}, {}});
    ASSERT_TRUE(engine.run_download(folder, "Retrying..."));
    EXPECT_EQ(final_row(folder), "Error: Not written through a link: f/secret.txt (and 1 more)");
    EXPECT_EQ(read_file(dest() / "f" / "good.txt"), "good");

    // A download's own folder that is a link is not made.
    fs::create_symlink(outside, dest() / "g");
    peer.set_reply_for("download_folder", {{folder_reply({{"secret.txt", "EVIL"}})}, {}});
    const DownloadId own = download(result("/share/g", "folder"));
    ASSERT_TRUE(own);
    EXPECT_EQ(final_row(own), "Error: Not written through a link: g");

    fs::remove(dest() / "f" / "good.txt");
    fs::remove(dest() / "g");
    EXPECT_EQ(files_beneath(dest()), links);
    expect_nothing_outside_changed();
    EXPECT_NE(log_text().find("WARNING - Skipping folder entry: Not written through a link: "
                              "f/outside/secret.txt"),
              std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Clients, UnsafeNamesTest,
                         ::testing::Values(Client::window, Client::headless),
                         [](const auto& param_info) {
                             return std::string(param_info.param == Client::window ? "Window"
                                                                                   : "Headless");
                         });

}  // namespace
}  // namespace zandrel::downloads
