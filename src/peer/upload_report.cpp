/*
 * Passes one upload's start, progress and single end to an optional observer, with ended_ making
 * whichever end comes first the only one reported.
 */
#include "peer/upload_report.h"

namespace zandrel::peer {

UploadReport::UploadReport(UploadObserver* observer, std::atomic<UploadId>& next_id,
                           UploadStart start)
    : observer_(observer) {
    if (!observer_) return;
    // fetch_add returns the old value, so a counter at 0 gives id 1; being atomic, it gives
    // concurrent uploads different ids.
    id_ = start.id = next_id.fetch_add(1) + 1;
    observer_->upload_started(start);
}

UploadReport::~UploadReport() {
    if (!ended_) stopped("the connection closed");
}

void UploadReport::sent(std::uint64_t bytes_so_far) {
    sent_ = bytes_so_far;
    if (observer_) observer_->upload_progress(id_, sent_);
}

void UploadReport::completed() {
    if (ended_) return;
    ended_ = true;
    if (observer_) observer_->upload_finished(id_, sent_, {});
}

void UploadReport::stopped(const std::string& reason) {
    if (ended_) return;
    ended_ = true;
    // An empty failure would tell the observer that the upload completed, so an empty reason is
    // replaced.
    if (observer_) observer_->upload_finished(id_, sent_, reason.empty() ? "unknown" : reason);
}

}  // namespace zandrel::peer
