// The room's history that newcomers get: the last lines, bounded in lines and in bytes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hub/chat_history.h"
#include "wire/message.h"

using zandrel::hub::ChatHistory;
using zandrel::wire::ChatEntry;

namespace {

std::vector<std::string> lines_of(ChatHistory& history) {
    std::vector<std::string> lines;
    for (const auto& e :
         zandrel::wire::read_chat_history(zandrel::wire::Json::parse(*history.serialized())))
        lines.push_back(e.message);
    return lines;
}

}  // namespace

TEST(HubChatHistory, KeepsTheLastLinesWithinBothBounds) {
    ChatHistory history(3, 100);
    EXPECT_TRUE(lines_of(history).empty());
    for (const char* line : {"one", "two", "three", "four"}) history.add({"ann", line, "t"}, 10);
    EXPECT_EQ(lines_of(history), (std::vector<std::string>{"two", "three", "four"}));
    // 30 bytes held; a big line leaves room for one of the others only.
    history.add({"ann", "big", "t"}, 85);
    EXPECT_EQ(lines_of(history), (std::vector<std::string>{"four", "big"}));
    history.add({"ann", "huge", "t"}, 100);
    EXPECT_EQ(lines_of(history), (std::vector<std::string>{"huge"}));
    // A line past the byte bound on its own is not kept at all.
    history.add({"ann", "too big", "t"}, 101);
    EXPECT_TRUE(lines_of(history).empty());
}

TEST(HubChatHistory, TheSerializedHistoryFollowsEachLine) {
    ChatHistory history(10, 1000);
    history.add({"ann", "first", "t"}, 10);
    const auto before = history.serialized();
    EXPECT_EQ(history.serialized(), before);  // made once per change
    history.add({"bob", "second", "t"}, 10);
    EXPECT_EQ(lines_of(history), (std::vector<std::string>{"first", "second"}));
}
