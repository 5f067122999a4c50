// zandrel-hub: the reference central server of a Zandrel network.
#include <sys/resource.h>

#include <algorithm>
#include <asio.hpp>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string_view>
#include <thread>
#include <vector>

#include "base/app_log.h"
#include "hub.h"
#include "zandrel_version.h"

namespace {

// Every member holds a descriptor: take all the system allows.
void raise_descriptor_limit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == limit.rlim_max) return;
    // A process may raise its soft limit as far as the hard one without special rights. If the
    // call fails, the hub still starts, with the lower limit.
    limit.rlim_cur = limit.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0)
        zandrel::log::warning("Could not raise the descriptor limit");
}

// The log goes to standard output (the journal, under systemd), or to a file of its own that
// is rotated at its size cap. Its lines quote what members and peers sent, so every line is
// made visible, and floods of one kind are folded into counts.
bool set_up_log(const zandrel::hub::HubOptions& o) {
    zandrel::log::make_records_visible(true);
    zandrel::log::fold_repeats(o.log_repeats);
    if (o.log_file.empty()) return true;
    if (zandrel::log::configure(
            o.log_file, {.max_bytes = o.log_max_bytes, .kept = o.log_keep, .to_stdout = false}))
        return true;
    std::fprintf(stderr, "zandrel-hub: error: cannot open the log file %s: %s\n",
                 o.log_file.c_str(), std::strerror(errno));
    return false;
}

// The cores, at most 8; the calling thread is one of them.
void run_pool(asio::io_context& io) {
    // hardware_concurrency may return 0 when the count is unknown; the clamp makes that 1, so the
    // loop starts no thread and the caller alone runs io. With 4 cores the loop starts 3.
    const unsigned wanted = std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
    std::vector<std::thread> threads;
    for (unsigned i = 1; i < wanted; ++i) {
        try {
            threads.emplace_back([&io] { io.run(); });
        } catch (const std::system_error& e) {
            // Fewer threads serve the same members, only more slowly.
            zandrel::log::warning("Running on {} threads: {}", i, e.what());
            break;
        }
    }
    io.run();
    // Destroying a std::thread that is still joinable ends the process, so each is joined before
    // the vector goes.
    for (auto& t : threads) t.join();
}

}  // namespace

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
    if (!set_up_log(*parsed.options)) return 1;
    std::signal(SIGPIPE, SIG_IGN);
    raise_descriptor_limit();
    try {
        asio::io_context io;
        zandrel::hub::Hub hub(io, *parsed.options);
        const auto bound = hub.bind();
        for (const auto& b : bound) {
            if (!b.tls)
                zandrel::log::info("Hub listening on {}:{}", b.host, b.port);
            else if (bound.size() == 1)
                zandrel::log::info("Hub listening on {}:{} (TLS)", b.host, b.port);
            else
                zandrel::log::info("Hub listening for TLS on {}:{}", b.host, b.port);
        }
        asio::signal_set stop(io, SIGTERM, SIGINT);
        stop.async_wait([&io](std::error_code error, int) {
            if (error) return;
            zandrel::log::info("Hub stopping");
            io.stop();
        });
        asio::signal_set reload(io, SIGHUP);
        std::function<void()> on_reload = [&] {
            reload.async_wait([&](std::error_code error, int) {
                if (error) return;
                hub.reload_key();
                on_reload();
            });
        };
        on_reload();
        // Lines held back under load are counted once their second is over, also when
        // nothing else is logged after them.
        asio::steady_timer held_counts(io);
        std::function<void()> on_second = [&] {
            held_counts.expires_after(std::chrono::seconds(1));
            held_counts.async_wait([&](std::error_code error) {
                if (error) return;
                zandrel::log::write_held_counts();
                on_second();
            });
        };
        on_second();
        hub.start();
        run_pool(io);
    } catch (const std::exception& e) {
        zandrel::log::error("Hub failed: {}", e.what());
        zandrel::log::write_held_counts(true);
        return 1;
    }
    zandrel::log::write_held_counts(true);
    return 0;
}
