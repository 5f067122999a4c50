#pragma once
// Who a nickname names, as our hub tells members apart: compatibility-normalized, then each
// character case-folded, so "Pest", "PEST" and a full-width "Ｐｅｓｔ" are one member. The
// ignore and ban lists, and the rooms' names, compare by it.
#include <string>

namespace zandrel {

std::string nickname_key(const std::string& nickname);

}  // namespace zandrel
