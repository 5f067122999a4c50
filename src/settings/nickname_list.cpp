#include "settings/nickname_list.h"

#include <algorithm>

#include "base/utf8.h"

namespace zandrel {
namespace {

bool acceptable(const std::string& nickname) {
    return !nickname.empty() && is_valid_utf8(nickname);
}

}  // namespace

bool NicknameList::contains(const std::string& nickname) const {
    return std::find(nicknames_.begin(), nicknames_.end(), nickname) != nicknames_.end();
}

bool NicknameList::add(const std::string& nickname) {
    if (!acceptable(nickname) || contains(nickname)) return false;
    nicknames_.push_back(nickname);
    Q_EMIT changed();
    return true;
}

void NicknameList::remove(const std::string& nickname) {
    const auto at = std::find(nicknames_.begin(), nicknames_.end(), nickname);
    if (at == nicknames_.end()) return;
    nicknames_.erase(at);
    Q_EMIT changed();
}

std::vector<std::string> NicknameList::nicknames() const { return nicknames_; }

void NicknameList::set(std::vector<std::string> nicknames) {
    std::vector<std::string> kept;
    for (auto& n : nicknames)
        if (acceptable(n) && std::find(kept.begin(), kept.end(), n) == kept.end())
            kept.push_back(std::move(n));
    if (kept == nicknames_) return;
    nicknames_ = std::move(kept);
    Q_EMIT changed();
}

}  // namespace zandrel
