#pragma once
// Making the own port reachable: the UPnP mapping on the home router, else a NAT-PMP mapping
// renewed before it expires, else a PCP one (renewed too), an IPv6 pinhole where the router offers
// IGDv2 (renewed too), the fallback to a random free port for a port nobody chose, the advice to
// the user, the reachability check, the UPnP indicator's state, the removal of the mapping at
// shutdown and the "Test UPnP" command. Everything runs on the UI thread and blocks it while the
// network calls last, as start-up expects (a NAT-PMP renewal at most for the answer wait).
#include <QObject>
#include <QString>
#include <QTimer>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <string>

#include "connectivity/help_texts.h"
#include "connectivity/miniupnpc_gateway.h"
#include "connectivity/natpmp_gateway.h"
#include "connectivity/pcp_gateway.h"
#include "desktop/desktop.h"
#include "settings/client_state.h"

namespace zandrel::connectivity {

// What the mapper needs from the rest of the client.
struct PortMapperHooks {
    // Writes the settings file (the random-port fallback saves the new port at once).
    std::function<void()> save_settings;
    // Whether the peer file server's listening socket exists.
    std::function<bool()> file_server_listening;
    // Registers with the central server again.
    std::function<void()> register_with_server;
};

// The NAT-PMP (and PCP) lease asked for, and how long one request waits for the gateway's
// answer.
struct NatPmpTimes {
    std::chrono::seconds lifetime{3600};
    std::chrono::milliseconds answer_wait{1000};
};

class PortMapper : public QObject {
    Q_OBJECT
  public:
    PortMapper(ClientState& state, Desktop& desktop, PortMapperHooks hooks,
               QObject* parent = nullptr);
    ~PortMapper() override;

    // Maps the port on IPv4 (UPnP, NAT-PMP, PCP, else the fallback) and opens the IPv6 pinhole;
    // true when the IPv4 chain made the port reachable or kept it for forwarding by hand.
    bool setup_upnp();
    bool setup_upnp_simple();
    bool try_port_mapping(UpnpGateway& upnp, const std::string& local_ip, int port);
    // Maps client_port on the default gateway with NAT-PMP and arms the renewal.
    bool setup_natpmp();
    // The same with PCP, for a gateway that speaks PCP and not NAT-PMP.
    bool setup_pcp();
    bool setup_random_port_fallback();
    std::optional<int> find_available_port(int start_port = 49152, int end_port = 65535,
                                           int max_attempts = 50);
    static bool is_port_available(int port);
    // The "Port Configuration" box, the box delay (two seconds) after the port was settled. It
    // waits for the hub's verdict on the port, at most the verdict wait longer, and says it.
    void provide_random_port_help();
    // The hub's verdict on this client's port.
    void port_reachability_known(PortReachability reachability);
    // A hub that checks no port (one of the base protocol) never says: the box then shows
    // without its word after this wait.
    static constexpr std::chrono::milliseconds default_verdict_wait{8000};
    void set_verdict_wait(std::chrono::milliseconds wait) { verdict_wait_ = wait; }
    // How long after the port was settled the box is due.
    static constexpr std::chrono::milliseconds default_port_box_delay{2000};
    void set_port_box_delay(std::chrono::milliseconds delay) { port_box_delay_ = delay; }
    void provide_upnp_help();
    static std::string get_correct_local_ip();
    void update_server_with_new_port();
    bool check_port_forwarding();
    void update_upnp_indicator(const QString& status);
    void remove_upnp_mapping();
    void test_upnp();

    // The external port mapped on the gateway, while a mapping is recorded.
    std::optional<int> mapped_port() const;

    // The IPv6 port opened in a pinhole (by UPnP or PCP), while one is recorded.
    std::optional<int> pinhole_port() const;

    void set_natpmp_times(NatPmpTimes times) { natpmp_times_ = times; }
    // The pinhole lease asked for: 1 s to a day, as the firewall control allows.
    void set_pinhole_lease(std::chrono::seconds lease) { pinhole_lease_ = lease; }

  Q_SIGNALS:
    // The UPnP indicator's new state: "success", "partial" or "error".
    void upnp_indicator_changed(const QString& status);

  private:
    struct Mapping {
        std::unique_ptr<UpnpGateway> gateway;
        int port = 0;
    };

    struct NatPmpMapping {
        std::unique_ptr<NatPmpGateway> gateway;
        int port = 0;
    };

    struct PcpMapping {
        std::unique_ptr<PcpGateway> gateway;
        int port = 0;
        bool ipv6 = false;  // a pinhole in the gateway's IPv6 firewall, not a NAT mapping
    };

    struct Pinhole {
        std::unique_ptr<UpnpGateway> gateway;
        std::string id;
        int port = 0;
    };

    int random_port(int low, int high);
    bool map_ipv4_port();
    // Opens client_port to this machine's global IPv6 address on an IGDv2 gateway found over
    // IPv6, and arms the renewal. Nothing happens without such an address, or when the UPnP
    // gateway found over IPv4 offers no pinholes.
    void open_ipv6_pinhole();
    void renew_ipv6_pinhole();
    void remove_ipv6_pinhole();
    // Keeps a port that the user or an earlier start chose, and says how to forward it.
    bool keep_chosen_port();
    void renew_natpmp_mapping();
    void remove_natpmp_mapping();
    // Where no UPnP pinhole was made, the same pinhole asked of a gateway that speaks PCP.
    void open_pcp_ipv6_pinhole();
    void renew_pcp_mapping(std::optional<PcpMapping>& mapping, QTimer& renewal);
    void show_port_box_when_ready();
    void remove_pcp_mapping(std::optional<PcpMapping>& mapping, QTimer& renewal);

    ClientState& state_;
    Desktop& desktop_;
    PortMapperHooks hooks_;
    std::optional<Mapping> upnp_mapping_;
    std::optional<NatPmpMapping> natpmp_mapping_;
    NatPmpTimes natpmp_times_;
    QTimer natpmp_renewal_;
    std::optional<PcpMapping> pcp_mapping_;
    QTimer pcp_renewal_;
    std::optional<PcpMapping> pcp6_mapping_;
    QTimer pcp6_renewal_;
    std::optional<Pinhole> pinhole_;
    std::chrono::seconds pinhole_lease_{3600};
    std::optional<PortReachability> reachability_;
    // The box: asked for and not shown yet; its two seconds passed; the verdict waited out.
    bool port_box_pending_ = false;
    bool port_box_due_ = false;
    bool verdict_waited_out_ = false;
    std::chrono::milliseconds verdict_wait_{default_verdict_wait};
    std::chrono::milliseconds port_box_delay_{default_port_box_delay};
    QTimer pinhole_renewal_;
    bool pinholes_offered_ = false;  // the UPnP gateway found offers IPv6 firewall control
    bool port_switched_ = false;     // this start drew client_port at random
    std::mt19937 random_;
};

}  // namespace zandrel::connectivity
