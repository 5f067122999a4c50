#pragma once
// At program start the client looks for a third kind of embedded web view, the Qt WebView
// module. The tab never uses it; when it is missing, one line on standard output says so.
namespace zandrel::website {

// True when the Qt WebView library can be loaded.
bool web_view_library_available();

// Probes and prints the notice when the library is missing.
void probe_web_view_library();

}  // namespace zandrel::website
