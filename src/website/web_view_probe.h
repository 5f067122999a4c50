#pragma once
// At program start the client looks for a third kind of embedded web view, the Qt WebView
// module. The tab never uses it; when it is missing, one line on standard output says so and
// names the view the tab uses instead.
#include <optional>
#include <string>

namespace zandrel::website {

// True when the Qt WebView library can be loaded.
bool web_view_library_available();

// The start-up notice, if any: none when Qt WebView is there; else which view the tab uses,
// the embedded Qt WebEngine view when it runs here, otherwise a fallback.
std::optional<std::string> web_view_notice(bool web_view_library, bool web_engine_view);

// Probes and prints the notice.
void probe_web_view_library(bool web_engine_view);

}  // namespace zandrel::website
