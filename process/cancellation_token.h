#pragma once

// A cancellation flag that a blocking run can also wait on: cancel() wakes every poll loop that
// watches waitDescriptors(). A token may hang below a parent (the command pool's root token), and
// counts as cancelled when it or any ancestor is. cancel() is async-signal-safe, so a termination
// signal can stop running children without waiting for the event loop. No Qt.

#include <atomic>
#include <memory>
#include <vector>

namespace quillmar {

class CancellationToken {
  public:
    explicit CancellationToken(std::shared_ptr<const CancellationToken> parent = nullptr);
    CancellationToken(const CancellationToken&) = delete;
    CancellationToken& operator=(const CancellationToken&) = delete;
    ~CancellationToken();

    void cancel() const;
    bool isCancelled() const;

    // Descriptors that become readable once this token or an ancestor is cancelled.
    std::vector<int> waitDescriptors() const;

  private:
    std::shared_ptr<const CancellationToken> parent_;
    mutable std::atomic<bool> cancelled_{false};
    int eventFd_ = -1;
};

}  // namespace quillmar
