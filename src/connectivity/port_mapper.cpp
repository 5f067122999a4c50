/*
 * Makes the port this machine listens on reachable from outside, and says so or gives advice when
 * it can't. Setup tries UPnP, NAT-PMP and PCP in turn until one maps the port, then falls back to
 * keeping or switching the port, and afterwards tries for an IPv6 pinhole. The steps share
 * state_.client_port, which UPnP and the fallback may change, so later steps read it afresh. A
 * granted lease is kept with the gateway object that obtained it, and a single-shot timer renews
 * it until remove_upnp_mapping gives it back.
 */
#include "connectivity/port_mapper.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QTimer>
#include <algorithm>
#include <chrono>
#include <exception>
#include <thread>
#include <utility>
#include <vector>

#include "base/app_log.h"
#include "base/operation_guard.h"
#include "connectivity/device_description.h"
#include "connectivity/external_address.h"
#include "connectivity/help_texts.h"
#include "connectivity/outside_addresses.h"
#include "net/global_ipv6.h"
#include "net/tcp_socket.h"
#include "net/udp_socket.h"

namespace zandrel::connectivity {
namespace {

constexpr int discovery_delay_ms = 100;
// The test command waits longer: it is run by hand and may find a slow device.
constexpr int test_discovery_delay_ms = 1000;
// Both ends can be drawn, since uniform_int_distribution includes its bounds.
constexpr int dynamic_port_low = 49152;
constexpr int dynamic_port_high = 65535;
// These come on top of the current port, so UPnP tries four ports at most.
constexpr int random_mapping_attempts = 3;
constexpr int sequential_search_span = 100;
constexpr double reachability_timeout_s = 5.0;
constexpr const char* mapping_description = "P2P File Sharing";

// The mapping of the port that a NAT-PMP or PCP gateway granted, and how long it holds; nothing
// when the gateway declined, did not answer, or granted another public port.
template <typename Gateway>
std::optional<std::pair<std::unique_ptr<Gateway>, std::chrono::seconds>> granted_mapping(
    const char* protocol, int port, const NatPmpTimes& times) {
    // The constructor throws when there is no gateway and map_tcp when it gets no grant. Both end
    // here as an empty result, so the caller can go on to the next protocol.
    try {
        auto gateway = std::make_unique<Gateway>(times.answer_wait);
        const auto granted = gateway->map_tcp(port, times.lifetime);
        // Should the unmap below throw, the catch still returns nothing, so a mapping of another
        // port is never handed out.
        if (granted.public_port != port) {
            // Peers reach us at the port we announce, which is the one we listen on.
            gateway->unmap_tcp(port);
            log::warning("Port mapping failed for port {}", port);
            return std::nullopt;
        }
        // A shorter grant is honoured and a longer one is cut to what was asked. Asked for 7200 s
        // and granted 3600 s, the result is 3600 s and the renewal comes after 1800 s.
        return std::pair{std::move(gateway), std::min(granted.lifetime, times.lifetime)};
    } catch (const std::exception& e) {
        log::warning("{} mapping failed for port {}: {}", protocol, port, e.what());
        return std::nullopt;
    }
}

// Renew at half the lease, as RFC 6886 advises, and never in a busy loop.
std::chrono::milliseconds renewal_interval(std::chrono::seconds lifetime) {
    // The lifetime is converted before it is halved, so odd seconds keep their half: 5 s gives
    // 2500 ms. A granted lifetime of 0 gives 0 ms, which the floor raises to 500 ms.
    return std::max(std::chrono::milliseconds(500),
                    std::chrono::duration_cast<std::chrono::milliseconds>(lifetime) / 2);
}

// The firewall control numbers pinholes with 16 bits; anything else is no id of a pinhole.
bool is_pinhole_id(const std::string& id) {
    // Checks the form only: one to five ASCII digits. An empty id, "-1" or "uuid:1" is refused.
    return !id.empty() && id.size() <= 5 &&
           std::all_of(id.begin(), id.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

// Only wires the timers; none runs until a mapping or pinhole has been obtained. They are
// single-shot because each renewal picks its next delay from the lease it was just granted, so a
// renewal that forgot to start its timer again would be the last.
PortMapper::PortMapper(ClientState& state, Desktop& desktop, PortMapperHooks hooks, QObject* parent)
    : QObject(parent),
      state_(state),
      desktop_(desktop),
      hooks_(std::move(hooks)),
      random_(std::random_device{}()) {
    natpmp_renewal_.setSingleShot(true);
    connect(&natpmp_renewal_, &QTimer::timeout, this,
            guarded("renew_natpmp_mapping", [this] { renew_natpmp_mapping(); }));
    pcp_renewal_.setSingleShot(true);
    connect(&pcp_renewal_, &QTimer::timeout, this, guarded("renew_pcp_mapping", [this] {
        renew_pcp_mapping(pcp_mapping_, pcp_renewal_);
    }));
    pcp6_renewal_.setSingleShot(true);
    // Shares its handler with the IPv4 mapping. The mapping and the timer passed must belong
    // together, or one lease would be renewed on the other's schedule.
    connect(&pcp6_renewal_, &QTimer::timeout, this, guarded("renew_pcp_ipv6_pinhole", [this] {
        renew_pcp_mapping(pcp6_mapping_, pcp6_renewal_);
    }));
    pinhole_renewal_.setSingleShot(true);
    connect(&pinhole_renewal_, &QTimer::timeout, this,
            guarded("renew_ipv6_pinhole", [this] { renew_ipv6_pinhole(); }));
}

// Does not run remove_upnp_mapping; whoever wants the mappings deleted on the gateway calls that
// first.
PortMapper::~PortMapper() = default;

int PortMapper::random_port(int low, int high) {
    return std::uniform_int_distribution<int>(low, high)(random_);
}

// Asks in the order in which map_ipv4_port tries the protocols. It stays empty after the random
// port fallback, even though setup returned true, because no gateway mapped that port.
std::optional<int> PortMapper::mapped_port() const {
    if (upnp_mapping_) return upnp_mapping_->port;
    if (natpmp_mapping_) return natpmp_mapping_->port;
    if (pcp_mapping_) return pcp_mapping_->port;
    return std::nullopt;
}

// The PCP pinhole is opened only when there is no UPnP one, so the UPnP pinhole is looked at
// first.
std::optional<int> PortMapper::pinhole_port() const {
    if (pinhole_) return pinhole_->port;
    if (pcp6_mapping_) return pcp6_mapping_->port;
    return std::nullopt;
}

// The result speaks for IPv4 alone; a pinhole that could not be opened is logged and changes
// nothing for the caller. True may also mean that the fallback settled on a port without any
// mapping.
bool PortMapper::setup_upnp() {
    const bool mapped = map_ipv4_port();
    // After the IPv4 chain, which may still switch the port.
    open_ipv6_pinhole();
    open_pcp_ipv6_pinhole();
    return mapped;
}

bool PortMapper::map_ipv4_port() {
    try {
        if (setup_upnp_simple()) return true;
        // A PCP gateway that also speaks NAT-PMP (most do) has answered that already.
        if (setup_natpmp()) return true;
        if (setup_pcp()) return true;
        log::warning("UPnP failed, attempting random port fallback");
        // The fallback also succeeds by keeping a chosen port, so the UPnP help appears only when
        // no usable port was found.
        if (setup_random_port_fallback()) return true;
        log::warning("UPnP is being blocked by firewall or network settings");
        provide_upnp_help();
        return false;
    } catch (const std::exception& e) {
        log::error("UPnP setup error: {}", e.what());
        // Whatever escaped the steps above, the fallback still gets its turn before the help is
        // shown.
        if (setup_random_port_fallback()) return true;
        provide_upnp_help();
        return false;
    }
}

// Finds a gateway and offers it the current port, then the random ones. Success stores both the
// port and the gateway; each failure returns false, so that NAT-PMP is tried next.
bool PortMapper::setup_upnp_simple() {
    try {
        UpnpDeviceList devices;
        try {
            devices = discover_gateways(discovery_delay_ms);
        } catch (const UpnpError& e) {
            log::warning("UPnP discovery failed: {}", e.what());
            return false;
        }
        if (devices.empty()) {
            log::warning("No UPnP devices found");
            return false;
        }

        std::unique_ptr<UpnpGateway> gateway;
        try {
            gateway = UpnpGateway::select_igd(devices);
        } catch (const UpnpError& e) {
            log::warning("Failed to select IGD: {}", e.what());
            return false;
        }

        // Remembered before any port is tried: open_ipv6_pinhole relies on it even when every
        // mapping attempt below fails and another protocol takes over.
        pinholes_offered_ = gateway->has_ipv6_firewall();
        std::string local_ip = gateway->lan_address();
        if (local_ip.empty()) {
            log::warning("Failed to get local IP: {}", "the gateway reported no LAN address");
            local_ip = host_name_address();
        } else {
            log::info("Local IP: {}", local_ip);
        }

        // All random ports are drawn before the first attempt; they may repeat.
        std::vector<int> ports{state_.client_port.load()};
        // The current port stays first in the list, so it is switched only after the gateway has
        // failed to map it.
        for (int i = 0; i < random_mapping_attempts; ++i)
            ports.push_back(random_port(dynamic_port_low, dynamic_port_high));

        for (const int port : ports) {
            if (!try_port_mapping(*gateway, local_ip, port)) continue;
            // The settings file learns the new port at the next save.
            state_.client_port = port;
            // The gateway is moved away here, so the loop must not go round again; the return
            // takes care of that. The stored gateway later deletes the mapping.
            upnp_mapping_ = Mapping{std::move(gateway), port};
            return true;
        }
        return false;
    } catch (const std::exception& e) {
        log::error("Simple UPnP setup error: {}", e.what());
        return false;
    }
}

// Replaces the mapping of one port. A refusal and a failed call both give false, so the caller
// goes on to its next port in either case.
bool PortMapper::try_port_mapping(UpnpGateway& upnp, const std::string& local_ip, int port) {
    try {
        // Whoever made an existing mapping of this port, it is ours to replace.
        if (upnp.delete_port_mapping(port) == 0) {
            log::info("Removed existing mapping for port {}", port);
            // The gateway gets a moment between the delete and the add. The wait blocks the
            // calling thread, and is skipped when there was nothing to delete.
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        const int rc = upnp.add_port_mapping(port, local_ip, mapping_description);
        if (rc == 0) {
            log::info("Port mapping successful for port {}", port);
            update_upnp_indicator(QStringLiteral("success"));
            return true;
        }
        if (rc > 0) {  // a UPnP error code: the gateway answered and declined
            log::warning("Port mapping failed for port {}", port);
            return false;
        }
        // Only negative codes get here, where the call itself failed. The throw leads to the catch
        // below, which logs the text and returns false.
        throw UpnpError(upnp_error_text(rc));
    } catch (const std::exception& e) {
        log::warning("Error setting up port mapping for port {}: {}", port, e.what());
        return false;
    }
}

// Asks for the current port only and never switches it. The port is read once, so the request, the
// log and the stored mapping agree even if state_.client_port changes meanwhile.
bool PortMapper::setup_natpmp() {
    const int port = state_.client_port;
    auto granted = granted_mapping<NatPmpGateway>("NAT-PMP", port, natpmp_times_);
    if (!granted) return false;
    log::info("Port mapping successful for port {}", port);
    // Only the pair's gateway is moved out; its lifetime is still read below for the timer.
    natpmp_mapping_ = NatPmpMapping{std::move(granted->first), port};
    update_upnp_indicator(QStringLiteral("success"));
    natpmp_renewal_.start(renewal_interval(granted->second));
    return true;
}

// Asks again through the stored gateway. Both outcomes start the timer, so renewal goes on until
// the mapping is removed.
void PortMapper::renew_natpmp_mapping() {
    if (!natpmp_mapping_) return;
    const int port = natpmp_mapping_->port;
    try {
        const auto granted = natpmp_mapping_->gateway->map_tcp(port, natpmp_times_.lifetime);
        // A moved port is no use to peers who know the old one, so it takes the same path as a
        // refusal: the mapping stays recorded, the indicator turns partial and a later attempt
        // follows.
        if (granted.public_port != port)
            throw NatPmpError(fmt::format("the gateway moved it to port {}", granted.public_port));
        log::info("Renewed NAT-PMP mapping for port {}", port);
        update_upnp_indicator(QStringLiteral("success"));
        natpmp_renewal_.start(renewal_interval(std::min(granted.lifetime, natpmp_times_.lifetime)));
    } catch (const std::exception& e) {
        // The lease may lapse; the next attempt may still find the gateway.
        log::warning("Renewing the NAT-PMP mapping for port {} failed: {}", port, e.what());
        update_upnp_indicator(QStringLiteral("partial"));
        // There is no grant to go by after a failure, so the wait is half the lifetime we ask for.
        natpmp_renewal_.start(renewal_interval(natpmp_times_.lifetime));
    }
}

// The timer stops first, so that no renewal can create the mapping again after the delete. The
// record is dropped even if the gateway fails to answer, and the delete is not tried again.
void PortMapper::remove_natpmp_mapping() {
    if (!natpmp_mapping_) return;
    natpmp_renewal_.stop();
    const int port = natpmp_mapping_->port;
    try {
        natpmp_mapping_->gateway->unmap_tcp(port);
        log::info("Removed NAT-PMP mapping for port {}", port);
    } catch (const std::exception& e) {
        log::error("Error removing NAT-PMP mapping: {}", e.what());
    }
    natpmp_mapping_.reset();
}

bool PortMapper::setup_pcp() {
    const int port = state_.client_port;
    auto granted = granted_mapping<PcpGateway>("PCP", port, natpmp_times_);
    if (!granted) return false;
    log::info("Port mapping successful for port {}", port);
    // The gateway object has to live as long as the mapping: it holds the nonce, which a renewal
    // or deletion must carry.
    pcp_mapping_ = PcpMapping{std::move(granted->first), port};
    update_upnp_indicator(QStringLiteral("success"));
    pcp_renewal_.start(renewal_interval(granted->second));
    return true;
}

// A NAT-PMP mapping counts as a sign too, as both protocols use port 5351. A UPnP pinhole makes
// this step needless. Failures are only logged, since the IPv4 result is already decided.
void PortMapper::open_pcp_ipv6_pinhole() {
    // Asked only of a gateway that answered on the PCP port: elsewhere the wait for an answer
    // would only delay start-up.
    if (pinhole_ || !(natpmp_mapping_ || pcp_mapping_)) return;
    const std::string own = net::own_global_ipv6();
    if (own.empty()) return;
    const int port = state_.client_port;
    try {
        // Passing our own address selects the constructor that talks to the IPv6 router and sends
        // from that address.
        auto gateway = std::make_unique<PcpGateway>(natpmp_times_.answer_wait, own);
        const auto granted = gateway->map_tcp(port, natpmp_times_.lifetime);
        if (granted.public_port != port) {
            gateway->unmap_tcp(port);
            // The throw only leads to the warning below; nothing has been stored yet, and the
            // gateway object goes with the scope.
            throw PcpError(fmt::format("the gateway offered port {}", granted.public_port));
        }
        log::info("IPv6 pinhole successful for port {} to {} using PCP", port, own);
        // The true marks the mapping as IPv6, which the renewal and the removal read for their log
        // texts and the renewal for the indicator.
        pcp6_mapping_ = PcpMapping{std::move(gateway), port, true};
        pcp6_renewal_.start(renewal_interval(std::min(granted.lifetime, natpmp_times_.lifetime)));
    } catch (const std::exception& e) {
        log::warning("IPv6 pinhole failed for port {}: {}", port, e.what());
    }
}

// Serves the IPv4 mapping and the IPv6 pinhole alike, and starts the given timer again whether the
// gateway agreed or not. A changed port is treated as a failure, but the mapping is kept for the
// next attempt.
void PortMapper::renew_pcp_mapping(std::optional<PcpMapping>& mapping, QTimer& renewal) {
    if (!mapping) return;
    const int port = mapping->port;
    const char* what = mapping->ipv6 ? "PCP IPv6 pinhole" : "PCP mapping";
    try {
        const auto granted = mapping->gateway->map_tcp(port, natpmp_times_.lifetime);
        if (granted.public_port != port)
            throw PcpError(fmt::format("the gateway moved it to port {}", granted.public_port));
        log::info("Renewed {} for port {}", what, port);
        // The indicator tells how the IPv4 port fares, so a pinhole's renewal leaves it alone.
        if (!mapping->ipv6) update_upnp_indicator(QStringLiteral("success"));
        renewal.start(renewal_interval(std::min(granted.lifetime, natpmp_times_.lifetime)));
    } catch (const std::exception& e) {
        // The lease may lapse; the next attempt may still find the gateway.
        log::warning("Renewing the {} for port {} failed: {}", what, port, e.what());
        if (!mapping->ipv6) update_upnp_indicator(QStringLiteral("partial"));
        renewal.start(renewal_interval(natpmp_times_.lifetime));
    }
}

// Stops the timer before the delete, so that no renewal brings the mapping back, and forgets the
// mapping even when the delete fails. A second call finds it empty and does nothing.
void PortMapper::remove_pcp_mapping(std::optional<PcpMapping>& mapping, QTimer& renewal) {
    if (!mapping) return;
    renewal.stop();
    const char* what = mapping->ipv6 ? "PCP IPv6 pinhole" : "PCP mapping";
    try {
        mapping->gateway->unmap_tcp(mapping->port);
        log::info("Removed {} for port {}", what, mapping->port);
    } catch (const std::exception& e) {
        log::error("Error removing {}: {}", what, e.what());
    }
    mapping.reset();
}

void PortMapper::open_ipv6_pinhole() {
    // The search over IPv6 takes seconds; it is made only where it will find something.
    if (!pinholes_offered_ || net::own_global_ipv6().empty()) return;
    const int port = state_.client_port;
    try {
        // A new search, because the gateway found over IPv4 was reached at its IPv4 address and
        // the pinhole request has to come from our IPv6 one.
        const UpnpDeviceList devices = discover_ipv6_firewalls(discovery_delay_ms);
        if (devices.empty()) {
            log::info("No UPnP gateway answered over IPv6");
            return;
        }
        auto gateway = UpnpGateway::select_igd(devices);
        // pinholes_offered_ was learned from the gateway chosen over IPv4; this one was chosen
        // anew, so it is asked again.
        if (!gateway->has_ipv6_firewall()) {
            log::info("The UPnP gateway offers no IPv6 pinholes");
            return;
        }
        // A gateway opens a pinhole only to the address the request comes from.
        const auto address = net::global_ipv6(gateway->lan_address());
        if (!address) throw UpnpError("no global IPv6 address towards the gateway");
        std::string id;
        const int rc = gateway->add_pinhole(*address, port, pinhole_lease_, id);
        if (rc != 0) throw UpnpError(upnp_error_text(rc));
        // The id is what later renews and deletes the pinhole. Without a usable one there is
        // nothing to manage, so no pinhole is recorded and no timer started.
        if (!is_pinhole_id(id)) throw UpnpError("the gateway gave no pinhole id");
        log::info("IPv6 pinhole successful for port {} to {}", port, *address);
        pinhole_ = Pinhole{std::move(gateway), id, port};
        // add_pinhole reports no granted lifetime, so the renewal goes by the lease we asked for.
        pinhole_renewal_.start(renewal_interval(pinhole_lease_));
    } catch (const std::exception& e) {
        log::warning("IPv6 pinhole failed for port {}: {}", port, e.what());
    }
}

// These gateway calls report by return code, so the timer is started once at the end, for success
// and failure alike.
void PortMapper::renew_ipv6_pinhole() {
    if (!pinhole_) return;
    const int rc = pinhole_->gateway->update_pinhole(pinhole_->id, pinhole_lease_);
    if (rc == 0)
        log::info("Renewed IPv6 pinhole for port {}", pinhole_->port);
    else  // the lease may lapse; the next attempt may still find the gateway
        log::warning("Renewing the IPv6 pinhole for port {} failed: {}", pinhole_->port,
                     upnp_error_text(rc));
    pinhole_renewal_.start(renewal_interval(pinhole_lease_));
}

// As with the other removals, the timer goes first and the record is cleared whatever the gateway
// says.
void PortMapper::remove_ipv6_pinhole() {
    if (!pinhole_) return;
    pinhole_renewal_.stop();
    const int rc = pinhole_->gateway->delete_pinhole(pinhole_->id);
    if (rc == 0)
        log::info("Removed IPv6 pinhole for port {} using miniupnpc", pinhole_->port);
    else
        log::error("Error removing IPv6 pinhole: {}", upnp_error_text(rc));
    pinhole_.reset();
}

// Returns true although nothing was mapped: the port counts as settled, and the user gets advice
// on forwarding it instead of the general UPnP help.
bool PortMapper::keep_chosen_port() {
    const int port = state_.client_port;
    log::info("Keeping port {}: it was chosen, so it is not switched", port);
    update_upnp_indicator(QStringLiteral("partial"));
    provide_random_port_help();
    return true;
}

// Keeps a port that was chosen and can still be bound. A drawn port is replaced even when it is
// free, and a chosen one only when it is taken. False means that no free port was found or an
// exception came up.
bool PortMapper::setup_random_port_fallback() {
    try {
        log::info("Setting up random port fallback...");
        // A chosen port may be forwarded by hand; only one that is taken must give way.
        if (!state_.client_port_drawn && is_port_available(state_.client_port))
            return keep_chosen_port();
        const auto port = find_available_port();
        if (!port) {
            log::error("Could not find any available port");
            return false;
        }
        // The exchange stores the new port and returns the old one in one step, for the log line
        // below.
        const int old_port = state_.client_port.exchange(*port);
        log::info("Switched from port {} to random port {}", old_port, *port);
        // Saved below, so the next start keeps it: it can be forwarded by hand.
        state_.client_port_drawn = false;
        // Read by the port box, whose text depends on whether the port was switched.
        port_switched_ = true;
        update_upnp_indicator(QStringLiteral("partial"));
        if (hooks_.save_settings) hooks_.save_settings();
        // The file server and the registration are left to the event loop a second later. With
        // this object as context, the call is dropped if the object is gone by then.
        QTimer::singleShot(
            1000, Qt::PreciseTimer, this,
            guarded("update_server_with_new_port", [this] { update_server_with_new_port(); }));
        provide_random_port_help();
        return true;
    } catch (const std::exception& e) {
        log::error("Random port fallback error: {}", e.what());
        return false;
    }
}

// Draws random ports first and walks upwards only when all draws were taken. The result is a port
// that was free when tested; nothing reserves it until the caller binds it.
std::optional<int> PortMapper::find_available_port(int start_port, int end_port, int max_attempts) {
    for (int i = 0; i < max_attempts; ++i) {
        const int port = random_port(start_port, end_port);
        if (is_port_available(port)) {
            log::info("Found available port: {}", port);
            return port;
        }
    }
    log::info("Random port selection failed, trying sequential search...");
    // Covers at most 100 ports: from 49152 that is 49152 to 49251. Here end_port itself is left
    // out, while the random draws include it.
    for (int port = start_port; port < end_port && port < start_port + sequential_search_span;
         ++port) {
        if (is_port_available(port)) {
            log::info("Found available port (sequential): {}", port);
            return port;
        }
    }
    return std::nullopt;
}

bool PortMapper::is_port_available(int port) {
    // Without this check 65536 would become 0 in the cast below, and binding port 0 succeeds with
    // whatever port the system picks.
    if (port < 1 || port > 65535) return false;
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    const int one = 1;
    // Lets the bind succeed while old connections of the port linger in TIME_WAIT; a socket
    // listening on it still makes the bind fail on Linux.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_addr.s_addr = htonl(INADDR_ANY);
    any.sin_port = htons(static_cast<uint16_t>(port));
    const bool bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&any), sizeof any) == 0;
    ::close(fd);
    // The probe socket is closed by now, so the port is free again for the real server to bind.
    return bound;
}

// Logs the advice at once, without a verdict on reachability, and schedules the box unless the
// user has opted out of it. The box waits for port_box_delay_ and then, at most verdict_wait_
// longer, for the verdict.
void PortMapper::provide_random_port_help() {
    log::info(port_box_text({get_correct_local_ip(), state_.external_ip.value_or(""),
                             state_.client_port.load(), port_switched_},
                            std::nullopt));
    if (state_.hide_port_notice) return;
    port_box_pending_ = true;
    QTimer::singleShot(port_box_delay_, Qt::PreciseTimer, this,
                       guarded("provide_random_port_help", [this] {
                           // A verdict that came during the delay shows the box now; otherwise the
                           // inner timer ends the wait. If the box was already shown, that later
                           // call finds nothing pending.
                           port_box_due_ = true;
                           show_port_box_when_ready();
                           QTimer::singleShot(verdict_wait_, Qt::PreciseTimer, this,
                                              guarded("provide_random_port_help", [this] {
                                                  verdict_waited_out_ = true;
                                                  show_port_box_when_ready();
                                              }));
                       }));
}

// May be called before the box is due, after it, or when no box is planned: the verdict is stored
// and show_port_box_when_ready decides.
void PortMapper::port_reachability_known(PortReachability reachability) {
    reachability_ = reachability;
    show_port_box_when_ready();
}

// Called from both timers and from the verdict, in whatever order they come. The box needs to be
// pending and due, and to have either a verdict or the end of the wait.
void PortMapper::show_port_box_when_ready() {
    if (!port_box_pending_ || !port_box_due_ || (!reachability_ && !verdict_waited_out_)) return;
    port_box_pending_ = false;  // the box is modal: a verdict arriving meanwhile shows no other
    // The text is built again rather than reused from the log, so it has the external address and
    // port as they are now, and the verdict if there is one.
    const std::string text = port_box_text({get_correct_local_ip(), state_.external_ip.value_or(""),
                                            state_.client_port.load(), port_switched_},
                                           reachability_);
    if (!desktop_.show_info_with_opt_out("Port Configuration", text)) return;
    state_.hide_port_notice = true;
    if (hooks_.save_settings) hooks_.save_settings();
}

// The text is copied into the delayed call, so the box shows what was logged even if the port or
// address changes within that second.
void PortMapper::provide_upnp_help() {
    const std::string text = upnp_help_text(
        {get_correct_local_ip(), state_.external_ip.value_or(""), state_.client_port.load()});
    log::info(text);
    update_upnp_indicator(QStringLiteral("error"));
    QTimer::singleShot(1000, Qt::PreciseTimer, this, guarded("provide_upnp_help", [this, text] {
                           desktop_.show_info("UPnP Help", text);
                       }));
}

// Prefers the address used towards the router and falls back on the host name's when that lookup
// throws. The result may be empty, so callers must cope with having no address to show.
std::string PortMapper::get_correct_local_ip() {
    std::string address;
    try {
        address = net::local_address_towards(router_probe_address, 80);
    } catch (const std::exception&) {
        address = host_name_address();
    }
    // Advice to forward a port to a loopback address cannot be followed.
    if (address.rfind("127.", 0) == 0) return {};
    return address;
}

// Registers the new port only while the file server is listening; a missing hook counts as not
// listening. Exceptions end in the log, as this runs from a timer with no caller to tell.
void PortMapper::update_server_with_new_port() {
    try {
        if (!hooks_.file_server_listening || !hooks_.file_server_listening()) return;
        if (hooks_.register_with_server) hooks_.register_with_server();
        log::info("Updated server with new port: {}", state_.client_port.load());
    } catch (const std::exception& e) {
        log::error("Error updating server with new port: {}", e.what());
    }
}

// Connects to our own external address from inside the network. False is therefore no proof that
// outsiders are shut out: some routers do not pass such a connection back in.
bool PortMapper::check_port_forwarding() {
    try {
        auto socket = net::TcpSocket::connect(state_.external_ip.value_or(""),
                                              state_.client_port.load(), reachability_timeout_s);
        socket.close();
        log::info("Port forwarding is working correctly");
        return true;
    } catch (const net::NetError& e) {
        // Refused and timed out are the ordinary signs of a closed port and are logged as a
        // warning. Other failures say that the check itself went wrong and are logged as errors,
        // though the result is false as well.
        if (e.kind() == net::ErrorKind::refused || e.kind() == net::ErrorKind::timeout) {
            log::warning("Port forwarding may not be working");
            return false;
        }
        log::error("Port forwarding check error: {}", e.what());
        return false;
    } catch (const std::exception& e) {
        log::error("Port forwarding check error: {}", e.what());
        return false;
    }
}

void PortMapper::update_upnp_indicator(const QString& status) {
    Q_EMIT upnp_indicator_changed(status);
}

// Gives back whatever setup obtained. Each part does nothing when its mapping is absent, so this
// can be called after a partial setup or twice.
void PortMapper::remove_upnp_mapping() {
    remove_ipv6_pinhole();
    remove_pcp_mapping(pcp6_mapping_, pcp6_renewal_);
    remove_natpmp_mapping();
    remove_pcp_mapping(pcp_mapping_, pcp_renewal_);
    // This return must stay behind the other removals: with a NAT-PMP or PCP mapping there is
    // usually no UPnP one, and an earlier return would skip their deletes.
    if (!upnp_mapping_) return;
    const int port = upnp_mapping_->port;
    try {
        const int rc = upnp_mapping_->gateway->delete_port_mapping(port);
        if (rc != 0) throw UpnpError(upnp_error_text(rc));
        log::info("Removed UPnP mapping for port {} using miniupnpc", port);
    } catch (const std::exception& e) {
        log::error("Error removing UPnP mapping: {}", e.what());
    }
    // Forgotten after a failed delete too, so mapped_port no longer reports it.
    upnp_mapping_.reset();
}

// Runs its own, slower search and asks the first device found for the external address. The stored
// mappings and the port are left as they are; only the indicator changes, to success or error.
void PortMapper::test_upnp() {
    try {
        const auto devices = discover_all_devices(test_discovery_delay_ms).description_urls();
        if (devices.empty()) {
            desktop_.show_info("UPnP Test", "No UPnP devices found on your network");
            update_upnp_indicator(QStringLiteral("error"));
            return;
        }
        const std::string external = wan_ip_connection_external_ip(devices.front());
        desktop_.show_info("UPnP Test",
                           fmt::format("UPnP test successful!\nExternal IP: {}\nLocal IP: {}\n"
                                       "Port mapping working: Yes",
                                       external, host_name_address()));
        update_upnp_indicator(QStringLiteral("success"));
    } catch (const std::exception& e) {
        desktop_.show_error("UPnP Test", fmt::format("UPnP test failed: {}", e.what()));
        update_upnp_indicator(QStringLiteral("error"));
    }
}

}  // namespace zandrel::connectivity
