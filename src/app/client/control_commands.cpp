/*
 * Answers control requests by calling the client core's own subsystems and turning what they
 * return into JSON. The control server looks a command up in the map from handlers() and passes on
 * its words and a reply callback. The commands reply before they return, except an accepted
 * search, which parks its callback until the exchange reports the end. The rows gathered meanwhile
 * stay in results_ after that, and a later get picks from them by number, so the numbers a user
 * sees hold only until the next accepted search clears them.
 */
#include "app/client/control_commands.h"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <unistd.h>

#include <charconv>
#include <filesystem>
#include <map>
#include <stdexcept>

#include "base/app_log.h"
#include "base/counted.h"
#include "chat/chat_room.h"
#include "connectivity/port_mapper.h"
#include "downloads/download_commands.h"
#include "downloads/download_engine.h"
#include "downloads/download_records.h"
#include "downloads/download_store.h"
#include "net/tcp_socket.h"
#include "search/search_exchange.h"
#include "server/server_connection.h"
#include "wire/reachability_message.h"

namespace zandrel {
namespace {

using wire::Json;

// Separate words and one quoted argument come out alike: {"red", "hat"} and {"red hat"} both give
// "red hat". No words give an empty text, which callers have to expect.
std::string joined(const std::vector<std::string>& words) {
    return fmt::format("{}", fmt::join(words, " "));
}

// unreachable: the hub's latest user list marks the peer as one nobody can reach, so that a
// download asks it through the hub to connect.
Json result_row(std::size_t number, const search::SearchRow& row, bool unreachable) {
    return Json{{"number", number},          {"name", row.display_name},
                {"type", row.display_type},  {"size", row.size_display},
                {"peer", row.peer_nickname}, {"path", row.file_data.path},
                {"unreachable", unreachable}};
}

// The number of a result: decimal digits and nothing else, so that " 1x", "+1" or "0x1" name
// no result rather than the first one.
std::optional<std::size_t> result_number(const std::string& text) {
    // from_chars takes no sign, blank or prefix and stops at the first character that is no digit:
    // "12x" stops at the x, so stop differs from end and nothing is returned. An empty text and a
    // number too large for size_t come back as an error. Zero passes here and is turned away in
    // get.
    std::size_t number = 0;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, number);
    if (error != std::errc() || stop != end) return std::nullopt;
    return number;
}

Json download_row(const Json& entry) {
    Json row{{"id", downloads::text_member(entry, "file_id")},
             {"name", downloads::entry_name(entry)},
             {"type", downloads::text_member(entry, "type")},
             {"status", downloads::text_member(entry, "status")},
             {"peer", net::endpoint_text(downloads::text_member(entry, "peer_host"),
                                         entry.value("peer_port", Json(0)).is_number_integer()
                                             ? entry["peer_port"].get<int>()
                                             : 0)},
             {"path", downloads::text_member(entry, "local_path")}};
    // The key is there only when the entry has an error text, so a reader has to test for it.
    if (const std::string error = downloads::text_member(entry, "error"); !error.empty())
        row["error"] = error;
    return row;
}

}  // namespace

// The exchange has to exist already, since its pointer is used unchecked; HeadlessClient calls
// create_search_exchange before it builds this object. Rows are appended as they arrive, and the
// end of the search turns them into the answer.
ControlCommands::ControlCommands(ClientCore& core) : core_(core) {
    search::SearchExchange* exchange = core_.search_exchange();
    exchange->set_row_sink(
        [this](search::RowId id, const search::SearchRow& row) { results_.emplace_back(id, row); });
    // With this as the context object, Qt drops the connection when the commands are destroyed.
    QObject::connect(exchange, &search::SearchExchange::search_ended, this,
                     &ControlCommands::answer_search);
}

// Each entry holds this object's address, so the object has to outlive the server that gets the
// map. HeadlessClient declares it before the server, which is therefore destroyed first.
std::map<std::string, ControlServer::Handler> ControlCommands::handlers() {
    auto bind = [this](void (ControlCommands::*command)(const Arguments&, const Reply&)) {
        return [this, command](const Arguments& arguments, const Reply& reply) {
            (this->*command)(arguments, reply);
        };
    };
    return {{"status", bind(&ControlCommands::status)},
            {"search", bind(&ControlCommands::search)},
            {"get", bind(&ControlCommands::get)},
            {"downloads", bind(&ControlCommands::downloads)},
            {"pause", bind(&ControlCommands::pause)},
            {"resume", bind(&ControlCommands::resume)},
            {"say", bind(&ControlCommands::say)}};
}

