#pragma once
// What the user is told about the hub's check of this client's port: one line, and for a port
// others cannot reach, what to do about it.
#include <optional>
#include <string>

#include "connectivity/help_texts.h"
#include "wire/reachability_message.h"

namespace zandrel::connectivity {

// "Others can download from you" or "Others cannot reach your port {port}: {reason}"; empty
// while the hub has said nothing.
std::string reachability_line(const std::optional<wire::ReachabilityReport>& report);

// The line followed, when the port cannot be reached, by the help text; empty while the hub
// has said nothing.
std::string reachability_tooltip(const std::optional<wire::ReachabilityReport>& report,
                                 const PortSituation& situation);

}  // namespace zandrel::connectivity
