#pragma once
// Start-up settings for the embedded HTML view (Qt WebEngine, a Chromium). They take effect
// only before the QApplication exists, so main() calls prepare_html_view_engine() first.
#include <string>

namespace zandrel::website {

// Shares OpenGL contexts (WebEngine requires it), passes chromium_flags() to Chromium and
// switches off the engine's own diagnostic output.
void prepare_html_view_engine();

// Chromium's command line: the flags already set, its logging switched off, and --no-sandbox
// when the process runs as root (Chromium refuses to start its sandbox then). Never otherwise.
std::string chromium_flags(const std::string& existing, bool running_as_root);

// Whether this build has the HTML view and its helper process is installed.
bool html_view_engine_available();

}  // namespace zandrel::website
