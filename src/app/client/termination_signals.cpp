/*
 * Turns SIGTERM and SIGINT into a Qt signal through a pipe. The constructor makes the pipe, then
 * the notifier, then installs the handlers, and the destructor undoes this in reverse.
 */
#include "app/client/termination_signals.h"

#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <stdexcept>

namespace zandrel {
namespace {

// At file scope because a signal handler is given no object to work on.
int write_end = -1;

void on_signal(int) {
    const char byte = 1;
    // The pipe does not block: when it is full the byte is dropped, which loses nothing, as the
    // waiting bytes already wake the notifier.
    [[maybe_unused]] auto n = ::write(write_end, &byte, 1);
}

void install(void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
}

}  // namespace

TerminationSignals::TerminationSignals() {
    if (::pipe2(pipe_, O_CLOEXEC | O_NONBLOCK) != 0)
        throw std::runtime_error("Could not create the signal pipe");
    write_end = pipe_[1];
    notifier_ = std::make_unique<QSocketNotifier>(pipe_[0], QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, this, [this] {
        char bytes[16];
        // Empties the pipe, so several signals that arrive together give one requested().
        while (::read(pipe_[0], bytes, sizeof bytes) > 0) {
        }
        Q_EMIT requested();
    });
    install(on_signal);
}

TerminationSignals::~TerminationSignals() {
    install(SIG_DFL);
    notifier_.reset();
    write_end = -1;
    ::close(pipe_[0]);
    ::close(pipe_[1]);
}

}  // namespace zandrel
