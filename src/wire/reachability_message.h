#pragma once
// Our hub's word on whether others can reach a member's file server: a push on the server
// connection after the hub has checked the port the member registered. Only a member whose
// `register` asks for it hears it: a client built to the base protocol reads its registration
// reply as whatever one receive brings, and a push arriving close behind would spoil it.
#include <optional>
#include <string>

#include "wire/message.h"

namespace zandrel::wire {

struct ReachabilityReport {
    bool reachable = false;
    std::string address;  // where the hub connected
    int port = 0;
    std::string reason;  // why not; empty when reachable
};

// Adds to a `register` message the member that asks for reachability pushes.
void ask_for_reachability(Json& register_message);

// {"command": "reachability", "reachable", "address", "port"} and, when not reachable, "reason".
Json make_reachability(const ReachabilityReport& report);

// The report, or nothing when the message is not one or its `reachable` is not a boolean.
// A missing address or reason reads as empty, a missing or invalid port as 0.
std::optional<ReachabilityReport> read_reachability(const Json& message);

}  // namespace zandrel::wire
