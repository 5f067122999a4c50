#include "connectivity/reachability_text.h"

#include <fmt/format.h>

#include "base/visible_text.h"

namespace zandrel::connectivity {

std::string reachability_line(const std::optional<wire::ReachabilityReport>& report) {
    if (!report) return {};
    if (report->reachable) return "Others can download from you";
    return fmt::format("Others cannot reach your port {}: {}", report->port,
                       visible_text(report->reason));
}

std::string reachability_tooltip(const std::optional<wire::ReachabilityReport>& report,
                                 const PortSituation& situation) {
    std::string text = reachability_line(report);
    // Appended piece by piece: GCC 12 at -O3 takes `"\n" + text` for an overlapping copy and
    // fails the Release build under -Werror=restrict (GCC bug 105329).
    if (report && !report->reachable) {
        text += '\n';
        text += unreachable_port_help_text(situation);
    }
    return text;
}

}  // namespace zandrel::connectivity
