#include "connectivity/natpmp_gateway.h"

// Debian's library carries the error texts; the header declares them only on request.
#define ENABLE_STRNATPMPERR
#include <natpmp.h>
#include <poll.h>

#include <algorithm>

namespace zandrel::connectivity {
namespace {

using Clock = std::chrono::steady_clock;

std::string error_text(int code) {
    const char* text = strnatpmperr(code);
    return text ? std::string(text) : "NAT-PMP error " + std::to_string(code);
}

}  // namespace

struct NatPmpGateway::Impl {
    natpmp_t handle{};
    std::chrono::milliseconds answer_wait{0};

    ~Impl() { closenatpmp(&handle); }

    // libnatpmp resends on its own schedule (250 ms, doubling); we stop at our own limit.
    natpmpresp_t answer() {
        const auto deadline = Clock::now() + answer_wait;
        for (;;) {
            natpmpresp_t response{};
            const int rc = readnatpmpresponseorretry(&handle, &response);
            if (rc >= 0) return response;
            if (rc != NATPMP_TRYAGAIN) throw NatPmpError(error_text(rc));
            timeval retry{};
            getnatpmprequesttimeout(&handle, &retry);
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0) throw NatPmpError("the gateway did not answer");
            const long retry_ms = retry.tv_sec * 1000L + retry.tv_usec / 1000L;
            pollfd socket{handle.s, POLLIN, 0};
            ::poll(&socket, 1, static_cast<int>(std::clamp(retry_ms, 1L, long(left.count()))));
        }
    }

    natpmpresp_t request(int port, std::chrono::seconds lifetime) {
        const auto p = static_cast<uint16_t>(port);
        const int rc = sendnewportmappingrequest(&handle, NATPMP_PROTOCOL_TCP, p, p,
                                                 static_cast<uint32_t>(lifetime.count()));
        if (rc < 0) throw NatPmpError(error_text(rc));
        const natpmpresp_t response = answer();
        if (response.type != NATPMP_RESPTYPE_TCPPORTMAPPING ||
            response.pnu.newportmapping.privateport != p)
            throw NatPmpError("the gateway answered another request");
        return response;
    }
};

NatPmpGateway::NatPmpGateway(std::chrono::milliseconds answer_wait)
    : impl_(std::make_unique<Impl>()) {
    impl_->answer_wait = answer_wait;
    const int rc = initnatpmp(&impl_->handle, 0, 0);
    if (rc < 0) {
        impl_.reset();
        throw NatPmpError(error_text(rc));
    }
}

NatPmpGateway::~NatPmpGateway() = default;

NatPmpGateway::Granted NatPmpGateway::map_tcp(int port, std::chrono::seconds lifetime) {
    const natpmpresp_t response = impl_->request(port, lifetime);
    return {response.pnu.newportmapping.mappedpublicport,
            std::chrono::seconds(response.pnu.newportmapping.lifetime)};
}

void NatPmpGateway::unmap_tcp(int port) { impl_->request(port, std::chrono::seconds(0)); }

}  // namespace zandrel::connectivity
