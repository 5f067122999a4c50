#pragma once
// The application object of the window's client, with the last net of GuardedApplication.
#include <QApplication>

#include "app/client/guarded_application.h"

namespace zandrel {

using ClientApplication = GuardedApplication<QApplication>;

}  // namespace zandrel
