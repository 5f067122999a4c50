/*
 * Builds a fixed-length read out of repeated recv_some calls, so a time-out bounds each call, not
 * the total.
 */
#include "net/stream.h"

namespace zandrel::net {

std::size_t Stream::recv_exact(void* buffer, std::size_t len) {
    char* p = static_cast<char*>(buffer);
    std::size_t got = 0;
    while (got < len) {
        const std::size_t n = recv_some(p + got, len - got);
        if (n == 0) break;
        got += n;
    }
    return got;
}

}  // namespace zandrel::net
