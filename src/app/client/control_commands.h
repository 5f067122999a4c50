#pragma once
// What `zandrel ctl` can ask of a running client: its status, a search and the download of
// one of its results, the download queue, pausing and resuming a download, and a line in the
// public room. Each command calls the operation the window's command calls; the result is
// plain data that `zandrel ctl` prints as a table or as JSON.
#include <QObject>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "app/client/client_core.h"
#include "app/client/control_server.h"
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
    // Starts a failed entry's transfer again, as the Downloads view's Retry does.
    void resume(const Arguments& arguments, const Reply& reply);
    void say(const Arguments& arguments, const Reply& reply);
    void answer_search(const QString& status);

    ClientCore& core_;
    // The rows of the latest search, numbered from 1 in the order they arrived.
    std::vector<std::pair<search::RowId, search::SearchRow>> results_;
    std::string query_;
    Reply pending_search_;
};

}  // namespace zandrel
