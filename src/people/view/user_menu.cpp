/*
 * Fills a menu with the actions for one nickname and connects each to a callback or a nickname
 * list. add_user_items() works on a menu the caller owns, while popup_user_menu() makes one that
 * deletes itself. An action whose callback or list is not set gets no item, so each surface offers
 * just what it supports. The handlers run after these functions have returned, so they hold copies
 * of what they need.
 */
#include "people/view/user_menu.h"

#include <QAction>
#include <QMenu>

#include "settings/nickname_list.h"

namespace zandrel::people {
namespace {

QAction* add_item(QMenu& menu, const char* name, const QString& text) {
    QAction* action = menu.addAction(text);
    action->setObjectName(QString::fromUtf8(name));
    return action;
}

// "Ignore" or "Unignore" as the list holds the nickname now.
void add_toggle(QMenu& menu, NicknameList* list, const std::string& nickname, const char* name,
                const QString& on, const QString& off) {
    // A null list means this surface offers no such toggle.
    if (!list) return;
    // Read once, so the label and the action agree: for a listed nickname the item reads
    // "Unignore" and removes it, even if the list changes while the menu is open. The list is held
    // by pointer and has to outlive the menu.
    const bool listed = list->contains(nickname);
    QAction* action = add_item(menu, name, listed ? off : on);
    QObject::connect(action, &QAction::triggered, &menu, [list, nickname, listed] {
        if (listed)
            list->remove(nickname);
        else
            list->add(nickname);
    });
}

}  // namespace

bool add_user_items(QMenu& menu, const UserActions& actions, const std::string& nickname,
                    const std::optional<downloads::PeerAddresses>& known) {
    // Checked before anything is added, so a false result leaves the menu untouched. The
    // comparison is exact, and an unset own_nickname excludes nobody.
    if (nickname.empty() || (actions.own_nickname && actions.own_nickname() == nickname))
        return false;
    const auto with_address = [&](const char* name, const QString& text,
                                  const UserActions::WithAddress& act) {
        if (!act) return;
        // act, nickname and known are copied because the click comes after this function has
        // returned, when references to its arguments may dangle. Using the menu as context ends
        // the connection with it.
        QObject::connect(add_item(menu, name, text), &QAction::triggered, &menu,
                         [act, nickname, known] { act(nickname, known); });
    };
    const auto for_nickname = [&](const char* name, const QString& text,
                                  const UserActions::ForNickname& act) {
        if (!act) return;
        QObject::connect(add_item(menu, name, text), &QAction::triggered, &menu,
                         [act, nickname] { act(nickname); });
    };
    with_address("browse_files_action", QStringLiteral("Browse files"), actions.browse);
    for_nickname("private_message_action", QStringLiteral("Private message"),
                 actions.private_message);
    with_address("user_info_action", QStringLiteral("User info"), actions.user_info);
    // QMenu by default collapses separators that end up side by side, so the menu shows no double
    // line when both lists are null.
    menu.addSeparator();
    add_toggle(menu, actions.ignored_users, nickname, "ignore_action", QStringLiteral("Ignore"),
               QStringLiteral("Unignore"));
    add_toggle(menu, actions.banned_users, nickname, "ban_action", QStringLiteral("Ban"),
               QStringLiteral("Unban"));
    menu.addSeparator();
    for_nickname("copy_nickname_action", QStringLiteral("Copy nickname"), actions.copy_nickname);
    return true;
}

QMenu* popup_user_menu(QWidget* parent, const UserActions& actions, const std::string& nickname,
                       const QPoint& global_pos,
                       const std::optional<downloads::PeerAddresses>& known) {
    auto* menu = new QMenu(parent);
    menu->setObjectName(QStringLiteral("user_menu"));
    // Takes effect when the menu closes, whether or not an item was chosen.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    if (!add_user_items(*menu, actions, nickname, known)) {
        // This menu was not shown, so no close would come to delete it.
        delete menu;
        return nullptr;
    }
    // popup() returns at once, unlike exec(), which is why the menu lives on the heap. The
    // returned pointer is good until the menu closes; a caller that keeps it longer needs a
    // QPointer.
    menu->popup(global_pos);
    return menu;
}

}  // namespace zandrel::people