namespace {

// What the hub last said about this client's port; null while it has said nothing.
Json reachability_member(const std::optional<wire::ReachabilityReport>& report) {
    // A client that has heard nothing is thus told apart from one found unreachable, and a reason
    // is given only for the latter.
    if (!report) return nullptr;
    Json r{{"reachable", report->reachable}, {"port", report->port}};
    if (!report->reachable) r["reason"] = report->reason;
    return r;
}

}  // namespace

void ControlCommands::status(const Arguments&, const Reply& reply) {
    ClientState& state = core_.state();
    const auto folders = state.shared_folders.snapshot();
    // Tallies the queue by status: two paused entries and one with an error give {"error": 1,
    // "paused": 2}, and a status that no entry has is left out.
    std::map<std::string, int> by_status;
    for (const Json& entry : core_.download_store().download_queue())
        ++by_status[downloads::text_member(entry, "status")];
    // Starts as an object, so that an empty queue comes out as {} rather than null.
    Json queue = Json::object();
    for (const auto& [status, count] : by_status) queue[status] = count;
    // No mapping becomes null in the reply, so that it cannot be taken for a port number.
    const auto mapped = core_.port_mapper().mapped_port();
    reply(ControlServer::success(
        Json{{"nickname", state.nickname},
             {"server", fmt::format("{}:{}", state.server_host, state.server_port)},
             {"connected", core_.server_connected()},
             {"client_port", state.client_port.load()},
             {"external_ip", state.external_ip.value_or("")},
             {"upnp_mapped_port", mapped ? Json(*mapped) : Json()},
             {"shared_folders", *folders},
             {"download_folder",
              std::filesystem::absolute(core_.paths().resolve(state.download_directory)).string()},
             {"transfers_running", core_.download_engine().running_transfers()},
             {"queue", queue},
             {"pid", ::getpid()},
             {"reachability", reachability_member(core_.server_connection().reachability())}}));
}

void ControlCommands::search(const Arguments& arguments, const Reply& reply) {
    const std::string query = joined(arguments);
    // A refused search returns before results_ is touched, so get still works on the numbers of
    // the search before it.
    if (query.find_first_not_of(" \t") == std::string::npos) {
        reply(ControlServer::failure("Please enter a search term"));
        return;
    }
    if (!core_.server_connected()) {
        reply(ControlServer::failure("Not connected to server"));
        return;
    }
    // Only one search can be waiting. The older one is answered before its callback is
    // overwritten; otherwise its connection would stay open without a reply, as the server's idle
    // timer is stopped while a command is at work.
    if (pending_search_)
        pending_search_(ControlServer::failure("A newer search replaced this one"));
    // Callback, rows and query are set before the exchange is started, so that whatever it reports
    // from inside the call already belongs to the new search.
    pending_search_ = reply;
    results_.clear();
    query_ = query;
    core_.search_exchange()->search_files(query);
}

void ControlCommands::answer_search(const QString& status) {
    // An end that nobody waits for is ignored, and the rows stay for get.
    if (!pending_search_) return;
    Json rows = Json::array();
    // The number shown is the index plus one: results_[0] is result 1. Reachability is asked now,
    // at the end of the search, not as each row came in.
    for (std::size_t i = 0; i < results_.size(); ++i)
        rows.push_back(
            result_row(i + 1, results_[i].second,
                       core_.peer_route().unreachable(results_[i].second.peer_nickname)));
    // Emptied before the call, so that a callback is used once and a further end signal finds
    // nothing to answer.
    const Reply reply = std::exchange(pending_search_, nullptr);
    reply(ControlServer::success(
        Json{{"query", query_}, {"status", status.toStdString()}, {"results", rows}}));
}

