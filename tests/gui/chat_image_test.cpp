// Images linked in the room, fetched from a real HTTP server on loopback.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QTabWidget>
#include <QTextDocument>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/app_log.h"
#include "chat/view/create_chat_tab.h"
#include "fixtures/fake_desktop.h"
#include "fixtures/hostile_client.h"
#include "fixtures/http_server.h"
#include "fixtures/png_bytes.h"
#include "fixtures/sandbox.h"
#include "fixtures/wait_for.h"

using namespace zandrel;
using namespace zandrel::chat;
using namespace std::chrono_literals;

using test::png_bytes;

namespace {

// The image fetchers this process runs now, found by their thread name.
int fetch_threads() {
    int n = 0;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        // A thread may end between the listing and this open; the read then fails and it is not
        // counted. Linux keeps at most 15 characters of a thread's name, so a longer
        // image_fetcher_thread_name would never match here.
        std::ifstream comm(task.path() / "comm");
        std::string name;
        if (std::getline(comm, name) && name == image_fetcher_thread_name) ++n;
    }
    return n;
}

// A room with its Chat tab on screen. The order of the members matters: paths needs box, room
// needs state, paths and desktop, and notebook comes after them so that it goes first, while the
// room its tab shows still exists.
class ChatImageTest : public ::testing::Test {
  protected:
    ChatImageTest() : paths(box.str()), room(state, paths, desktop, {}) {
        // Failed fetches are seen through this log file alone, so it is set before the test posts
        // its first link.
        log::configure((box / "p2p_client.log").string());
        // The test's server is on loopback, the one host a test may reach.
        room.image_fetcher().set_refuse_local_addresses(false);
        tab = create_chat_tab(notebook, room, desktop);
        notebook.resize(800, 600);
        notebook.show();
    }
    ~ChatImageTest() override { log::close_file(); }

    std::vector<std::string> errors() const {
        // Without the flush, lines still held back by the logger would be missed. The marker is 11
        // characters long, so a line ending in " - ERROR - boom" yields "boom". The list grows
        // through a test: the second failure makes its size 2.
        log::flush();
        std::vector<std::string> lines;
        std::istringstream in(box.read("p2p_client.log"));
        for (std::string l; std::getline(in, l);)
            if (auto at = l.find(" - ERROR - "); at != std::string::npos)
                lines.push_back(l.substr(at + 11));
        return lines;
    }
    const std::vector<QImage>& images() const { return tab->chat_display()->chat_images(); }

    test::Sandbox box;
    test::HttpServer server;
    ClientPaths paths;
    ClientState state;
    test::FakeDesktop desktop;
    ChatRoom room;
    QTabWidget notebook;
    ChatTab* tab = nullptr;
};

}  // namespace

TEST_F(ChatImageTest, ImagesAreScaledToFitAndShownAtTheEnd) {
    server.set_route("/big.png", test::bytes_route(png_bytes(400, 300), "image/png"));
    server.set_route("/tall.png", test::bytes_route(png_bytes(100, 1000), "image/png"));
    server.set_route("/small.png", test::bytes_route(png_bytes(50, 40), "image/png"));
    room.add_chat_message("bob", "look " + server.url("/big.png"), "10:00:00");
    // Waiting for one picture before posting the next fixes the order in which they arrive, and
    // the indexes below rely on it.
    ASSERT_TRUE(test::wait_for([&] { return images().size() == 1; }));
    room.add_chat_message("bob", server.url("/tall.png"), "10:00:01");
    ASSERT_TRUE(test::wait_for([&] { return images().size() == 2; }));
    room.add_chat_message("bob", server.url("/small.png"), "10:00:02");
    ASSERT_TRUE(test::wait_for([&] { return images().size() == 3; }));
    // The longer side comes down to 200 and the shape is kept: 400x300 is halved, 100x1000 is
    // divided by five. 50x40 fits already and is not enlarged.
    EXPECT_EQ(images()[0].size(), QSize(200, 150));
    EXPECT_EQ(images()[1].size(), QSize(20, 200));
    EXPECT_EQ(images()[2].size(), QSize(50, 40));

    // Each picture stands in the document after its line: U+FFFC marks an embedded object.
    const QString text = tab->chat_display()->toPlainText();
    EXPECT_TRUE(text.endsWith(QStringLiteral("small.png\n") + QChar(0xFFFC) + QLatin1Char('\n')))
        << text.toStdString();
    EXPECT_EQ(text.count(QChar(0xFFFC)), 3);
    EXPECT_TRUE(errors().empty());
    const QString dir = qEnvironmentVariable("ZANDREL_SCREENSHOT_DIR");
    if (!dir.isEmpty()) notebook.grab().save(dir + QStringLiteral("/chat_images.png"));
}

