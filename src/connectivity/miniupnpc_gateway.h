#pragma once
// The Internet Gateway Device through the miniupnpc library: discovery, the library's IGD
// selection and the port-mapping actions. Every call blocks until the gateway answers.
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

struct UPNPDev;

namespace zandrel::connectivity {

class UpnpError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The text for a miniupnpc or UPnP result code ("ConflictInMappingEntry", "Miniupnpc HTTP
// error", ...), or the number when the library has none.
std::string upnp_error_text(int code);

// The devices that answered a discovery, in the library's list.
class UpnpDeviceList {
  public:
    explicit UpnpDeviceList(UPNPDev* head = nullptr);
    UpnpDeviceList(UpnpDeviceList&&) noexcept = default;
    UpnpDeviceList& operator=(UpnpDeviceList&&) noexcept = default;

    bool empty() const { return !head_; }
    UPNPDev* head() const { return head_.get(); }
    // The description URLs in the order the answers arrived, each once.
    std::vector<std::string> description_urls() const;

  private:
    struct Free {
        void operator()(UPNPDev* list) const;
    };
    std::unique_ptr<UPNPDev, Free> head_;
};

// Searches for Internet Gateway Devices, waiting delay_ms for answers. An empty list when
// nobody answered; UpnpError when the search itself failed.
UpnpDeviceList discover_gateways(int delay_ms);
// Searches over IPv6 for gateways that offer IGDv2's IPv6 firewall control: they answer with
// IPv6 control URLs, and a gateway takes pinhole requests for a client's own address only
// from that address.
UpnpDeviceList discover_ipv6_firewalls(int delay_ms);
// Searches for every kind of UPnP device.
UpnpDeviceList discover_all_devices(int delay_ms);

class UpnpGateway {
  public:
    // The library's IGD selection among the devices found; UpnpError when there is none.
    static std::unique_ptr<UpnpGateway> select_igd(const UpnpDeviceList& devices);
    ~UpnpGateway();
    UpnpGateway(const UpnpGateway&) = delete;
    UpnpGateway& operator=(const UpnpGateway&) = delete;

    // The LAN address of this host towards the gateway, as the library found it; may be empty.
    const std::string& lan_address() const { return lan_address_; }

    // The mapping actions answer 0 on success, else the gateway's UPnP error code (positive:
    // the gateway declined) or a miniupnpc code (negative: the request itself failed).
    int delete_port_mapping(int external_port, const char* protocol = "TCP");
    int add_port_mapping(int port, const std::string& internal_client,
                         const std::string& description, const char* protocol = "TCP");
    // The gateway's external address; UpnpError on failure.
    std::string external_ip_address();

    // Whether the gateway offers IGDv2's IPv6 firewall control (inbound pinholes).
    bool has_ipv6_firewall() const;
    // The pinhole actions answer like the mapping actions. A pinhole lets TCP from anywhere in
    // to internal_client:port for the lease; the gateway names it by the id it returns.
    int add_pinhole(const std::string& internal_client, int port, std::chrono::seconds lease,
                    std::string& unique_id);
    int update_pinhole(const std::string& unique_id, std::chrono::seconds lease);
    int delete_pinhole(const std::string& unique_id);

  private:
    struct Impl;
    explicit UpnpGateway(std::unique_ptr<Impl> impl, std::string lan_address);
    std::unique_ptr<Impl> impl_;
    std::string lan_address_;
};

}  // namespace zandrel::connectivity
