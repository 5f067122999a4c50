// zandrel-headless: the client without a window (`zandrel --headless`) and `zandrel ctl`.
#include <QCoreApplication>
#include <cstdio>
#include <exception>

#include "app/client/control_client.h"
#include "app/client/ctl_data_folder.h"
#include "app/client/guarded_application.h"
#include "app/client/headless_client.h"
#include "app/client/program_start.h"

// Chooses from the arguments what the process does. The ctl and version modes return before an
// application object is made, and ctl passes on the words after the first two. Otherwise the start
// checks may end the program with their own status; if not, the application is built before the
// client, which needs its event loop, and an exception on the way becomes a reported start
// failure.
int main(int argc, char** argv) {
    const auto args = zandrel::program_arguments(argc, argv);
    const auto mode = zandrel::program_mode(args);
    if (mode == zandrel::ProgramMode::ctl) {
        const auto target = zandrel::ctl_target({args.begin() + 2, args.end()});
        return zandrel::run_ctl(target.words, target.folder, stdout, stderr);
    }
    if (mode == zandrel::ProgramMode::version) return zandrel::print_version();
    const zandrel::ClientStart start(args);
    if (const auto status = start.exit_status()) return *status;
    try {
        zandrel::GuardedApplication<QCoreApplication> app(argc, argv);
        QCoreApplication::setApplicationName(QStringLiteral("Zandrel"));
        zandrel::ClientOptions options;
        options.command_line = start.command_line();
        zandrel::HeadlessClient client(std::move(options));
        return client.run();
    } catch (const std::exception& e) {
        return zandrel::report_start_failure(e);
    }
}
