#pragma once
// The composition root without a window: the same core subsystems and start-up steps as the
// window's client, prompts answered by policy (PolicyDesktop), and a control socket in the data
// folder. Stops on SIGTERM or SIGINT through the normal shutdown.
#include <QObject>
#include <memory>

#include "app/client/client_core.h"

namespace zandrel {

class ControlCommands;
class ControlServer;
class TerminationSignals;

class HeadlessClient : public QObject {
    Q_OBJECT
  public:
    explicit HeadlessClient(ClientOptions options);
    ~HeadlessClient() override;

    // Runs the event loop until on_closing; returns the exit status.
    int run();
    // The shutdown steps, then the end of the process (or of the event loop, in tests).
    void on_closing();

    ClientCore& core() { return core_; }

  private:
    void start_control_server();

    ClientOptions options_;
    ClientCore core_;
    std::unique_ptr<TerminationSignals> termination_;
    std::unique_ptr<ControlCommands> control_commands_;
    std::unique_ptr<ControlServer> control_server_;
    bool closed_ = false;
};

}  // namespace zandrel
