// A net-layer source that includes only its own layer and the one below: the check passes it.
#include <string>

#include "base/app_log.h"
#include "net/tcp_socket.h"
#include "tcp_socket.h"
