// The user list: made once per change, versioned for members that hold it, and pushed once
// for all the marks changed within a window.
#include <gtest/gtest.h>

#include <asio.hpp>
#include <chrono>
#include <set>
#include <string>
#include <vector>

#include "hub/user_list_publisher.h"

using namespace std::chrono_literals;
using zandrel::hub::UserListPublisher;
using zandrel::wire::Json;

namespace {

struct Fixture {
    asio::io_context io;
    std::vector<std::string> names{"ann"};
    int lists_made = 0;
    std::vector<std::set<std::string>> pushes;
    UserListPublisher publisher{
        io.get_executor(), 50ms, "run1",
        [this] {
            ++lists_made;
            Json users = Json::array();
            for (const auto& n : names) users.push_back(Json{{"nickname", n}});
            return users;
        },
        [this](const UserListPublisher::Bytes& list, const std::set<std::string>& changed) {
            EXPECT_EQ(Json::parse(*list)["command"], "user_list");
            pushes.push_back(changed);
        }};

    // The version of the list now held, as a member asking with an old one learns it.
    std::string version() {
        return Json::parse(*publisher.reply({{"list_version", "old"}}))["list_version"]
            .get<std::string>();
    }
};

}  // namespace

TEST(HubUserListPublisher, MarksChangedWithinAWindowArePushedOnce) {
    Fixture f;
    f.publisher.mark_changed("a");
    f.publisher.mark_changed("b");
    f.publisher.mark_changed("a");
    f.io.run_for(5s);  // returns once the window is over: nothing else is pending
    EXPECT_EQ(f.pushes, (std::vector<std::set<std::string>>{{"a", "b"}}));
    f.io.restart();
    f.publisher.mark_changed("c");
    f.io.run_for(5s);
    EXPECT_EQ(f.pushes, (std::vector<std::set<std::string>>{{"a", "b"}, {"c"}}));
}

TEST(HubUserListPublisher, AMemberHoldingTheCurrentListHearsItIsUnchanged) {
    Fixture f;
    const auto plain = f.publisher.reply(Json{{"command", "get_user_list"}});
    EXPECT_EQ(Json::parse(*plain)["users"].size(), 1u);
    EXPECT_FALSE(Json::parse(*plain).contains("list_version"));  // as the base protocol has it
    EXPECT_EQ(f.publisher.list(), plain);
    EXPECT_EQ(f.lists_made, 1);

    const std::string held = f.version();
    const Json versioned = Json::parse(*f.publisher.reply({{"list_version", "old"}}));
    EXPECT_EQ(versioned["users"], Json::parse(*plain)["users"]);
    EXPECT_EQ(Json::parse(*f.publisher.reply({{"list_version", held}})),
              (Json{{"command", "user_list_unchanged"}, {"list_version", held}}));

    f.names.push_back("bob");
    f.publisher.changed();
    const Json next = Json::parse(*f.publisher.reply({{"list_version", held}}));
    EXPECT_EQ(next["users"].size(), 2u);
    EXPECT_NE(next["list_version"], held);
    EXPECT_EQ(f.lists_made, 2);
    // Another run of the hub names its versions differently.
    EXPECT_EQ(held.rfind("run1-", 0), 0u);
}
