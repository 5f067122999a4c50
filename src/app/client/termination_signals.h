#pragma once
// SIGTERM and SIGINT delivered on the event loop: the handler only writes a byte to a pipe,
// and a notifier on the pipe's other end emits `requested` on the thread that made this
// object, where the shutdown may run.
#include <QObject>
#include <QSocketNotifier>
#include <memory>

namespace zandrel {

class TerminationSignals : public QObject {
    Q_OBJECT
  public:
    // One instance per process: it installs the handlers, and restores the default ones when
    // destroyed.
    TerminationSignals();
    ~TerminationSignals() override;

  Q_SIGNALS:
    void requested();

  private:
    int pipe_[2] = {-1, -1};
    std::unique_ptr<QSocketNotifier> notifier_;
};

}  // namespace zandrel
