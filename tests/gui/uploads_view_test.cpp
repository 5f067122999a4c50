// The Uploads tab over a real peer file server: a peer's download shows as a row with its
// progress and status, the Peer column names the user behind the address, Clear drops the
// finished rows, and the list keeps only the newest rows.
#include "peer/view/uploads_view.h"

#include <gtest/gtest.h>

#include <QPushButton>
#include <filesystem>

#include "base/app_log.h"
#include "fixtures/peer_protocol.h"
#include "fixtures/random_bytes.h"
#include "fixtures/sandbox.h"
#include "fixtures/wait_for.h"
#include "peer/peer_file_server.h"
#include "rows/item_roles.h"

namespace zandrel::peer {
namespace {

namespace fs = std::filesystem;
using wire::Json;
using Model = UploadRowsModel;

class UploadsViewTest : public ::testing::Test {
  protected:
    // Port 0 lets the system pick a free port, so the test must wait until the server reports the
    // real one. The observer is set before start(), so no upload can begin unseen.
    void SetUp() override {
        log::configure((box / "p2p_client.log").string());
        fs::create_directories(box / "share");
        state.client_port = 0;
        state.shared_folders.replace({(box / "share").string()});
        server.set_upload_observer(&uploads);
        server.start();
        ASSERT_TRUE(test::wait_for([&] { return server.listening_port() != 0; }));
        view.resize(800, 300);
        view.show();
    }
    // The server stops before the log closes, so it can still write while it winds down.
    // Googletest runs this even when an ASSERT in SetUp() failed.
    void TearDown() override {
        server.stop();
        log::close_file();
    }
    QString cell(int row, int column) const {
        return view.model().index(row, column).data().toString();
    }
    int rows() const { return view.model().rowCount(); }

    // The order matters at the end: the server goes first, then the view, and after them the list
    // that both of them use.
    test::Sandbox box;
    ClientState state;
    UploadList uploads;
    UploadsView view{uploads};
    PeerFileServer server{state};
};

TEST_F(UploadsViewTest, APeersDownloadShowsItsRowFromSendingToItsEnd) {
    // 32 MiB is far more than socket buffers usually hold, so a peer that stops reading leaves the
    // server stuck in the middle of the file and the row stays at Sending.
    const std::string bytes = test::random_bytes(32 << 20, 7);
    box.write("share/movie.bin", bytes);
    box.write("share/album/a.txt", "aaa");
    view.set_user_addresses({{"127.0.0.1", "alice"}});

    // A reader that takes the header and stops: the row shows Sending until it hangs up.
    auto socket = test::send_peer_request(
        server.listening_port(),
        Json{{"command", "download"}, {"file_path", (box / "share/movie.bin").string()}});
    ASSERT_TRUE(test::read_reply_header(socket));
    ASSERT_TRUE(test::wait_for([&] { return rows() == 1; }));
    EXPECT_EQ(cell(0, Model::peer_column), QStringLiteral("alice"));
    EXPECT_EQ(cell(0, Model::file_column), QStringLiteral("movie.bin"));
    EXPECT_EQ(cell(0, Model::status_column), QStringLiteral("Sending"));
    test::drain_body(socket, 1 << 20);
    socket.close();
    // Just the prefix is compared, so the wording after it is free to change.
    ASSERT_TRUE(test::wait_for(
        [&] { return cell(0, Model::status_column).startsWith(QStringLiteral("Stopped: ")); },
        std::chrono::seconds(40)));
    EXPECT_TRUE(cell(0, Model::speed_column).isEmpty());

    // A whole folder, from an address the user list does not name: newest on top, complete.
    view.set_user_addresses({});
    const auto reply = test::fetch(
        server.listening_port(),
        Json{{"command", "download_folder"}, {"folder_path", (box / "share/album").string()}});
    ASSERT_TRUE(reply && reply->complete);
    // The peer may have its last byte before the view has the final state, so both conditions are
    // polled. Row 0 is now the folder, and the stopped file has moved to row 1.
    ASSERT_TRUE(test::wait_for([&] {
        return rows() == 2 && cell(0, Model::status_column) == QStringLiteral("Completed");
    }));
    EXPECT_EQ(cell(0, Model::peer_column), QStringLiteral("127.0.0.1"));
    EXPECT_EQ(cell(0, Model::file_column), QStringLiteral("album"));
    EXPECT_EQ(cell(0, Model::progress_column), QStringLiteral("100.0%"));
    EXPECT_EQ(view.model().index(0, Model::progress_column).data(item_roles::progress).toDouble(),
              1.0);

    // Stopped counts as finished just as Completed does: both rows go with one click.
    view.findChild<QPushButton*>(UploadsView::clear_finished_name)->click();
    EXPECT_EQ(rows(), 0);
}

TEST_F(UploadsViewTest, APeerOverIpv6IsNamedByTheUserList) {
    box.write("share/a.txt", "aaa");
    view.set_user_addresses({{"::1", "bob"}});
    // The server is reached over the IPv6 loopback here, so the user list's key has to be "::1"
    // for the name to be found.
    auto socket = net::TcpSocket::connect("::1", server.listening_port(), 10);
    socket.send_all(
        wire::dumps(Json{{"command", "download"}, {"file_path", (box / "share/a.txt").string()}}));
    const auto reply = test::read_peer_reply(socket);
    ASSERT_TRUE(reply && reply->body == "aaa");
    ASSERT_TRUE(test::wait_for([&] {
        return rows() == 1 && cell(0, Model::status_column) == QStringLiteral("Completed");
    }));
    EXPECT_EQ(cell(0, Model::peer_column), QStringLiteral("bob"));
}

TEST_F(UploadsViewTest, KeepsTheNewestRowsOnly) {
    box.write("share/small.txt", "x");
    const Json request{{"command", "download"}, {"file_path", (box / "share/small.txt").string()}};
    const auto count = static_cast<int>(UploadList::max_rows) + 5;
    // Requests run one after another, so the ids follow their order, from 1 up to max_rows + 5.
    for (int i = 0; i < count; ++i) ASSERT_TRUE(test::fetch(server.listening_port(), request));
    ASSERT_TRUE(test::wait_for([&] {
        // One copy is taken so that the three checks look at the same moment, while the server's
        // side may still change the list.
        const auto r = uploads.rows();
        return !r.empty() && r.front().id == static_cast<UploadId>(count) &&
               r.front().state == UploadState::completed;
    }));
    EXPECT_EQ(uploads.rows().size(), UploadList::max_rows);
    // Of max_rows + 5 uploads the ids 1 to 5 were pushed out, which leaves 6 as the oldest, at the
    // back.
    EXPECT_EQ(uploads.rows().back().id, 6u);
    ASSERT_TRUE(test::wait_for([&] { return rows() == static_cast<int>(UploadList::max_rows); }));
}

}  // namespace
}  // namespace zandrel::peer
