/*
 * Joins the session's rows and the history's into one list in which a running download and its
 * older record do not both appear. Session rows not yet replaced by their history entry are
 * collected first, because they decide which history rows are hidden. The remaining history rows
 * get an id, and both lists are then merged by time.
 */
#include "downloads/download_rows.h"

#include <algorithm>

namespace zandrel::downloads {
namespace {

bool same_download(const DownloadRow& a, const DownloadRow& b) {
    return a.file == b.file && a.path == b.path;
}

// "YYYY-MM-DD HH:MM:SS", the form both kinds of row show when their time is known.
bool is_sortable_time(const std::string& t) {
    // The fixed width with the largest unit first lets the merge compare times as plain strings.
    // Only length and separators are tested, not the digits.
    return t.size() == 19 && t[4] == '-' && t[10] == ' ' && t[13] == ':';
}

}  // namespace

std::vector<ShownRow> shown_download_rows(const std::vector<SessionDownload>& session,
                                          const std::vector<Json>& history,
                                          const DownloadStore& store) {
    std::vector<ShownRow> live;
    for (const auto& s : session)
        if (!s.in_history) live.push_back({s.id, s.row});

    std::vector<ShownRow> recorded;
    for (const auto& entry : history) {
        DownloadRow row = history_row(entry);
        if (std::any_of(live.begin(), live.end(),
                        [&](const ShownRow& l) { return same_download(l.row, row); }))
            continue;
        // The session list is newest first, so if several downloads wrote to this name and path,
        // the newest one is found.
        auto writer = std::find_if(session.begin(), session.end(), [&](const SessionDownload& s) {
            return s.in_history && same_download(s.row, row);
        });
        const DownloadId id =
            writer != session.end() ? writer->id : store.queue_entry_holding(row.file, row.path);
        recorded.push_back({id, std::move(row)});
    }

    // Merge two newest-first lists; a history row without a readable time yields to the
    // session rows, which always have one.
    std::vector<ShownRow> rows;
    rows.reserve(live.size() + recorded.size());
    auto l = live.begin();
    auto r = recorded.begin();
    while (l != live.end() || r != recorded.end()) {
        // On equal times the history row goes first. A history row without a sortable time also
        // holds back those behind it until the session rows run out, since only the head of each
        // list is compared.
        const bool take_recorded =
            l == live.end() ||
            (r != recorded.end() && is_sortable_time(r->row.time) && r->row.time >= l->row.time);
        rows.push_back(std::move(take_recorded ? *r++ : *l++));
    }
    return rows;
}

QByteArrayList row_bytes(const DownloadRow& row) {
    return {QByteArray::fromStdString(row.file), QByteArray::fromStdString(row.status),
            QByteArray::fromStdString(row.peer), QByteArray::fromStdString(row.time),
            QByteArray::fromStdString(row.path)};
}

}  // namespace zandrel::downloads
