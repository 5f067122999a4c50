#pragma once
#include "core/client_state.h"

#include <QMainWindow>

namespace zandrel {

class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit MainWindow(ClientState& state, QWidget* parent = nullptr);

Q_SIGNALS:
    // The user closed the window or chose File > Exit; the client runs its shutdown.
    void close_requested();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    ClientState& state_;
};

}  // namespace zandrel
