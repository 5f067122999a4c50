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

void probe_web_view_library() {
    if (web_view_library_available()) return;
    std::fputs("Qt WebView not available, using fallback browser\n", stdout);
    std::fflush(stdout);
}

}  // namespace zandrel::website
