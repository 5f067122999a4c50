#pragma once
// What a reader throws when a peer's bytes do not form what the protocol says they must.
#include <stdexcept>

namespace zandrel::wire {

class ProtocolError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

}  // namespace zandrel::wire
