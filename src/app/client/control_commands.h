#pragma once
// What `zandrel ctl` can ask of a running client: its status, a search and the download of
// one of its results, the download queue, pausing and resuming a download, and a line in the
// public room. Each command calls the operation the window's command calls; the result is
// plain data that `zandrel ctl` prints as a table or as JSON.
#include <QObject>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/client/client_core.h"
#include "app/client/control_server.h"
#include "downloads/download_store.h"
#include "search/search_record_store.h"
#include "search/search_rows.h"

namespace zandrel {

class ControlCommands : public QObject {
    Q_OBJECT
  public:
    explicit ControlCommands(ClientCore& core);

    std::map<std::string, ControlServer::Handler> handlers();

  private:
    using Arguments = std::vector<std::string>;
    using Reply = ControlServer::Reply;

    void status(const Arguments& arguments, const Reply& reply);
    void search(const Arguments& arguments, const Reply& reply);
    void get(const Arguments& arguments, const Reply& reply);
    void downloads(const Arguments& arguments, const Reply& reply);
    // Pauses a running or queued download, as the Downloads view's Pause does.
    void pause(const Arguments& arguments, const Reply& reply);
    // Starts a paused entry's transfer again, as the view's Resume does, or a failed one's, as
    // its Retry does.
    void resume(const Arguments& arguments, const Reply& reply);
    // The queue entry whose `file_id` is id; otherwise replies that there is none.
    std::optional<downloads::QueuedDownload> queued_download(const std::string& id,
                                                             const Reply& reply);
    void say(const Arguments& arguments, const Reply& reply);
    void answer_search(const QString& status);

    ClientCore& core_;
    // The rows of the latest search, numbered from 1 in the order they arrived.
    std::vector<std::pair<search::RowId, search::SearchRow>> results_;
    std::string query_;
    Reply pending_search_;
};

}  // namespace zandrel
