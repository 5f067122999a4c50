#include "app/client/headless_client.h"

#include <QCoreApplication>
#include <cstdio>
#include <cstdlib>

#include "app/client/control_commands.h"
#include "app/client/control_server.h"
#include "app/client/policy_desktop.h"
#include "app/client/termination_signals.h"
#include "base/app_log.h"

namespace zandrel {

HeadlessClient::HeadlessClient(ClientOptions options)
    : options_(std::move(options)),
      core_(options_, options_.desktop ? options_.desktop : std::make_shared<PolicyDesktop>()) {
    // The signals are caught from the first step on, so that a stop during start-up still
    // runs the shutdown once the event loop turns.
    termination_ = std::make_unique<TerminationSignals>();
    QObject::connect(termination_.get(), &TerminationSignals::requested, this,
                     &HeadlessClient::on_closing);
    // The window program's start-up in the same order; where it builds the window and the
    // Downloads view, the chat and the search stand alone here.
    core_.start_subsystems();
    core_.create_chat();
    core_.create_search_exchange();
    core_.create_port_mapper();
    core_.setup_upnp();
    core_.apply_nickname_rule();
    core_.check_port_forwarding();
    core_.create_file_server();
    core_.start_file_server();
    core_.schedule_registration();
    start_control_server();
    log::info("Zandrel is running without a window; stop it with SIGTERM or SIGINT");
}

HeadlessClient::~HeadlessClient() = default;

void HeadlessClient::start_control_server() {
    control_commands_ = std::make_unique<ControlCommands>(core_);
    control_server_ = std::make_unique<ControlServer>(core_.paths().resolve(control_socket_name),
                                                      control_commands_->handlers());
    control_server_->listen();
}

void HeadlessClient::on_closing() {
    if (closed_) return;
    closed_ = true;
    log::info("Shutting down client...");
    control_server_.reset();
    core_.run_shutdown_steps();
    log::flush();
    if (options_.exit_process_on_close) {
        std::fflush(stdout);
        // Transfers and other workers are daemons: the process ends without waiting for them.
        std::_Exit(0);
    }
    QCoreApplication::quit();
}

int HeadlessClient::run() { return QCoreApplication::exec(); }

}  // namespace zandrel
