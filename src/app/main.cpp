#include "app/client_application.h"
#include "app/command_line.h"
#include "app/file_explorer_client.h"
#include "core/app_log.h"
#include "website/view/html_view_engine.h"
#include "website/web_view_probe.h"

#include <QApplication>

#include <csignal>
#include <cstdio>
#include <exception>
#include <typeinfo>
#include <unistd.h>

namespace {

// Ctrl+C ends the program at once with status 0, without the shutdown steps.
void on_interrupt(int) {
    static const char text[] = "\nShutting down client...\n";
    [[maybe_unused]] auto n = ::write(STDOUT_FILENO, text, sizeof text - 1);
    std::_Exit(0);
}

}  // namespace

int main(int argc, char** argv) {
    zandrel::log::configure("p2p_client.log");

    std::vector<std::string> args(argv, argv + argc);
    if (!args.empty()) args[0] = "zandrel";
    const auto parsed = zandrel::parse_command_line(args);
    if (const auto* help = std::get_if<zandrel::CommandLineHelp>(&parsed)) {
        std::fputs(help->text.c_str(), stdout);
        return 0;
    }
    if (const auto* error = std::get_if<zandrel::CommandLineError>(&parsed)) {
        std::fputs(error->text.c_str(), stderr);
        return 2;
    }

    std::signal(SIGINT, on_interrupt);
    zandrel::website::probe_web_view_library(zandrel::website::html_view_engine_available());
    zandrel::website::prepare_html_view_engine();
    try {
        zandrel::ClientApplication app(argc, argv);
        QApplication::setApplicationName(QStringLiteral("Zandrel"));
        // Lets the desktop match the window with its entry and icon.
        QGuiApplication::setDesktopFileName(QStringLiteral("zandrel"));
        zandrel::ClientOptions options;
        options.command_line = std::get<zandrel::CommandLine>(parsed);
        zandrel::FileExplorerClient client(std::move(options));
        return client.run();
    } catch (const std::exception& e) {
        std::printf("Error starting client: %s\n", e.what());
        std::fflush(stdout);
        std::fprintf(stderr, "Traceback: %s: %s\n", typeid(e).name(), e.what());
        return 1;
    }
}
