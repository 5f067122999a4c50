// zandrel-headless: the client without a window (`zandrel --headless`) and `zandrel ctl`.
#include <QCoreApplication>
#include <cstdio>
#include <exception>

#include "app/client/control_client.h"
#include "app/client/guarded_application.h"
#include "app/client/headless_client.h"
#include "app/client/instance_lock.h"
#include "app/client/program_start.h"
#include "core/app_log.h"

int main(int argc, char** argv) {
    std::vector<std::string> args(argv, argv + argc);
    if (!args.empty()) args[0] = "zandrel";
    const auto mode = zandrel::program_mode(args);
    if (mode == zandrel::ProgramMode::ctl)
        return zandrel::run_ctl({args.begin() + 2, args.end()}, "", stdout, stderr);
    if (mode == zandrel::ProgramMode::version) return zandrel::print_version();
    zandrel::log::configure("p2p_client.log");
    const auto parsed = zandrel::client_command_line(args);
    if (const int* status = std::get_if<int>(&parsed)) return *status;
    const zandrel::InstanceLock lock("");
    if (lock.busy()) return zandrel::hand_over_to_running_client("");
    try {
        zandrel::GuardedApplication<QCoreApplication> app(argc, argv);
        QCoreApplication::setApplicationName(QStringLiteral("Zandrel"));
        zandrel::ClientOptions options;
        options.command_line = std::get<zandrel::CommandLine>(parsed);
        zandrel::HeadlessClient client(std::move(options));
        return client.run();
    } catch (const std::exception& e) {
        return zandrel::report_start_failure(e);
    }
}
