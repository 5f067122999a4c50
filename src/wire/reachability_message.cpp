/*
 * Marks a register message with a request for a reachability report, builds that report as JSON
 * and reads it back. Reading insists on the command and a boolean verdict; the other members may
 * be absent or of the wrong type and then fall back to empty text or the default port.
 */
#include "wire/reachability_message.h"

namespace zandrel::wire {
namespace {

// The type is checked first because get would throw on a number or null.
std::string text_or_empty(const Json& m, const char* key) {
    const auto it = m.find(key);
    return it != m.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

void ask_for_reachability(Json& register_message) { register_message["reachability"] = true; }

Json make_reachability(const ReachabilityReport& report) {
    Json m{{"command", "reachability"},
           {"reachable", report.reachable},
           {"address", report.address},
           {"port", report.port}};
    if (!report.reachable) m["reason"] = report.reason;
    return m;
}

std::optional<ReachabilityReport> read_reachability(const Json& m) {
    if (!m.is_object()) return std::nullopt;
    const auto command = m.find("command");
    const auto reachable = m.find("reachable");
    if (command == m.end() || *command != "reachability" || reachable == m.end() ||
        !reachable->is_boolean())
        return std::nullopt;
    ReachabilityReport r;
    r.reachable = reachable->get<bool>();
    r.address = text_or_empty(m, "address");
    r.reason = text_or_empty(m, "reason");
    const auto port = m.find("port");
    // A port outside 1 to 65535, such as 65536, leaves r.port at its default.
    if (port != m.end() && port->is_number_integer() && port->get<long long>() > 0 &&
        port->get<long long>() <= 65535)
        r.port = static_cast<int>(port->get<long long>());
    return r;
}

}  // namespace zandrel::wire
