#pragma once
// Whether a network search may run: it must be a registered member's own (its token, or its
// connection's address from a client that knows no token), not empty, the member's only one
// under way and within the member's rate. An address that keeps naming members it does not
// hold is refused for a while. Owned by the hub's state strand.
#include <memory>
#include <string>

#include "address_strikes.h"
#include "hub_options.h"
#include "session.h"

namespace zandrel::hub {

class SearchAdmission {
  public:
    explicit SearchAdmission(const HubOptions& options);

    // Why the search that `connection` asks for, naming `searcher` (the member held under that
    // identity, or null), may not run now, or nothing. An admitted one counts against the
    // member's rate; a refusal is logged at most once a second per address.
    std::string refusal(const Session& connection, const std::shared_ptr<Session>& member,
                        const std::string& searcher, const std::string& query,
                        const std::string& token);
    // Whether a refusal for this connection's address may be logged now.
    bool may_log(const Session& connection, Clock::time_point now) {
        return strikes_.may_log(connection.address_group(), now);
    }
    // Forgets the addresses that have nothing in force any more.
    void prune(Clock::time_point now) { strikes_.prune(now); }

  private:
    const HubOptions& options_;
    AddressStrikes strikes_;
};

}  // namespace zandrel::hub
