#include <unistd.h>

#include <QApplication>
#include <QSystemTrayIcon>
#include <csignal>
#include <cstdio>
#include <exception>
#include <map>
#include <string>
#include <vector>

#include "app/client/control_server.h"
#include "app/client/program_start.h"
#include "app/client_application.h"
#include "app/file_explorer_client.h"
#include "website/view/html_view_engine.h"
#include "website/web_view_probe.h"

namespace {

// Ctrl+C ends the program at once with status 0, without the shutdown steps.
void on_interrupt(int) {
    static const char text[] = "\nShutting down client...\n";
    [[maybe_unused]] auto n = ::write(STDOUT_FILENO, text, sizeof text - 1);
    std::_Exit(0);
}

// `zandrel --headless` and `zandrel ctl` are the program without widgets, which must not
// even be loaded: it replaces this process.
int exec_headless_program(char** argv) {
    const std::string path = zandrel::headless_program_path();
    if (!path.empty()) ::execv(path.c_str(), argv);
    std::fprintf(stderr, "zandrel: cannot run the headless program zandrel-headless%s\n",
                 path.empty() ? ": not found" : "");
    return 1;
}

// Lets a second start on the same data folder raise this window.
std::map<std::string, zandrel::ControlServer::Handler> instance_commands(
    zandrel::FileExplorerClient& client) {
    return {{"raise", [&client](const std::vector<std::string>&,
                                const zandrel::ControlServer::Reply& reply) {
                 client.show_window();
                 reply(zandrel::ControlServer::success(zandrel::wire::Json::object()));
             }}};
}

}  // namespace

int main(int argc, char** argv) {
    const auto args = zandrel::program_arguments(argc, argv);
    const auto mode = zandrel::program_mode(args);
    if (mode == zandrel::ProgramMode::ctl || mode == zandrel::ProgramMode::headless)
        return exec_headless_program(argv);
    if (mode == zandrel::ProgramMode::version) return zandrel::print_version();
    const zandrel::ClientStart start(args);
    if (const auto status = start.exit_status()) return *status;

    std::signal(SIGINT, on_interrupt);
    zandrel::website::probe_web_view_library(zandrel::website::html_view_engine_available());
    zandrel::website::prepare_html_view_engine();
    try {
        zandrel::ClientApplication app(argc, argv);
        QApplication::setApplicationName(QStringLiteral("Zandrel"));
        // Lets the desktop match the window with its entry and icon.
        QGuiApplication::setDesktopFileName(QStringLiteral("zandrel"));
        zandrel::ClientOptions options;
        options.command_line = start.command_line();
        options.tray_available = QSystemTrayIcon::isSystemTrayAvailable();
        zandrel::FileExplorerClient client(std::move(options));
        zandrel::ControlServer instance(client.paths().resolve(zandrel::control_socket_name),
                                        instance_commands(client));
        instance.listen();
        return client.run();
    } catch (const std::exception& e) {
        return zandrel::report_start_failure(e);
    }
}
