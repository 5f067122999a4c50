/*
 * Takes a search from the typed text to the inserted rows. search_files checks the input on the UI
 * thread, stops the search before it and starts a worker, which sends the request, reads the
 * reply, then parses, builds and sorts the rows. Results return to the UI thread through post_for,
 * where a timer feeds them to the row sink in batches. A generation number ties work to its
 * search, so what older workers still post falls away. The socket mutex guards the pointer through
 * which the UI thread cuts off a worker's read.
 */
#include "search/search_exchange.h"

#include <fmt/format.h>

#include <utility>

#include "base/app_log.h"
#include "base/cut_text.h"
#include "base/operation_guard.h"
#include "desktop/ui_dispatch.h"
#include "server/server_stream.h"
#include "wire/search_framing.h"

namespace zandrel::search {

namespace {

std::string trimmed(const std::string& text) {
    return QString::fromStdString(text).trimmed().toStdString();
}

std::string message_of(const wire::Json& response) {
    const auto it = response.find("message");
    if (it == response.end()) return "Unknown error";
    return cut_text(it->is_string() ? it->get<std::string>() : wire::dumps(*it));
}

}  // namespace

SearchExchange::SearchExchange(ClientState& state, Desktop& desktop, ServerSession server,
                               QObject* parent)
    : QObject(parent), state_(state), desktop_(desktop), server_(std::move(server)) {
    // Single shot, because insert_next_batch starts the timer again after a batch that leaves rows
    // over.
    batch_timer_.setSingleShot(true);
    batch_timer_.setTimerType(Qt::PreciseTimer);
    connect(&batch_timer_, &QTimer::timeout, this, &SearchExchange::insert_next_batch);
}

// The workers use this object's members, so they must have ended before the members are destroyed.
SearchExchange::~SearchExchange() { join_workers(); }

// The generation is compared when fn runs, not when it is posted: if search 4 posts and search 5
// starts before the UI thread gets there, fn is dropped. New searches raise the number on the UI
// thread too, so none can slip in between the test and fn. fn must own what it captures, because
// it runs later.
template <typename Fn>
void SearchExchange::post_for(std::uint64_t generation, Fn fn) {
    ui_dispatch(this,
                guarded("showing search results", [this, generation, fn = std::move(fn)]() mutable {
                    if (generation == generation_.load()) fn();
                }));
}

void SearchExchange::set_status(const std::string& text) {
    Q_EMIT status_changed(QString::fromStdString(text));
}

void SearchExchange::fail_for(std::uint64_t generation, const std::string& text) {
    log::error(text);
    post_for(generation, [this, text] { end_search(text); });
}

void SearchExchange::end_search(const std::string& status) {
    set_status(status);
    Q_EMIT search_ended(QString::fromStdString(status));
}

void SearchExchange::stop_previous_search() {
    // The rows of an earlier answer must never mix with this one: its batches stop here and
    // whatever its worker still hands over is dropped by the generation check. Its connection
    // is shut down so that it ends soon; it is joined once it has.
    ++generation_;
    batch_timer_.stop();
    insertion_.reset();
    {
        // The generation goes up before the lock is taken, and fetch_reply tests it under this
        // lock before publishing its socket. So a worker either sees the new number and gives up,
        // or its socket is already here to be shut down.
        std::lock_guard lock(socket_mutex_);
        if (active_socket_) active_socket_->shutdown_both();
    }
    // Moved aside rather than joined, so the UI thread need not wait; assigning a new thread over
    // a joinable one would end the program.
    if (worker_.thread.joinable()) retired_.push_back(std::move(worker_));
    // Setting done is the last thing a worker does, so these joins return almost at once.
    std::erase_if(retired_, [](Worker& w) {
        if (!*w.done) return false;
        w.thread.join();
        return true;
    });
}

// Waits for the current worker and the retired ones. A worker that is still connecting has no
// published socket to shut down, so the wait can last until that attempt ends.
void SearchExchange::join_workers() {
    ++generation_;
    {
        std::lock_guard lock(socket_mutex_);
        if (active_socket_) active_socket_->shutdown_both();
    }
    if (worker_.thread.joinable()) worker_.thread.join();
    for (auto& w : retired_) w.thread.join();
}

// Both refusals come before anything is stopped, so an empty text or a lost connection leaves a
// running search and its rows alone.
void SearchExchange::search_files(const std::string& search_text) {
    const std::string query = trimmed(search_text);
    if (query.empty()) {
        desktop_.show_warning("Search", "Please enter a search term");
        return;
    }
    if (!server_.is_connected || !server_.is_connected()) {
        desktop_.show_warning("Search", "Not connected to server");
        return;
    }
    stop_previous_search();
    Q_EMIT rows_removed();
    set_status(fmt::format("Searching for '{}'...", query));
    log::info("Client: Searching for: '{}'", query);
    Q_EMIT search_popup_requested();
    // The exchange runs on a worker, as the rows do: a server that answers slowly, or a byte
    // at a time, cannot hold the window. It ends at the overall deadline at the latest.
    const std::string token = server_.session_token ? server_.session_token() : std::string();
    // Built after stop_previous_search, so that it carries the new generation. The deadline starts
    // here and therefore also counts the time spent connecting.
    Request request{wire::dumps(wire::make_search(query, state_.peer_id, token)), query,
                    generation_.load(),
                    std::chrono::steady_clock::now() +
                        std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                            std::chrono::duration<double>(deadline_s_))};
    // Shared by the thread and its Worker, so the flag stays in place when the Worker moves to
    // retired_.
    auto done = std::make_shared<std::atomic<bool>>(false);
    worker_ = {std::thread([this, request = std::move(request), done] {
                   run_exchange(request);
                   *done = true;
               }),
               done};
}

