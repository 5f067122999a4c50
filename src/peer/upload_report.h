#pragma once
// One upload's report to the observer, from its start to its end: made when the header is
// about to go out, told of every piece by the pacer, and ended as completed or stopped. An
// upload that is never ended (an exception passed by) reports itself stopped when destroyed.
#include <atomic>
#include <cstdint>
#include <string>

#include "peer/upload_observer.h"

namespace zandrel::peer {

class UploadReport {
  public:
    // Reports nothing when observer is null.
    UploadReport(UploadObserver* observer, std::atomic<UploadId>& next_id, UploadStart start);
    ~UploadReport();
    UploadReport(const UploadReport&) = delete;
    UploadReport& operator=(const UploadReport&) = delete;

    void sent(std::uint64_t bytes_so_far);
    void completed();
    void stopped(const std::string& reason);

  private:
    UploadObserver* observer_;
    UploadId id_ = 0;
    std::uint64_t sent_ = 0;
    bool ended_ = false;
};

}  // namespace zandrel::peer
