#pragma once
// The user menu: Browse files, Private message, User info, Ignore / Unignore, Ban / Unban and
// Copy nickname, for one nickname. Each surface that shows people opens it; its actions are
// found by their object names.
#include <QPoint>
#include <optional>
#include <string>

#include "downloads/peer_addresses.h"
#include "people/user_actions.h"

class QMenu;
class QWidget;

namespace zandrel::people {

// Adds the nickname's items to menu; nothing (and false) for this client's own nickname or
// an empty one.
bool add_user_items(QMenu& menu, const UserActions& actions, const std::string& nickname,
                    const std::optional<downloads::PeerAddresses>& known = std::nullopt);

// Pops up a menu of the nickname's items at a global point; it deletes itself once closed.
// Null when the nickname gets no menu.
QMenu* popup_user_menu(QWidget* parent, const UserActions& actions, const std::string& nickname,
                       const QPoint& global_pos,
                       const std::optional<downloads::PeerAddresses>& known = std::nullopt);

}  // namespace zandrel::people