// An exception that left the thread function would end the program, so one from the fetch becomes
// a status here. The popup is dismissed whether or not a body came.
void SearchExchange::run_exchange(const Request& request) {
    std::optional<std::string> body;
    try {
        body = fetch_reply(request);
    } catch (const std::exception& e) {
        fail_for(request.generation, fmt::format("Search error: {}", e.what()));
    }
    post_for(request.generation, [this] { Q_EMIT search_popup_dismissed(); });
    // Decoding a large answer takes tens of milliseconds: it runs here too, and then builds
    // the rows, so the window keeps being served.
    if (body) handle_reply_body(*body, request.query, request.generation);
}

std::optional<std::string> SearchExchange::fetch_reply(const Request& request) {
    const auto fail = [&](const std::string& text) { fail_for(request.generation, text); };
    std::unique_ptr<net::Stream> socket;
    try {
        socket = server::open_server_stream(state_, timeout_s_);
        socket->send_all(request.message);
    } catch (const server::UntrustedServer& e) {
        // Logged with both fingerprints where it was refused.
        post_for(request.generation, [this, text = std::string(e.what())] { end_search(text); });
        return std::nullopt;
    } catch (const net::NetError& e) {
        if (e.kind() == net::ErrorKind::timeout)
            fail("Search timeout - server may be busy");
        else if (e.kind() == net::ErrorKind::refused)
            fail("Cannot connect to server");
        else
            fail(fmt::format("Search error: {}", e.what()));
        return std::nullopt;
    }
    log::info("Client: Search request sent to server");

    {
        std::lock_guard lock(socket_mutex_);
        // A newer search began while this one connected: it ends here.
        if (request.generation != generation_.load()) return std::nullopt;
        active_socket_ = socket.get();
    }
    auto read = wire::read_search_reply(*socket, timeout_s_, request.deadline);
    {
        // Withdrawn before the socket is closed and destroyed, so that the UI thread does not shut
        // down a dead stream. The comparison matters when a newer worker has published its own
        // socket meanwhile: that one must stay.
        std::lock_guard lock(socket_mutex_);
        if (active_socket_ == socket.get()) active_socket_ = nullptr;
    }
    socket->close();
    // A read cut off by a newer search can end in a failure here too; its message is logged, but
    // the generation check keeps it from the status.
    switch (read.outcome) {
        case wire::SearchReplyOutcome::short_length:
            fail("Invalid search response");
            return std::nullopt;
        case wire::SearchReplyOutcome::length_failed:
            fail(fmt::format("Error reading response length: {}", read.error));
            return std::nullopt;
        case wire::SearchReplyOutcome::body_failed:
            fail(fmt::format("Error receiving search response: {}", read.error));
            return std::nullopt;
        case wire::SearchReplyOutcome::incomplete:
            fail("Incomplete search response");
            return std::nullopt;
        case wire::SearchReplyOutcome::complete:
            break;
    }
    // A member of a local is not moved on return by itself; without std::move the body would be
    // copied.
    return std::move(read.body);
}

