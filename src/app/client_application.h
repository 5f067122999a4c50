#pragma once
// The application object of the client: the last net under every event handler. An exception
// that an operation failed to catch at its own edge is logged as "Error in {operation}: {e}"
// and the event loop goes on.
#include <QApplication>

namespace zandrel {

class ClientApplication : public QApplication {
  public:
    ClientApplication(int& argc, char** argv);
    bool notify(QObject* receiver, QEvent* event) override;
};

}  // namespace zandrel
