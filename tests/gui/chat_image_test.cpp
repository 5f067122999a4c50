// Images linked in the room, fetched from a real HTTP server on loopback.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QTabWidget>
#include <QTextDocument>
#include <sstream>

#include "chat/view/create_chat_tab.h"
#include "core/app_log.h"
#include "fixtures/fake_desktop.h"
#include "fixtures/http_server.h"
#include "fixtures/sandbox.h"
#include "fixtures/wait_for.h"

using namespace zandrel;
using namespace zandrel::chat;
using namespace std::chrono_literals;

namespace {

std::string png_bytes(int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(QColor(QStringLiteral("#4ECDC4")));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes.toStdString();
}

class ChatImageTest : public ::testing::Test {
  protected:
    ChatImageTest() : paths(box.str()), room(state, paths, desktop, {}) {
        log::configure((box / "p2p_client.log").string());
        tab = create_chat_tab(notebook, room, desktop);
        notebook.resize(800, 600);
        notebook.show();
    }
    ~ChatImageTest() override { log::close_file(); }

    std::vector<std::string> errors() const {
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
    ASSERT_TRUE(test::wait_for([&] { return images().size() == 1; }));
    room.add_chat_message("bob", server.url("/tall.png"), "10:00:01");
    ASSERT_TRUE(test::wait_for([&] { return images().size() == 2; }));
    room.add_chat_message("bob", server.url("/small.png"), "10:00:02");
    ASSERT_TRUE(test::wait_for([&] { return images().size() == 3; }));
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
    server.set_route("/huge.png",
                     test::bytes_route(std::string(11 * 1024 * 1024, 'x'), "image/png"));
    const QString before = tab->chat_display()->toPlainText();

    // A status other than 200 ends the fetch quietly.
    room.add_chat_message("bob", server.url("/missing.png"), "10:00:00");
    ASSERT_TRUE(test::wait_for([&] { return server.request_count("/missing.png") == 1; }));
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
    room.add_chat_message("bob", server.url("/q.png?size=2") + " " + server.url("/v.mp4"),
                          "10:00:00");
    test::wait_for([] { return false; }, 300ms);
    EXPECT_TRUE(server.requests().empty());
}