void SearchExchange::handle_reply_body(const std::string& body, const std::string& query,
                                       std::uint64_t generation) {
    const auto fail_later = [&](const std::string& text) { fail_for(generation, text); };
    wire::Json response;
    try {
        // Strict UTF-8: the search reply has no Latin-1 fallback.
        if (!is_valid_utf8(body)) throw std::runtime_error("the body is not valid UTF-8");
        response = wire::parse(body);
    } catch (const wire::Json::parse_error& e) {
        fail_later(fmt::format("Invalid JSON response: {}", wire::parse_error_text(e)));
        return;
    } catch (const std::exception& e) {
        fail_later(fmt::format("Invalid JSON response: {}", e.what()));
        return;
    }
    log::info("Client: Received response: {} bytes", body.size());
    if (!response.is_object()) {
        fail_later("Search error: the response is not a JSON object");
        return;
    }

    const auto status = response.find("status");
    // A status of another JSON type compares unequal and so counts as a failure.
    if (status == response.end() || *status != "success") {
        fail_later(fmt::format("Search failed: {}", message_of(response)));
        return;
    }
    wire::Json results = wire::Json::object();
    if (const auto it = response.find("results"); it != response.end()) results = std::move(*it);
    log::info("Client: Search successful, processing results from {} peers", results.size());
    if (wire::is_empty_or_false(results)) {
        post_for(generation,
                 [this, query] { end_search(fmt::format("No results found for '{}'", query)); });
        return;
    }
    process_search_results(results, query, generation);
}

void SearchExchange::process_search_results(const wire::Json& search_results,
                                            const std::string& query, std::uint64_t generation) {
    try {
        const std::size_t expected_total = count_expected_results(search_results);
        post_for(generation, [this, expected_total] {
            set_status(fmt::format("Processing {} results...", expected_total));
        });
        // The callback tells the build that a newer search has begun. What comes back may then be
        // partial, which is why the generation is tested again before the rows are used.
        auto build = build_search_rows(search_results, query,
                                       [&] { return generation != generation_.load(); });
        if (generation != generation_.load()) return;
        for (const auto& line : build.item_errors) log::error(line);
        log::info("Search results: {} total items ({} files, {} folders) from {} peers",
                  build.rows.size(), build.file_count, build.folder_count, build.peer_count);
        // Sorted before the batches are cut, because the rows reach the sink in this order.
        sort_search_rows(build.rows);
        _batch_insert_search_results(std::move(build.rows), query, expected_total, false,
                                     generation);
    } catch (const std::exception& e) {
        log::error("Error processing search results: {}", e.what());
        post_for(generation, [this, text = std::string(e.what())] {
            end_search(fmt::format("Error processing results: {}", text));
        });
    }
}

void SearchExchange::_batch_insert_search_results(std::vector<SearchRow> all_items,
                                                  const std::string& query,
                                                  std::size_t /*expected_total*/, bool filtered,
                                                  std::uint64_t generation) {
    if (all_items.empty()) {
        post_for(generation,
                 [this, query] { end_search(fmt::format("No results found for '{}'", query)); });
        return;
    }
    // Held by shared_ptr so that a copy of the posted function does not copy the rows; the UI
    // thread then moves them into insertion_.
    auto insertion = std::make_shared<Insertion>();
    insertion->rows = std::move(all_items);
    insertion->query = query;
    insertion->filtered = filtered;
    post_for(generation, [this, insertion] {
        insertion_ = std::make_unique<Insertion>(std::move(*insertion));
        insert_next_batch();
    });
}

// Inserts up to batch_size rows and sets the timer for the rest. 120 rows go in as 0-49, 50-99 and
// 100-119, with the status showing 50, 100 and 120; exactly 100 rows end with the second batch,
// with no empty third.
void SearchExchange::insert_next_batch() {
    if (!insertion_) return;
    Insertion& ins = *insertion_;
    const std::size_t start = ins.next;
    const std::size_t total = ins.rows.size();
    std::string final_status;
    try {
        const std::size_t end = std::min(start + batch_size, total);
        for (std::size_t i = start; i < end; ++i) add_search_result_item(ins.rows[i]);
        ins.next = end;
        set_status(fmt::format("Displaying {}/{} results for '{}'", end, total, ins.query));
        Q_EMIT batch_inserted(end, total);
        if (end < total) {
            batch_timer_.start(batch_interval_ms);
            return;
        }
        final_status = fmt::format("Found {} results for '{}'", total, ins.query);
        set_status(final_status);
        log::info("Client: Processed {} search results (filtered: {})", total,
                  ins.filtered ? "True" : "False");
    } catch (const std::exception& e) {
        // Rows inserted before the exception stay, and the two closing signals are sent in this
        // case too.
        log::error("Error inserting batch starting at {}: {}", start, e.what());
        final_status = fmt::format("Error displaying results: {}", e.what());
        set_status(final_status);
    }
    // ins dangles from here on, so the signals use local copies. Resetting first also means that a
    // slot which starts a new search finds no old insertion.
    insertion_.reset();
    Q_EMIT insertion_finished(total);
    Q_EMIT search_ended(QString::fromStdString(final_status));
}

// The record is stored first, so that its identifier already stands for something when the sink
// receives the row.
void SearchExchange::add_search_result_item(const SearchRow& row) {
    const RowId id = file_data_store_.add(row.file_data);
    if (row_sink_) row_sink_(id, row);
}

}  // namespace zandrel::search