TEST_F(ChatImageTest, FailedFetchesAddNothing) {
    server.set_route("/text.png", test::bytes_route("this is not a picture", "image/png"));
    // These 11,534,336 bytes are no picture either, so the check below compares just the common
    // start of the error and not which test refused them.
    server.set_route("/huge.png",
                     test::bytes_route(std::string(11 * 1024 * 1024, 'x'), "image/png"));
    const QString before = tab->chat_display()->toPlainText();

    // A status other than 200 ends the fetch quietly.
    room.add_chat_message("bob", server.url("/missing.png"), "10:00:00");
    ASSERT_TRUE(test::wait_for([&] { return server.request_count("/missing.png") == 1; }));
    // A condition that never holds makes this a plain pause, which gives an error that should not
    // come the time to show up.
    test::wait_for([] { return false; }, 300ms);
    EXPECT_TRUE(errors().empty());

    room.add_chat_message("bob", server.url("/text.png"), "10:00:01");
    ASSERT_TRUE(test::wait_for([&] { return errors().size() == 1; }));
    EXPECT_TRUE(errors()[0].starts_with("Error downloading image: ")) << errors()[0];

    room.add_chat_message("bob", server.url("/huge.png"), "10:00:02");
    ASSERT_TRUE(test::wait_for([&] { return errors().size() == 2; }));
    EXPECT_TRUE(errors()[1].starts_with("Error downloading image: ")) << errors()[1];

    test::wait_for([] { return false; }, 100ms);
    EXPECT_TRUE(images().empty());
    EXPECT_EQ(tab->chat_display()->toPlainText().count(QChar(0xFFFC)), 0);
}

TEST_F(ChatImageTest, ImageLinkWithAQueryIsNotFetched) {
    server.set_route("/q.png", test::bytes_route(png_bytes(10, 10), "image/png"));
    // Two links that must both be passed over: one has a query after its .png, the other names a
    // video.
    room.add_chat_message("bob", server.url("/q.png?size=2") + " " + server.url("/v.mp4"),
                          "10:00:00");
    test::wait_for([] { return false; }, 300ms);
    EXPECT_TRUE(server.requests().empty());
}

