/*
 * Tries to load the Qt WebView library and, only when that fails, prints one line saying which
 * view takes its place.
 */
#include "website/web_view_probe.h"

#include <QLibrary>
#include <cstdio>

namespace zandrel::website {

bool web_view_library_available() {
    QLibrary library(QStringLiteral("Qt6WebView"), 6);
    if (!library.load()) return false;
    library.unload();
    return true;
}

std::optional<std::string> web_view_notice(bool web_view_library, bool web_engine_view) {
    if (web_view_library) return std::nullopt;
    if (web_engine_view) return "Qt WebView not available, using the Qt WebEngine view\n";
    return "Qt WebView not available, using fallback browser\n";
}

void probe_web_view_library(bool web_engine_view) {
    const auto notice = web_view_notice(web_view_library_available(), web_engine_view);
    if (!notice) return;
    std::fputs(notice->c_str(), stdout);
    // Standard output may be buffered when it is not a terminal, so the line is pushed out at
    // once.
    std::fflush(stdout);
}

}  // namespace zandrel::website