void ControlCommands::get(const Arguments& arguments, const Reply& reply) {
    const std::string word = joined(arguments);
    const auto number = result_number(word);
    if (!number) {
        reply(ControlServer::failure(
            fmt::format("'{}' is not a result number (a whole number from 1)", word)));
        return;
    }
    // Zero has to be caught here, as the subtraction below would wrap it round to a huge index.
    // With 3 results, 1 to 3 pass and 3 picks results_[2]; before the first search the list is
    // empty and every number is refused.
    if (*number == 0 || *number > results_.size()) {
        reply(ControlServer::failure(fmt::format("No result {} in the last search ({})", word,
                                                 counted(results_.size(), "result", "results"))));
        return;
    }
    const auto& [id, row] = results_[*number - 1];
    // The engine is given the exchange's row id, not the number the user typed, along with the
    // row's file record.
    downloads::ResultSelection selection;
    selection.selected = true;
    selection.item_id = std::to_string(id);
    selection.record = row.file_data;
    downloads::DownloadEngine& engine = core_.download_engine();
    // The queue's length before and after the engine call tells whether an entry was added: 4 and
    // 4 means it was refused, 4 and 5 means the last entry is taken as the new one.
    const std::size_t queued = core_.download_store().download_queue().size();
    if (row.file_data.type == "folder")
        engine.download_selected_folder(selection);
    else
        engine.download_selected_file(selection);
    const auto queue = core_.download_store().download_queue();
    if (queue.size() == queued) {
        reply(ControlServer::failure(
            fmt::format("{} was not queued (the log says why)", row.display_name)));
        return;
    }
    // Refused as it was started, before any local path was chosen (a name from the peer that
    // is no safe local name): say why.
    if (downloads::text_member(queue.back(), "local_path").empty()) {
        reply(ControlServer::failure(downloads::text_member(queue.back(), "error")));
        return;
    }
    // Success means queued: the row shows the entry as it stands now, and its transfer may still
    // fail later.
    reply(ControlServer::success(download_row(queue.back())));
}

void ControlCommands::downloads(const Arguments&, const Reply& reply) {
    // An array from the start, so that an empty queue gives [] and not null.
    Json rows = Json::array();
    for (const Json& entry : core_.download_store().download_queue())
        rows.push_back(download_row(entry));
    reply(ControlServer::success(Json{{"downloads", rows}}));
}

std::optional<downloads::QueuedDownload> ControlCommands::queued_download(const std::string& id,
                                                                          const Reply& reply) {
    // The user's id is the entry's file_id, while the engine goes by the queue's own id; the
    // returned value carries both. The first match wins.
    for (const auto& queued : core_.download_store().queue_entries())
        if (downloads::text_member(queued.entry, "file_id") == id) return queued;
    // The reply is sent here, so a caller that gets nothing has to return without replying again.
    reply(ControlServer::failure(fmt::format("No download {}", id)));
    return std::nullopt;
}

void ControlCommands::pause(const Arguments& arguments, const Reply& reply) {
    const std::string id = joined(arguments);
    const auto queued = queued_download(id, reply);
    if (!queued) return;
    downloads::DownloadEngine& engine = core_.download_engine();
    // The engine decides whether there is something to pause; the stored status only serves the
    // message.
    if (!engine.is_running(queued->id)) {
        reply(ControlServer::failure(
            fmt::format("{} is {}; only a running or queued download can be paused", id,
                        downloads::text_member(queued->entry, "status"))));
        return;
    }
    engine.pause_download(queued->id);
    reply(ControlServer::success(Json{{"message", fmt::format("Paused {}", id)}}));
}

void ControlCommands::resume(const Arguments& arguments, const Reply& reply) {
    const std::string id = joined(arguments);
    const auto queued = queued_download(id, reply);
    if (!queued) return;
    const std::string status = downloads::text_member(queued->entry, "status");
    // A paused download goes on as the view's Resume does; a failed one as its Retry.
    if (status != "error" && status != "paused") {
        reply(ControlServer::failure(
            fmt::format("{} is {}; only a failed or paused download can be resumed", id, status)));
        return;
    }
    // The refusal is set after "it" in the reply, so its text has to read as the rest of that
    // sentence.
    std::string refusal;
    if (!core_.download_engine().run_download(
            queued->id, status == "paused" ? "Resuming..." : "Retrying...", &refusal)) {
        reply(ControlServer::failure(fmt::format("{} cannot be restarted: it {}", id, refusal)));
        return;
    }
    reply(ControlServer::success(Json{{"message", fmt::format("Resumed {}", id)}}));
}

void ControlCommands::say(const Arguments& arguments, const Reply& reply) {
    const std::string text = joined(arguments);
    // The call gives only a yes or no, so the cause is worked out afterwards: if the server is
    // still connected, the failure is put down to the text.
    if (!core_.chat_room()->send_message(text)) {
        reply(ControlServer::failure(core_.server_connected() ? "Nothing to send"
                                                              : "Not connected to server"));
        return;
    }
    reply(ControlServer::success(Json{{"sent", text}}));
}

}  // namespace zandrel
