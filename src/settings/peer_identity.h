#pragma once
#include <string>

namespace zandrel {

// Eight lowercase hex digits: MD5 of "{host}_{unix time with fraction}_{random 1000..9999}".
// New at every start, never stored.
std::string make_peer_id();

// The upper-cased (full Unicode case mapping) nickname equals "ADMIN".
bool is_reserved_nickname(const std::string& nickname);

}  // namespace zandrel
