#pragma once
// What the Downloads view lists: the rows of this session's downloads and of the history,
// each row tied to the download it shows, newest first. Decided here as data; the view only
// renders it.
#include <QByteArrayList>
#include <vector>

#include "downloads/download_id.h"
#include "downloads/download_records.h"
#include "downloads/download_store.h"

namespace zandrel::downloads {

// A download started, resumed or retried since the client started, with its latest texts.
struct SessionDownload {
    DownloadId id;
    DownloadRow row;
    // Its history entry, written when the transfer ended, now stands for it.
    bool in_history = false;
};

struct ShownRow {
    DownloadId id;  // none for a history row whose queue entry is gone
    DownloadRow row;
};

// session: newest first; history: as the store keeps it (newest first).
// A session download shows its own row until its history entry stands for it; while it
// shows, the history's entry for the same name and path (an earlier run's) is hidden, since
// the running transfer replaces that file. A history row is tied to the session download
// that wrote it, else to the newest queue entry for its name and path. Rows are merged by
// their Time, newest first.
std::vector<ShownRow> shown_download_rows(const std::vector<SessionDownload>& session,
                                          const std::vector<Json>& history,
                                          const DownloadStore& store);

// A row's five values as their bytes: names and paths need not be UTF-8, and the commands on
// a row must reach the file that the record names.
QByteArrayList row_bytes(const DownloadRow& row);

}  // namespace zandrel::downloads
