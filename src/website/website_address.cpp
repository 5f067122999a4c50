#include "website/website_address.h"

#include <QUrl>
#include <cstdlib>

namespace zandrel::website {
namespace {

// The product has no public site yet; a reserved name guarantees no third party is asked.
constexpr const char* default_website_address = "https://zandrel.example/";

}  // namespace

std::string website_address() {
    const char* configured = std::getenv("ZANDREL_WEBSITE_URL");
    if (configured && *configured) return configured;
    return default_website_address;
}

std::string website_host() {
    return QUrl(QString::fromStdString(website_address())).host().toStdString();
}

}  // namespace zandrel::website
