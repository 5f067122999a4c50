/*
 * Stores nicknames as they were given and compares them by nickname_key, worked out anew for each
 * stored name at every lookup. Every change goes through add, remove or set, which emit `changed`
 * after the vector is updated and stay silent when nothing changed.
 */
#include "settings/nickname_list.h"

#include <algorithm>

#include "base/utf8.h"
#include "settings/nickname_key.h"

namespace zandrel {
namespace {

bool acceptable(const std::string& nickname) {
    return !nickname.empty() && is_valid_utf8(nickname);
}

}  // namespace

std::vector<std::string>::const_iterator NicknameList::find(const std::string& nickname) const {
    const std::string key = nickname_key(nickname);
    return std::find_if(nicknames_.begin(), nicknames_.end(),
                        [&](const std::string& n) { return nickname_key(n) == key; });
}

bool NicknameList::contains(const std::string& nickname) const {
    return find(nickname) != nicknames_.end();
}

bool NicknameList::add(const std::string& nickname) {
    if (!acceptable(nickname) || contains(nickname)) return false;
    nicknames_.push_back(nickname);
    Q_EMIT changed();
    return true;
}

void NicknameList::remove(const std::string& nickname) {
    const auto at = find(nickname);
    if (at == nicknames_.end()) return;
    nicknames_.erase(at);
    Q_EMIT changed();
}

std::vector<std::string> NicknameList::nicknames() const { return nicknames_; }

void NicknameList::set(std::vector<std::string> nicknames) {
    std::vector<std::string> kept;
    std::vector<std::string> keys;
    for (auto& n : nicknames) {
        if (!acceptable(n)) continue;
        std::string key = nickname_key(n);
        // The first spelling wins: "Pest", "PEST", "amy" is kept as "Pest", "amy".
        if (std::find(keys.begin(), keys.end(), key) != keys.end()) continue;
        keys.push_back(std::move(key));
        kept.push_back(std::move(n));
    }
    // Compares exact spelling and order, so a mere reordering still counts as a change.
    if (kept == nicknames_) return;
    nicknames_ = std::move(kept);
    Q_EMIT changed();
}

}  // namespace zandrel
