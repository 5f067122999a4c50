#pragma once
// The product website the Zandrel tab shows. The one place that names it: tests and
// installations point it elsewhere with ZANDREL_WEBSITE_URL.
#include <string>

namespace zandrel::website {

// An HTTPS address ending in "/"; ZANDREL_WEBSITE_URL replaces it when set and not empty.
std::string website_address();

// The host part of website_address(), used to tell whether a view shows the website.
std::string website_host();

}  // namespace zandrel::website
