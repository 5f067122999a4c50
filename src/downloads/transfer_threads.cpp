/*
 * Runs each body on its own thread and raises a shared flag once it returns, which lets start()
 * join finished threads without a long wait.
 */
#include "downloads/transfer_threads.h"

namespace zandrel::downloads {

void TransferThreads::start(std::function<void()> body) {
    auto done = std::make_shared<std::atomic<bool>>(false);
    std::lock_guard lock(mutex_);
    std::erase_if(threads_, [](Running& r) {
        if (!*r.done) return false;
        // Joined before it is erased: destroying a joinable std::thread ends the program.
        r.thread.join();
        return true;
    });
    threads_.push_back({std::thread([body = std::move(body), done] {
                            body();
                            *done = true;
                        }),
                        done});
}

void TransferThreads::join_all() {
    std::vector<Running> threads;
    {
        std::lock_guard lock(mutex_);
        // Swapped out so the joins run without the lock.
        threads.swap(threads_);
    }
    for (auto& r : threads) r.thread.join();
}

}  // namespace zandrel::downloads
