// Finding a device's WAN IP connection service in its description, as the UPnP test does.
#include <gtest/gtest.h>

#include "connectivity/device_description.h"
#include "connectivity/miniupnpc_gateway.h"
#include "fixtures/http_server.h"

using namespace zandrel;
using connectivity::find_service;

namespace {

// Nests the given services two device lists below the root device, whose own list holds a
// different service, so a search has to descend to find them. url_base is pasted in as a ready
// element and may be empty.
std::string description(const std::string& url_base, const std::string& services) {
    return R"(<?xml version="1.0"?><root xmlns="urn:schemas-upnp-org:device-1-0">)" + url_base +
           R"(<device><deviceType>urn:schemas-upnp-org:device:InternetGatewayDevice:1</deviceType>
<serviceList><service><serviceType>urn:schemas-upnp-org:service:Layer3Forwarding:1</serviceType>
<serviceId>urn:upnp-org:serviceId:L3Forwarding1</serviceId><controlURL>/ctl/L3F</controlURL>
</service></serviceList><deviceList><device><deviceList><device><serviceList>)" +
           services + "</serviceList></device></deviceList></device></deviceList></device></root>";
}

const std::string wan_ip_service =
    "<service><serviceType>urn:schemas-upnp-org:service:WANIPConnection:1</serviceType>"
    "<serviceId>urn:upnp-org:serviceId:WANIPConn1</serviceId>"
    "<controlURL>ctl/IPConn</controlURL></service>";

TEST(DeviceDescription, FindsTheServiceByIdInEmbeddedDevicesAndResolvesItsControlUrl) {
    struct Case {
        std::string xml;
        std::optional<std::string> control_url;
    };
    const std::string from = "http://10.77.0.1:5555/desc/root.xml";
    // A URLBase element takes precedence over the address the description was read from. Broken
    // XML yields no service, just like a description that lacks it.
    const std::vector<Case> cases = {
        {description("", wan_ip_service), "http://10.77.0.1:5555/desc/ctl/IPConn"},
        {description("<URLBase>http://10.77.0.1:6000/</URLBase>", wan_ip_service),
         "http://10.77.0.1:6000/ctl/IPConn"},
        // A PPP connection is not the service asked for.
        {description("",
                     "<service><serviceType>urn:schemas-upnp-org:service:WANPPPConnection:1"
                     "</serviceType><serviceId>urn:upnp-org:serviceId:WANPPPConn1</serviceId>"
                     "<controlURL>/ctl/PPP</controlURL></service>"),
         std::nullopt},
        {"<root><device>not closed", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto found = find_service(c.xml, from, "urn:upnp-org:serviceId:WANIPConn1");
        // Presence is compared first and ends the test on a mismatch, so the dereferences below
        // hold a value on both sides.
        ASSERT_EQ(found.has_value(), c.control_url.has_value()) << c.xml;
        if (!found) continue;
        EXPECT_EQ(found->control_url, *c.control_url);
        EXPECT_EQ(found->service_type, "urn:schemas-upnp-org:service:WANIPConnection:1");
    }
}

TEST(DeviceDescription, DeviceWithoutTheServiceOrWithoutADescriptionFailsWithAReason) {
    test::HttpServer device;
    // This description can be read but has an empty inner service list; the other URL has no
    // route. The two failures must keep distinct texts.
    device.set_route("/root.xml", test::bytes_route(description("", ""), "text/xml"));
    struct Case {
        std::string url;
        std::string error;
    };
    const std::vector<Case> cases = {
        {device.url("/root.xml"), "the device has no service WANIPConn1"},
        {device.url("/missing.xml"),
         "cannot read the device description at " + device.url("/missing.xml")},
    };
    for (const auto& c : cases) {
        try {
            connectivity::wan_ip_connection_external_ip(c.url);
            // Reached when nothing was thrown; without it a lookup that succeeded would pass
            // unnoticed.
            ADD_FAILURE() << c.url;
        } catch (const connectivity::UpnpError& e) {
            EXPECT_EQ(std::string(e.what()), c.error);
        }
    }
}

}  // namespace
