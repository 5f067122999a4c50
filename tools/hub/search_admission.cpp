/*
 * Runs a search request through a chain of tests in which the first failure decides, and answers
 * with its text, or an empty string when the search may run. Identity is settled before the query
 * and the member's own limits are looked at. Failures of identity are also counted against the
 * caller's address group, and that count lasts between calls and can block the group.
 */
#include "search_admission.h"

#include <fmt/format.h>

#include "base/app_log.h"
#include "base/visible_text.h"

namespace zandrel::hub {
namespace {

// Fractions survive as far as the clock's ticks allow: 0.5 becomes half a second, not zero.
Clock::duration seconds(double s) {
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(s));
}

}  // namespace

// The options are held by reference and must outlive this object.
SearchAdmission::SearchAdmission(const HubOptions& options)
    : options_(options),
      strikes_({options.foreign_limit, seconds(options.foreign_window),
                seconds(options.foreign_block)}) {}

std::string SearchAdmission::refusal(const Session& connection,
                                     const std::shared_ptr<Session>& member,
                                     const std::string& searcher, const std::string& query,
                                     const std::string& token) {
    const auto now = Clock::now();
    const std::string& address = connection.source_ip();
    // A search is the member's when it shows the member's token, or, from a client that
    // knows no token, when it comes from the address of the member's own connection.
    const bool shows_token = member && !token.empty() && keys_equal(token, member->session_token);
    const bool from_member = shows_token || (member && member->source_ip() == address);
    // Strikes count an IPv6 host by its /64, as the cap per address does: it holds them all.
    const std::string& striker = connection.address_group();
    std::string refusal;
    // Stays false for a refusal during a block, which therefore adds no strike.
    bool names_another = false;
    // A matching token passes even while the address is blocked; a matching address alone does
    // not.
    if (!shows_token && strikes_.blocked(striker, now)) {
        refusal = fmt::format(
            "Too many searches for unknown or other members from your address; refused for "
            "{:g} seconds",
            options_.foreign_block);
    } else if (!member) {
        refusal = "Not registered with the server";
        names_another = true;
    } else if (!from_member) {
        refusal = "Not your session: search with the session token of your registration";
        names_another = true;
    } else if (query.empty()) {
        refusal = "Empty search query";
    } else if (const auto running = member->limits.search_under_way.lock();
               running && !running->gone()) {
        // A search whose connection has gone does not hold the member back.
        refusal = "Another search of yours is still running";
    } else if (!member->limits.searches.admit(now, options_.member_searches,
                                              seconds(options_.member_search_window))) {
        // The rate comes last because admit counts what it lets through: a search refused above
        // uses none of it.
        refusal = fmt::format("Too many searches: at most {} in {:g} seconds",
                              options_.member_searches, options_.member_search_window);
    }
    if (refusal.empty()) return refusal;
    // The strike must come first, as it counts even when nothing is logged.
    if (names_another && strikes_.strike(striker, now))
        log::warning(
            "Refusing searches from {} for {:g} s: {} for unknown or other members in "
            "{:g} s",
            striker, options_.foreign_block, options_.foreign_limit, options_.foreign_window);
    else if (strikes_.may_log(striker, now))
        log::warning("Refused search from {} naming peer {}: {}", address, visible_text(searcher),
                     refusal);
    return refusal;
}

}  // namespace zandrel::hub
