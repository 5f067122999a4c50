#pragma once
// The threads transfers run on. Finished ones are joined when the next starts, so a long
// session does not pile them up.
//
// Lock: mutex_ guards threads_; nothing else is locked or called while it is held, except
// the start of a thread.
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace zandrel::downloads {

class TransferThreads {
  public:
    TransferThreads() = default;
    ~TransferThreads() { join_all(); }
    TransferThreads(const TransferThreads&) = delete;
    TransferThreads& operator=(const TransferThreads&) = delete;

    void start(std::function<void()> body);
    // Joins every thread started so far.
    void join_all();

  private:
    struct Running {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    std::mutex mutex_;
    std::vector<Running> threads_;
};

}  // namespace zandrel::downloads
