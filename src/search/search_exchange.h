#pragma once
// The network search: one request on a connection of its own to the central server, the
// length-prefixed reply, the rows built and sorted on a worker thread, and their insertion in
// batches on the UI thread. The results view renders what this decides.
#include <QObject>
#include <QString>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "desktop/desktop.h"
#include "net/stream.h"
#include "search/search_record_store.h"
#include "search/search_rows.h"
#include "search/server_session.h"
#include "settings/client_state.h"
#include "wire/message.h"

namespace zandrel::search {

inline constexpr std::size_t batch_size = 50;
inline constexpr int batch_interval_ms = 20;
inline constexpr double default_search_timeout_s = 30.0;
// From the request to the last byte of the reply, however steadily it trickles.
inline constexpr double default_search_deadline_s = 60.0;

class SearchExchange : public QObject {
    Q_OBJECT
  public:
    // The view's add_search_result_item: appends one row under the identifier of its record.
    using RowSink = std::function<void(RowId row_id, const SearchRow& row)>;

    SearchExchange(ClientState& state, Desktop& desktop, ServerSession server,
                   QObject* parent = nullptr);
    ~SearchExchange() override;

    // Time limit for connecting, writing and every read (30 seconds; tests shorten it).
    void set_timeout(double seconds) { timeout_s_ = seconds; }
    // The overall limit of one exchange (60 seconds; tests shorten it).
    void set_deadline(double seconds) { deadline_s_ = seconds; }
    void set_row_sink(RowSink sink) { row_sink_ = std::move(sink); }

    // UI thread. Starts the exchange for the typed text on a worker; the status, the popup's
    // end and the rows (in batches) follow on the UI thread.
    void search_files(const std::string& search_text);
    // UI thread: empties the record map (the view deletes the rows and the filter text).
    void clear_search_results() { file_data_store_.clear(); }

    const SearchRecordStore& file_data_store() const { return file_data_store_; }

  Q_SIGNALS:
    void status_changed(const QString& text);
    // Every row of the results tree is to be deleted (a new search began).
    void rows_removed();
    void search_popup_requested();
    void search_popup_dismissed();
    // After each batch, and once the last one is in.
    void batch_inserted(std::size_t shown, std::size_t total);
    void insertion_finished(std::size_t total);
    // The search is over: its last status text (results found, none, or the failure).
    void search_ended(const QString& status);

  private:
    // What the worker needs, taken on the UI thread when the search starts.
    struct Request {
        std::string message;
        std::string query;
        std::uint64_t generation = 0;
        std::chrono::steady_clock::time_point deadline;
    };
    struct Worker {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    // Worker thread: the exchange, then the reply's rows.
    void run_exchange(const Request& request);
    // The reply's body; nothing after a failure, which is reported.
    std::optional<std::string> fetch_reply(const Request& request);
    // Worker thread.
    void handle_reply_body(const std::string& body, const std::string& query,
                           std::uint64_t generation);
    void process_search_results(const wire::Json& search_results, const std::string& query,
                                std::uint64_t generation);
    void _batch_insert_search_results(std::vector<SearchRow> all_items, const std::string& query,
                                      std::size_t expected_total, bool filtered,
                                      std::uint64_t generation);
    // UI thread.
    void insert_next_batch();
    void add_search_result_item(const SearchRow& row);
    void stop_previous_search();

    void set_status(const std::string& text);
    void end_search(const std::string& status);
    // From any thread: logs the text and ends the search with it unless a newer one has begun.
    void fail_for(std::uint64_t generation, const std::string& text);
    void join_workers();
    // Runs fn on the UI thread unless a newer search has begun by then.
    template <typename Fn>
    void post_for(std::uint64_t generation, Fn fn);

    ClientState& state_;
    Desktop& desktop_;
    ServerSession server_;
    RowSink row_sink_;
    double timeout_s_ = default_search_timeout_s;
    double deadline_s_ = default_search_deadline_s;
    SearchRecordStore file_data_store_;

    // Raised by every new search; work of an older one is dropped when it reaches the UI.
    std::atomic<std::uint64_t> generation_{0};
    Worker worker_;
    // Workers of earlier searches, told to stop; joined once they have.
    std::vector<Worker> retired_;
    // The connection a worker is reading, so a newer search can end it.
    std::mutex socket_mutex_;
    net::Stream* active_socket_ = nullptr;

    struct Insertion {
        std::vector<SearchRow> rows;
        std::string query;
        bool filtered = false;
        std::size_t next = 0;
    };
    std::unique_ptr<Insertion> insertion_;
    QTimer batch_timer_;
};

}  // namespace zandrel::search
