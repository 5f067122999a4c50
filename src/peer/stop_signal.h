#pragma once
// A stop request that sleeping workers wake up for, so a server can be stopped and joined
// while transfers are paced by the upload limit.
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace zandrel::peer {

class StopSignal {
  public:
    void request_stop() {
        {
            std::lock_guard lock(mutex_);
            stopped_ = true;
        }
        wake_.notify_all();
    }
    void reset() {
        std::lock_guard lock(mutex_);
        stopped_ = false;
    }
    bool stop_requested() const {
        std::lock_guard lock(mutex_);
        return stopped_;
    }
    // Sleeps for `duration` unless a stop comes first; returns whether a stop came.
    template <typename Rep, typename Period>
    bool sleep_for(std::chrono::duration<Rep, Period> duration) {
        std::unique_lock lock(mutex_);
        return wake_.wait_for(lock, duration, [this] { return stopped_; });
    }

  private:
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    bool stopped_ = false;
};

}  // namespace zandrel::peer
