#pragma once
// A text that the UI thread replaces and other threads read: each read is a copy taken under
// the lock, so a reader never sees half of a replacement.
#include <mutex>
#include <string>

namespace zandrel {

class LockedText {
  public:
    std::string get() const {
        std::lock_guard lock(mutex_);
        return text_;
    }
    void set(std::string text) {
        std::lock_guard lock(mutex_);
        text_ = std::move(text);
    }

  private:
    mutable std::mutex mutex_;
    std::string text_;
};

}  // namespace zandrel
