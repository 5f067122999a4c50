// A net-layer source that reaches up into the file server: the layer check must refuse it.
#include "net/tcp_socket.h"
#include "peer/peer_file_server.h"
