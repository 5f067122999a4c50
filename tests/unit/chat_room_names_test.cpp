// The client names a room as the hub does, and folds two names of one room alike: otherwise
// the hub's answer to a join names a room the client never opened, and is dropped.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "chat/rooms.h"
#include "hub/nickname_rules.h"
#include "hub/rooms.h"

using namespace zandrel;

TEST(ChatRoomNames, NamesAndKeysAreTheHubs) {
    const std::vector<std::string> typed = {
        "Jazz",
        "  Jazz \t",
        "a\nb\rc\td",
        "zero\u200bwidth",
        "\u202eevil\u202c",
        "\x1b[31mred",
        "filler\u3164\u2800",
        "\u00a0nbsp\u00a0",  // a blank the hub keeps
        std::string(40, 'x'),
        std::string(31, 'x') + " tail",  // cut after a blank, which goes
        std::string(30, 'x') + "\n",     // written out past the cut
        "Ｊａｚｚ",
        "ǅungla",
        "Straße",
        "ﬁsh",
        "",
        "   ",
    };
    for (const auto& name : typed) {
        SCOPED_TRACE(name);
        const std::string shown = hub::Rooms::shown_name(name);
        EXPECT_EQ(chat::room_name(name), shown);
        EXPECT_EQ(chat::room_key(shown), hub::folded_nickname(shown));
    }
    EXPECT_EQ(chat::room_key("JAZZ"), chat::room_key("Ｊａｚｚ"));
}
