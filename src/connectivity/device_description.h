#pragma once
// Reading a UPnP device description: finding one service by its id among the device and all
// its embedded devices, and calling GetExternalIPAddress on a WAN IP connection service.
#include <optional>
#include <string>

namespace zandrel::connectivity {

struct UpnpService {
    std::string service_type;
    std::string control_url;  // absolute
};

// The service whose serviceId is service_id (e.g. "urn:upnp-org:serviceId:WANIPConn1") in the
// description XML fetched from description_url; relative control URLs are resolved against
// the description's URLBase, else against description_url.
std::optional<UpnpService> find_service(const std::string& description_xml,
                                        const std::string& description_url,
                                        const std::string& service_id);

// Fetches the device description at description_url, finds its WANIPConn1 service and asks
// it for the external address. Throws UpnpError with the reason on any failure.
std::string wan_ip_connection_external_ip(const std::string& description_url);

}  // namespace zandrel::connectivity
