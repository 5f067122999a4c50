/*
 * Recognises the admin name and assigns sender colours, remembering each choice in a map.
 */
#include "chat/user_colors.h"

#include <QList>
#include <QString>

namespace zandrel::chat {

bool is_admin_name(const std::string& name) {
    return QString::fromStdString(name).toUpper() == QStringLiteral("ADMIN");
}

const std::string& UserColors::get_user_color(const std::string& username) {
    auto it = user_colors_.find(username);
    if (it != user_colors_.end()) return it->second;
    unsigned long long sum = 0;
    // "ab" sums to 97 + 98 = 195, and 195 % 8 = 3 picks "#96CEB4".
    for (const uint c : QString::fromStdString(username).toUcs4()) sum += c;
    return user_colors_.emplace(username, sender_palette[sum % sender_palette.size()])
        .first->second;
}

}  // namespace zandrel::chat
