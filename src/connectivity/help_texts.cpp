#include "connectivity/help_texts.h"

#include <fmt/format.h>

#include <initializer_list>

namespace zandrel::connectivity {
namespace {

std::string indented(std::initializer_list<std::string> lines) {
    const std::string pad(8, ' ');
    std::string text = "\n";
    for (const auto& line : lines) text += pad + line + "\n";
    return text + pad;
}

}  // namespace

std::string random_port_help_text(const PortSituation& s) {
    return indented({
        "Port Configuration Update:",
        "",
        "UPnP automatic port forwarding failed, so the application switched to a random port.",
        "",
        "Current settings:",
        fmt::format("- Local IP: {}", s.local_ip),
        fmt::format("- External IP: {}", s.external_ip),
        fmt::format("- New Port: {} (randomly selected)", s.client_port),
        "",
        "Status: Partial connectivity (orange indicator)",
        "",
        "What this means:",
        "- You can still connect to other peers who have working UPnP",
        "- Other peers may not be able to connect directly to you",
        "- File sharing will work but may be slower",
        "",
        "For optimal performance, consider:",
        "1. Enabling UPnP in your router settings",
        fmt::format("2. Manually forwarding port {} to {}", s.client_port, s.local_ip),
        "3. Using a different network connection if possible",
        "",
        "The application will continue to work with current settings.",
    });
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
        fmt::format("- Forward TCP port {} to your local IP: {}", s.client_port, s.local_ip),
        "",
        "Your current settings:",
        fmt::format("- Local IP: {}", s.local_ip),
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
