#pragma once
// The uploads the peer file server is sending or recently sent, newest first, as the Uploads
// tab shows them. The server's connection threads report into it under a short lock; the view
// hears of changes through `changed`, on the UI thread, at most once per turn of the event
// loop however many pieces went out meanwhile.
#include <QObject>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/transfer_rate.h"
#include "peer/upload_observer.h"

namespace zandrel::peer {

enum class UploadState { sending, completed, stopped };

struct UploadRow {
    UploadId id = 0;
    std::string peer_host;  // the address without its port
    std::string name;       // the file's or folder's base name
    std::uint64_t total_bytes = 0;
    std::uint64_t sent_bytes = 0;
    UploadState state = UploadState::sending;
    std::string reason;  // why a stopped upload stopped
    std::optional<double> bytes_per_second;
};

// "Sending", "Completed" or "Stopped: {reason}".
std::string upload_status_text(const UploadRow& row);

class UploadList : public QObject, public UploadObserver {
    Q_OBJECT
  public:
    static constexpr std::size_t max_rows = 200;
    using Now = std::function<RateClock::time_point()>;

    explicit UploadList(Now now = {}, QObject* parent = nullptr);

    void upload_started(const UploadStart& start) override;
    void upload_progress(UploadId id, std::uint64_t bytes_sent) override;
    void upload_finished(UploadId id, std::uint64_t bytes_sent,
                         const std::string& failure) override;

    // Newest first, with each sending row's speed as of the last sample.
    std::vector<UploadRow> rows() const;
    // How many uploads are sending now. Any thread.
    std::size_t sending_count() const;
    // Takes a speed sample of every sending row; the view's timer calls it, so a stalled
    // upload's speed falls. UI thread.
    void sample_speeds();
    // Drops every row that is no longer sending. UI thread.
    void clear_finished();

  Q_SIGNALS:
    void changed();

  private:
    struct Entry {
        UploadRow row;
        TransferRate rate;
    };
    void notify_locked();
    void deliver();
    Entry* find_locked(UploadId id);

    Now now_;
    mutable std::mutex mutex_;
    std::vector<Entry> entries_;  // oldest first
    bool notify_pending_ = false;
};

}  // namespace zandrel::peer
