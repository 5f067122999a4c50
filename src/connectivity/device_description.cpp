/*
 * Downloads a UPnP device description, picks one service out of its XML and asks that service for
 * the external address. find_service does the parsing and works on text alone;
 * wan_ip_connection_external_ip makes the network calls around it and turns a missing or unusable
 * result into an UpnpError.
 */
#include "connectivity/device_description.h"

#include <fmt/format.h>
#include <miniupnpc/miniwget.h>
#include <miniupnpc/upnpcommands.h>

#include <QUrl>
#include <QXmlStreamReader>
#include <cstdlib>
#include <memory>

#include "connectivity/miniupnpc_gateway.h"

namespace zandrel::connectivity {
namespace {

constexpr const char* wan_ip_connection_id = "urn:upnp-org:serviceId:WANIPConn1";

struct ServiceEntry {
    QString type, id, control;
};

std::string absolute_url(const QString& base, const QString& relative) {
    // A control URL of "/ctl" with a base path of "/desc/root.xml" becomes "/ctl" on the base's
    // host, while "ctl" becomes "/desc/ctl"; an absolute one is kept.
    return QUrl(base).resolved(QUrl(relative)).toString().toStdString();
}

}  // namespace

std::optional<UpnpService> find_service(const std::string& description_xml,
                                        const std::string& description_url,
                                        const std::string& service_id) {
    QXmlStreamReader xml(QByteArray::fromStdString(description_xml));
    QString url_base;
    std::optional<ServiceEntry> match;
    // Set while the reader is inside a service element, so that a serviceId or controlURL
    // elsewhere is passed over.
    std::optional<ServiceEntry> current;
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement()) {
            const auto name = xml.name();
            if (name == QLatin1String("service")) {
                current = ServiceEntry{};
            } else if (name == QLatin1String("URLBase")) {
                url_base = xml.readElementText().trimmed();
            } else if (current && name == QLatin1String("serviceType")) {
                current->type = xml.readElementText().trimmed();
            } else if (current && name == QLatin1String("serviceId")) {
                current->id = xml.readElementText().trimmed();
            } else if (current && name == QLatin1String("controlURL")) {
                current->control = xml.readElementText().trimmed();
            }
        } else if (xml.isEndElement() && xml.name() == QLatin1String("service") && current) {
            // The first service with the id wins; a later one in an embedded device does not
            // replace it.
            if (!match && current->id == QString::fromStdString(service_id)) match = current;
            current.reset();
        }
    }
    // An XML error anywhere rejects the description, even when the match was read before it.
    if (xml.hasError() || !match) return std::nullopt;
    // Resolving waits until here so that a URLBase counts wherever it stands.
    const QString base = url_base.isEmpty() ? QString::fromStdString(description_url) : url_base;
    return UpnpService{match->type.toStdString(), absolute_url(base, match->control)};
}

std::string wan_ip_connection_external_ip(const std::string& description_url) {
    int size = 0;
    int status = 0;
    // miniwget hands over a malloc'ed buffer with its length in size, so it is released with free
    // and copied by length below.
    std::unique_ptr<char, decltype(&std::free)> body(
        static_cast<char*>(miniwget(description_url.c_str(), &size, 0, &status)), &std::free);
    if (!body || status != 200)
        throw UpnpError(fmt::format("cannot read the device description at {}", description_url));
    const auto service = find_service(std::string(body.get(), static_cast<std::size_t>(size)),
                                      description_url, wan_ip_connection_id);
    if (!service) throw UpnpError(fmt::format("the device has no service {}", "WANIPConn1"));
    char address[40] = {0};
    const int rc = UPNP_GetExternalIPAddress(service->control_url.c_str(),
                                             service->service_type.c_str(), address);
    if (rc != UPNPCOMMAND_SUCCESS) throw UpnpError(upnp_error_text(rc));
    return address;
}

}  // namespace zandrel::connectivity
