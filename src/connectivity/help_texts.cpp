#include "connectivity/help_texts.h"

#include <fmt/format.h>

#include <initializer_list>

namespace zandrel::connectivity {
namespace {

// Each line gets the margin and its own line break, and a last margin without a break closes the
// text: "a" and "" give a break, 8 blanks, "a", a break, 8 blanks, a break, 8 blanks.
std::string indented(std::initializer_list<std::string> lines) {
    const std::string pad(8, ' ');
    std::string text = "\n";
    for (const auto& line : lines) text += pad + line + "\n";
    return text + pad;
}

}  // namespace

std::string port_box_text(const PortSituation& s, std::optional<PortReachability> reachability) {
    std::string text = "The router did not open your port by itself (UPnP, NAT-PMP, PCP).\n";
    text += s.switched
                ? fmt::format("Your port: {} (chosen at random, kept from now on)", s.client_port)
                : fmt::format("Your port: {}", s.client_port);
    const std::string computer = s.local_ip.empty() ? std::string("this computer") : s.local_ip;
    // Forwarded by hand already, or no router in the way: nothing is left to do.
    if (reachability == PortReachability::reachable)
        return text +
               fmt::format(" on {}\nThe hub reached your port: others can download from you.",
                           computer);
    text += fmt::format("\nTo share files, forward TCP port {} on your router to {}.",
                        s.client_port, computer);
    if (reachability == PortReachability::unreachable)
        text +=
            "\nThe hub could not reach your port: only members whose own port is open can "
            "download from you.";
    return text;
}

std::string upnp_help_text(const PortSituation& s) {
    return indented({
        "UPnP Setup Information:",
        "",
        "Your P2P client couldn't set up automatic port forwarding (UPnP).",
        "This is usually caused by firewall settings blocking UPnP traffic.",
        "",
        "For best P2P performance:",
        "",
        "1. Check your firewall settings:",
        "- Allow UPnP traffic in your firewall settings",
        "- Add an exception for this application",
        "",
        "2. If you have security software:",
        "- Check if it's blocking UPnP traffic",
        "- Add an exception for this application",
        "",
        "3. For manual port forwarding (if needed):",
        "- Login to your router at http://192.168.50.1",
        s.local_ip.empty()
            ? fmt::format("- Forward TCP port {} to this computer", s.client_port)
            : fmt::format("- Forward TCP port {} to your local IP: {}", s.client_port, s.local_ip),
        "",
        "Your current settings:",
        fmt::format("- Local IP: {}", s.local_ip.empty() ? std::string("unknown") : s.local_ip),
        fmt::format("- External IP: {}", s.external_ip),
        fmt::format("- Port: {}", s.client_port),
        "",
        "The application will continue to work, but some features might be limited.",
    });
}

std::string unreachable_port_help_text(const PortSituation& s) {
    const bool lan_known = !s.local_ip.empty() && s.local_ip.rfind("127.", 0) != 0;
    const std::string target = lan_known ? s.local_ip : std::string("this computer");
    return fmt::format(
        "To let others download from you:\n"
        "- Forward TCP port {0} on your router to {1}, or enable UPnP there\n"
        "- Allow incoming connections to port {0} in your firewall\n"
        "The server checks again when you next connect.",
        s.client_port, target);
}

}  // namespace zandrel::connectivity
