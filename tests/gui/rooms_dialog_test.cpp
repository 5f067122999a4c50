// The Rooms dialog over the hub's list: counts sort as numbers, names show their hidden
// characters written out, a listed room's own name is what Join takes, and each opening asks
// the hub for the list again; nothing in it works while the hub offers no rooms.
#include "chat/view/rooms_dialog.h"

#include <gtest/gtest.h>

#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>

#include "chat/rooms.h"

using namespace zandrel;

TEST(RoomsDialog, CountsSortAsNumbersAndNamesShowTheirHiddenCharacters) {
    ClientState state;
    ClientPaths paths;
    chat::Rooms rooms(state, paths, {});
    chat::RoomsDialog dialog(rooms);
    dialog.show_rooms({{"nine", 9}, {"hundred", 100}, {"ten", 10}, {"a\u202eb", 1}});
    QTreeWidget* list = dialog.room_list();
    auto order = [list] {
        std::vector<std::string> names;
        for (int i = 0; i < list->topLevelItemCount(); ++i)
            names.push_back(list->topLevelItem(i)->text(0).toStdString());
        return names;
    };
    list->sortByColumn(1, Qt::DescendingOrder);
    EXPECT_EQ(order(), (std::vector<std::string>{"hundred", "ten", "nine", "a\\u202eb"}));
    list->sortByColumn(0, Qt::AscendingOrder);
    EXPECT_EQ(order(), (std::vector<std::string>{"a\\u202eb", "hundred", "nine", "ten"}));

    list->setCurrentItem(list->topLevelItem(0));
    EXPECT_EQ(dialog.name_entry()->text().toStdString(), "a\u202eb");
}

TEST(RoomsDialog, EachOpeningAsksForTheListAgain) {
    ClientState state;
    ClientPaths paths;
    int requests = 0;
    chat::Rooms rooms(state, paths,
                      {.server = {[] { return true; }, [] { return true; },
                                  [&requests](const wire::Json& m) {
                                      if (m.value("command", "") == "room_list") ++requests;
                                  }}});
    rooms.set_offered(true);
    chat::RoomsDialog dialog(rooms);
    EXPECT_EQ(requests, 0);
    for (int opening = 1; opening <= 2; ++opening) {
        dialog.show();
        EXPECT_EQ(requests, opening);
        dialog.hide();
    }
}

TEST(RoomsDialog, NothingInItWorksWhileTheHubOffersNoRooms) {
    ClientState state;
    ClientPaths paths;
    chat::Rooms rooms(
        state, paths,
        {.server = {[] { return true; }, [] { return true; }, [](const wire::Json&) {}}});
    chat::RoomsDialog dialog(rooms);
    const auto usable = [&dialog] {
        return dialog.room_list()->isEnabled() && dialog.name_entry()->isEnabled() &&
               dialog.join_btn()->isEnabled() && dialog.refresh_btn()->isEnabled();
    };
    EXPECT_FALSE(usable());
    rooms.set_offered(true);
    dialog.show_rooms({{"lobby", 2}});
    EXPECT_TRUE(usable());
    // The hub went: its list goes with it.
    rooms.set_offered(false);
    EXPECT_FALSE(usable());
    EXPECT_EQ(dialog.room_list()->topLevelItemCount(), 0);
}
