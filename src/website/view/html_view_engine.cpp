/*
 * Sets the process-wide options the embedded engine reads at start-up and checks whether it can
 * run at all.
 */
#include "website/view/html_view_engine.h"

#include <unistd.h>

#include <QCoreApplication>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QLoggingCategory>
#include <QString>

namespace zandrel::website {

// A flag already present in existing is not added again, and the caller's flags stay in front.
// With "--log-level=3" and no root, the result is "--log-level=3 --disable-logging".
std::string chromium_flags(const std::string& existing, bool running_as_root) {
    std::string flags = existing;
    auto add = [&flags](const char* flag) {
        if (flags.find(flag) != std::string::npos) return;
        if (!flags.empty()) flags += ' ';
        flags += flag;
    };
    add("--disable-logging");
    add("--log-level=3");
    if (running_as_root) add("--no-sandbox");
    return flags;
}

void prepare_html_view_engine() {
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    // Reads and rewrites the same variable, so flags set by the user survive and a second call
    // adds nothing.
    const std::string flags = chromium_flags(
        qEnvironmentVariable("QTWEBENGINE_CHROMIUM_FLAGS").toStdString(), ::geteuid() == 0);
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", QByteArray::fromStdString(flags));
    // The engine reports its graphics set-up on start; the page's console is silenced per page.
    QLoggingCategory::setFilterRules(
        QStringLiteral("qt.webenginecontext.debug=false\nqt.webenginecontext.info=false"));
}

bool html_view_engine_available() {
#ifdef ZANDREL_WITH_WEBENGINE
    // Without its helper process the engine starts but never shows a page.
    QString helper = qEnvironmentVariable("QTWEBENGINEPROCESS_PATH");
    // The environment variable wins over the path of the Qt installation.
    if (helper.isEmpty())
        helper = QLibraryInfo::path(QLibraryInfo::LibraryExecutablesPath) +
                 QStringLiteral("/QtWebEngineProcess");
    // False for a missing file as well as for one without execute permission.
    return QFileInfo(helper).isExecutable();
#else
    return false;
#endif
}

}  // namespace zandrel::website
