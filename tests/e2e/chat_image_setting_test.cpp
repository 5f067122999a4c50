// A whole client with "Show images from chat links" off, on the real zandrel-hub: a link's
// owner counts the requests on its own HTTP server and learns nothing about who reads.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>
#include <QPushButton>

#include "app/file_explorer_client.h"
#include "chat/view/chat_tab.h"
#include "chat/view/private_chat_tabs.h"
#include "fixtures/fake_desktop.h"
#include "fixtures/http_server.h"
#include "fixtures/hub_process.h"
#include "fixtures/png_bytes.h"
#include "fixtures/raw_hub_client.h"
#include "fixtures/sandbox.h"
#include "fixtures/wait_for.h"
#include "wire/server_messages.h"

using namespace zandrel;
using namespace std::chrono_literals;

TEST(ChatImageSetting, OffFetchesNothingFromTheRoomPrivateChatOrHistory) {
    test::HubProcess hub;
    test::HttpServer owner;
    for (const char* path : {"/log.png", "/history.png", "/room.png", "/private.png", "/on.png"})
        owner.set_route(path, test::bytes_route(test::png_bytes(8, 8, Qt::red), "image/png"));

    // A member who posts links to pictures on a server they watch.
    test::RawClient mallory(hub);
    ASSERT_EQ(test::registered(mallory, hub, "0ddba11a", "mallory")["status"], "success");
    mallory.send(wire::make_send_chat("0ddba11a", "mallory", "old " + owner.url("/history.png")));
    ASSERT_EQ(mallory.next("chat_message")["message"], "old " + owner.url("/history.png"));

    test::Sandbox box;
    box.write("client_settings.ini", "[Client]\nnickname = reader\nsecurity_key = " + hub.key() +
                                         "\nshow_chat_images = false\n");
    box.write("chat_history.log", "[09:00:00] mallory: kept " + owner.url("/log.png") + "\n\n");
    ClientOptions o;
    o.command_line = {hub.host(), hub.port(), std::nullopt};
    o.working_dir = box.str();
    o.desktop = std::make_shared<test::FakeDesktop>();
    o.exit_process_on_close = false;
    o.registration_delay = std::chrono::milliseconds(200);
    FileExplorerClient reader(std::move(o));
    // The owner's server is on loopback, the one host a test may reach.
    reader.chat_room()->image_fetcher().set_refuse_local_addresses(false);
    chat::ChatTextView* room = reader.chat_tab()->chat_display();
    auto room_shows = [&](const std::string& path) {
        return room->toPlainText().contains(QString::fromStdString(owner.url(path)));
    };

    ASSERT_TRUE(test::wait_for([&] { return room_shows("/history.png"); }, 20s));
    ASSERT_TRUE(test::wait_for([&] { return reader.chat_tab()->send_btn()->isEnabled(); }, 20s));
    mallory.send(wire::make_send_chat("0ddba11a", "mallory", "see " + owner.url("/room.png")));
    mallory.send(
        wire::make_private_message("mallory", "reader", "just you " + owner.url("/private.png")));
    ASSERT_TRUE(test::wait_for([&] { return room_shows("/room.png"); }));
    ASSERT_TRUE(test::wait_for([&] {
        auto* view = reader.private_chat_tabs()->conversation("mallory");
        return view &&
               view->toPlainText().contains(QString::fromStdString(owner.url("/private.png")));
    }));
    // The room's link is still one to click.
    const std::string room_url = owner.url("/room.png");
    EXPECT_EQ(room->tags_at(
                  static_cast<int>(room->toPlainText().indexOf(QString::fromStdString(room_url)))),
              (std::vector<std::string>{"url", "url_" + room_url}));

    // Turned on, the next line's picture is fetched and shown; what arrived before is not.
    // The fetcher takes links in the order of their lines, so by the time this one is shown
    // an earlier one would have been asked for.
    reader.state().show_chat_images = true;
    mallory.send(wire::make_send_chat("0ddba11a", "mallory", "now " + owner.url("/on.png")));
    ASSERT_TRUE(test::wait_for(
        [&] { return owner.request_count("/on.png") == 1 && !room->chat_images().empty(); }));
    std::vector<std::string> asked;
    for (const auto& r : owner.requests()) asked.push_back(r.target);
    EXPECT_EQ(asked, std::vector<std::string>{"/on.png"});
    EXPECT_EQ(room->chat_images().size(), 1u);
    reader.on_closing();
}
