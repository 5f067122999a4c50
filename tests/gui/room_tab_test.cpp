// A room's tab: its Send button works only while the hub has the user in the room.
#include "chat/view/room_tab.h"

#include <gtest/gtest.h>

#include <QPushButton>

#include "fixtures/fake_desktop.h"

using namespace zandrel;
using wire::Json;

TEST(RoomTab, SendWorksOnlyWhileTheUserIsInTheRoom) {
    ClientState state;
    ClientPaths paths;
    test::FakeDesktop desktop;
    chat::Rooms rooms(state, paths,
                      {.server = {[] { return true; }, [] { return true; }, [](const Json&) {}}});
    rooms.set_offered(true);
    ASSERT_TRUE(rooms.join("lobby"));
    chat::RoomTab tab(*rooms.room("lobby"), rooms, desktop);
    EXPECT_FALSE(tab.send_btn()->isEnabled());  // asked, not yet let in

    const Json joined{{"command", "room_joined"}, {"room", "lobby"}, {"members", {"me"}}};
    rooms.handle_push(joined);
    EXPECT_TRUE(tab.send_btn()->isEnabled());
    rooms.handle_push(Json{{"command", "room_left"}, {"room", "lobby"}});
    EXPECT_FALSE(tab.send_btn()->isEnabled());
    rooms.handle_push(joined);
    EXPECT_TRUE(tab.send_btn()->isEnabled());
    rooms.set_offered(false);  // the connection ended
    EXPECT_FALSE(tab.send_btn()->isEnabled());
}