// A stranger posts links to a decompression bomb: a small PNG whose header claims 5600 by
// 5600 pixels, 125 MB once decoded. Every member's client fetches what the message links.
TEST_F(ChatImageTest, DecompressionBombsAreRefusedBeforeDecodingAndFetchedFewAtATime) {
    std::string bomb;
    {
        // One plain colour packs into a small PNG, while the decoded picture takes 5600 * 5600 * 4
        // = 125,440,000 bytes.
        QImage image(5600, 5600, QImage::Format_ARGB32);
        image.fill(Qt::white);
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
        bomb = bytes.toStdString();
    }
    // A larger file could be refused for its bytes, and the check on the pixels would then go
    // untested.
    ASSERT_LT(bomb.size(), max_image_bytes);
    server.set_route("/bomb.png", test::bytes_route(bomb, "image/png"));
    // Taken after the bomb is made, so that the memory used for making it does not count as the
    // client's.
    const auto memory_before = test::peak_resident_bytes();

    // 20 links in one message: three are fetched, the rest stay links.
    std::string links;
    // The fragment makes the links differ while they still end in .png. It is not sent to the
    // server, so the requests all count under /bomb.png.
    for (int i = 0; i < 20; ++i)
        links += server.url("/bomb.png#" + std::to_string(i) + ".png") + " ";
    room.add_chat_message("mallory", links, "11:00:00");
    int most_threads = 0;
    ASSERT_TRUE(test::wait_for([&] {
        // Sampled while waiting, since the threads can be counted only as long as they run.
        most_threads = std::max(most_threads, fetch_threads());
        return errors().size() == max_images_per_message;
    }));
    test::wait_for([] { return false; }, 200ms);
    EXPECT_EQ(server.request_count("/bomb.png"), max_images_per_message);
    for (const auto& e : errors())
        EXPECT_EQ(e, "Error downloading image: image too large: 5600x5600 pixels");

    // 200 links over many messages: at most 4 fetch at once and 32 wait; the rest are dropped.
    for (int m = 0; m < 67; ++m) room.add_chat_message("mallory", links, "11:00:01");
    // The least to expect is the 3 from before, a full queue and the running fetches: 3 + 32 + 4 =
    // 39. The second condition waits until the requests made so far have also logged their error.
    ASSERT_TRUE(test::wait_for(
        [&] {
            most_threads = std::max(most_threads, fetch_threads());
            return server.request_count("/bomb.png") >= 3 + max_waiting_images + image_fetchers &&
                   errors().size() == server.request_count("/bomb.png");
        },
        30s));
    test::wait_for([] { return false; }, 300ms);
    // The ceiling if nothing were dropped: three links from each of the 68 messages, 204 in all.
    EXPECT_LE(server.request_count("/bomb.png"), 3u + 67 * 3);
    const auto grown = test::peak_resident_bytes() - memory_before;
    std::printf("bomb links: %zu fetched, at most %d fetch threads, peak memory %llu MB more\n",
                server.request_count("/bomb.png"), most_threads,
                static_cast<unsigned long long>(grown >> 20));
    EXPECT_LE(most_threads, static_cast<int>(image_fetchers));
    // 300 MB is room for about two decoded bombs; four fetchers decoding at once would need some
    // 500 MB.
    EXPECT_LT(grown, 300ull << 20);
    EXPECT_TRUE(images().empty());
}

TEST_F(ChatImageTest, LoopbackAndLinkLocalAddressesAreNeverFetched) {
    room.image_fetcher().set_refuse_local_addresses(true);
    server.set_route("/me.png", test::bytes_route(png_bytes(10, 10), "image/png"));
    room.add_chat_message("mallory", server.url("/me.png"), "12:00:00");
    ASSERT_TRUE(test::wait_for([&] { return errors().size() == 1; }));
    EXPECT_EQ(errors()[0],
              "Error downloading image: refused to connect to a loopback or link-local address");
    // No request arrived at all: the refusal comes at the connection, before anything is asked of
    // the server.
    EXPECT_EQ(server.request_count("/me.png"), 0u);
}

// A client without a view to show pictures (the headless one) fetches none: each fetch would
// only tell the link's owner who reads the room. The fetcher takes links in the order of their
// lines, so once the later line's picture arrives an earlier fetch would be under way.
TEST(ChatImagesWithoutAView, AreNeverFetched) {
    test::Sandbox box;
    test::HttpServer server;
    for (const char* path : {"/unseen.png", "/seen.png"})
        server.set_route(path, test::bytes_route(png_bytes(4, 4), "image/png"));
    ClientPaths paths(box.str());
    ClientState state;
    test::FakeDesktop desktop;
    ChatRoom room(state, paths, desktop, {});
    room.image_fetcher().set_refuse_local_addresses(false);

    room.add_chat_message("mallory", "look " + server.url("/unseen.png"), "09:00:00");
    std::vector<QImage> shown;
    // This connection is what gives the room somewhere to show pictures. The line before it was
    // posted with nobody listening, the line after it with a listener.
    QObject::connect(&room, &ChatRoom::image_arrived, &room,
                     [&](const QImage& image) { shown.push_back(image); });
    room.add_chat_message("mallory", "and " + server.url("/seen.png"), "09:00:01");

    ASSERT_TRUE(
        test::wait_for([&] { return server.request_count("/seen.png") == 1 && !shown.empty(); }));
    // Comparing the whole list of requests also rules out a second fetch of the seen picture.
    std::vector<std::string> asked;
    for (const auto& r : server.requests()) asked.push_back(r.target);
    EXPECT_EQ(asked, std::vector<std::string>{"/seen.png"});
}
