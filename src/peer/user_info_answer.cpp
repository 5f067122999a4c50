/*
 * Builds the JSON answer to a peer's user_info request from the client's state and the callbacks
 * in sources.
 */
#include "peer/user_info_answer.h"

#include "zandrel_version.h"

namespace zandrel::peer {

wire::Json user_info_reply(const ClientState& state, const UserInfoSources& sources) {
    // Calling an empty std::function throws, so each callback is tested before use.
    const shares::ShareTotals totals =
        sources.share_totals ? sources.share_totals() : shares::ShareTotals{};
    const std::size_t uploads = sources.uploads_running ? sources.uploads_running() : 0;
    // With 2 shared folders that hold 10 more between them, the reply's shared_folders is 12.
    return wire::Json{{"status", "success"},
                      {"description", state.user_description.get()},
                      {"shared_files", totals.files},
                      // The shared folders themselves count among the folders shared.
                      {"shared_folders", totals.shared_folders + totals.folders},
                      {"shared_size", totals.size},
                      {"uploads_running", uploads},
                      {"client", "Zandrel"},
                      {"version", ZANDREL_VERSION}};
}

}  // namespace zandrel::peer
