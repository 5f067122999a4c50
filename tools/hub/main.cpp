// zandrel-hub: the reference central server of a Zandrel network.
#include <csignal>
#include <cstdio>
#include <string_view>

#include "core/app_log.h"
#include "hub.h"
#include "zandrel_version.h"

int main(int argc, char** argv) {
    if (argc == 2 && std::string_view(argv[1]) == "--version") {
        std::puts("zandrel-hub " ZANDREL_VERSION);
        return 0;
    }
    const auto parsed = zandrel::hub::parse_hub_options({argv, argv + argc});
    if (!parsed.options) {
        std::fputs(parsed.text.c_str(), parsed.exit_status == 0 ? stdout : stderr);
        return parsed.exit_status;
    }
    std::signal(SIGPIPE, SIG_IGN);
    try {
        zandrel::hub::Hub hub(*parsed.options);
        const int port = hub.bind();
        zandrel::log::info("Hub listening on {}:{}", parsed.options->host, port);
        hub.serve();
    } catch (const std::exception& e) {
        zandrel::log::error("Hub failed: {}", e.what());
        return 1;
    }
    return 0;
}
