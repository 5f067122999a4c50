#include "connectivity/miniupnpc_gateway.h"

#include <fmt/format.h>
#include <miniupnpc/miniupnpc.h>
#include <miniupnpc/upnpcommands.h>
#include <miniupnpc/upnperrors.h>

#include <algorithm>
#include <string_view>

#include "net/net_error.h"
#include "net/udp_socket.h"

namespace zandrel::connectivity {

std::string upnp_error_text(int code) {
    switch (code) {
        case UPNPDISCOVER_SOCKET_ERROR:
            return "Socket error during discovery";
        case UPNPDISCOVER_MEMORY_ERROR:
            return "Memory allocation error during discovery";
        default:
            break;
    }
    if (const char* text = strupnperror(code)) return text;
    return fmt::format("UPnP error {}", code);
}

UpnpDeviceList::UpnpDeviceList(UPNPDev* head) : head_(head) {}

void UpnpDeviceList::Free::operator()(UPNPDev* list) const { freeUPNPDevlist(list); }

std::vector<std::string> UpnpDeviceList::description_urls() const {
    // The library puts each new answer in front, so the list runs from the last to the first.
    std::vector<std::string> urls;
    for (UPNPDev* dev = head_.get(); dev; dev = dev->pNext)
        if (dev->descURL && std::find(urls.begin(), urls.end(), dev->descURL) == urls.end())
            urls.emplace_back(dev->descURL);
    std::reverse(urls.begin(), urls.end());
    return urls;
}

namespace {

// The SSDP multicast group that discovery sends its search to.
constexpr const char* ssdp_group = "239.255.255.250";
constexpr int ssdp_port = 1900;

// Without any route to the SSDP group the library would still wait out its delay for answers
// that cannot come; "connecting" a UDP socket asks the routing table and sends nothing.
void require_route_to_ssdp_group() {
    try {
        net::local_address_towards(ssdp_group, ssdp_port);
    } catch (const net::NetError& e) {
        throw UpnpError(e.what());
    }
}

UpnpDeviceList finish_discovery(UPNPDev* found, int error) {
    if (!found && error != UPNPDISCOVER_SUCCESS) throw UpnpError(upnp_error_text(error));
    return UpnpDeviceList(found);
}

}  // namespace

UpnpDeviceList discover_gateways(int delay_ms) {
    require_route_to_ssdp_group();
    int error = UPNPDISCOVER_SUCCESS;
    UPNPDev* found = upnpDiscover(delay_ms, nullptr, nullptr, UPNP_LOCAL_PORT_ANY, 0, 2, &error);
    return finish_discovery(found, error);
}

UpnpDeviceList discover_ipv6_firewalls(int delay_ms) {
    int error = UPNPDISCOVER_SUCCESS;
    // One search type: the library waits at least a second for each, twice over IPv6.
    UPNPDev* found =
        upnpDiscoverDevice("urn:schemas-upnp-org:service:WANIPv6FirewallControl:1", delay_ms,
                           nullptr, nullptr, UPNP_LOCAL_PORT_ANY, 1, 2, &error);
    return finish_discovery(found, error);
}

UpnpDeviceList discover_all_devices(int delay_ms) {
    require_route_to_ssdp_group();
    int error = UPNPDISCOVER_SUCCESS;
    UPNPDev* found = upnpDiscoverAll(delay_ms, nullptr, nullptr, UPNP_LOCAL_PORT_ANY, 0, 2, &error);
    return finish_discovery(found, error);
}

struct UpnpGateway::Impl {
    UPNPUrls urls{};
    IGDdatas data{};
    ~Impl() { FreeUPNPUrls(&urls); }
};

UpnpGateway::UpnpGateway(std::unique_ptr<Impl> impl, std::string lan_address)
    : impl_(std::move(impl)), lan_address_(std::move(lan_address)) {}

UpnpGateway::~UpnpGateway() = default;

std::unique_ptr<UpnpGateway> UpnpGateway::select_igd(const UpnpDeviceList& devices) {
    auto impl = std::make_unique<Impl>();
    char lan[64] = {0};
#if MINIUPNPC_API_VERSION >= 18
    char wan[64] = {0};
    const int found = UPNP_GetValidIGD(devices.head(), &impl->urls, &impl->data, lan, sizeof lan,
                                       wan, sizeof wan);
#else
    const int found = UPNP_GetValidIGD(devices.head(), &impl->urls, &impl->data, lan, sizeof lan);
#endif
    // Like the library's own bindings, any device it picked counts, connected or not.
    if (found == 0) throw UpnpError("No UPnP device discovered");
    return std::unique_ptr<UpnpGateway>(new UpnpGateway(std::move(impl), lan));
}

int UpnpGateway::delete_port_mapping(int external_port, const char* protocol) {
    const std::string port = std::to_string(external_port);
    return UPNP_DeletePortMapping(impl_->urls.controlURL, impl_->data.first.servicetype,
                                  port.c_str(), protocol, nullptr);
}

int UpnpGateway::add_port_mapping(int port, const std::string& internal_client,
                                  const std::string& description, const char* protocol) {
    const std::string p = std::to_string(port);
    // No lease: the mapping lasts until shutdown removes it; a stale one left by a crash is
    // deleted and made again at the next start.
    return UPNP_AddPortMapping(impl_->urls.controlURL, impl_->data.first.servicetype, p.c_str(),
                               p.c_str(), internal_client.c_str(), description.c_str(), protocol,
                               nullptr, "0");
}

std::string UpnpGateway::external_ip_address() {
    char address[40] = {0};
    const int rc =
        UPNP_GetExternalIPAddress(impl_->urls.controlURL, impl_->data.first.servicetype, address);
    if (rc != UPNPCOMMAND_SUCCESS) throw UpnpError(upnp_error_text(rc));
    return address;
}

bool UpnpGateway::has_ipv6_firewall() const {
    return impl_->urls.controlURL_6FC && impl_->urls.controlURL_6FC[0] &&
           impl_->data.IPv6FC.servicetype[0];
}

namespace {
// TCP by its IANA protocol number, as the firewall control names protocols.
constexpr const char* pinhole_protocol_tcp = "6";
}  // namespace

int UpnpGateway::add_pinhole(const std::string& internal_client, int port,
                             std::chrono::seconds lease, std::string& unique_id) {
    const std::string p = std::to_string(port);
    const std::string l = std::to_string(lease.count());
    // The id is a 16-bit number; the library writes at most 7 characters and the NUL.
    char id[8] = {0};
    // An empty remote host and port 0 are the wildcards: any peer may connect.
    const int rc =
        UPNP_AddPinhole(impl_->urls.controlURL_6FC, impl_->data.IPv6FC.servicetype, "", "0",
                        internal_client.c_str(), p.c_str(), pinhole_protocol_tcp, l.c_str(), id);
    if (rc == UPNPCOMMAND_SUCCESS) unique_id = id;
    return rc;
}

int UpnpGateway::update_pinhole(const std::string& unique_id, std::chrono::seconds lease) {
    const std::string l = std::to_string(lease.count());
    return UPNP_UpdatePinhole(impl_->urls.controlURL_6FC, impl_->data.IPv6FC.servicetype,
                              unique_id.c_str(), l.c_str());
}

int UpnpGateway::delete_pinhole(const std::string& unique_id) {
    return UPNP_DeletePinhole(impl_->urls.controlURL_6FC, impl_->data.IPv6FC.servicetype,
                              unique_id.c_str());
}

}  // namespace zandrel::connectivity
