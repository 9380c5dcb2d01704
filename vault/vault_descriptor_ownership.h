#pragma once

// Which file descriptors one reveal exchange owns (its pipe ends, its null device), so that
// every exit path closes exactly those and never a descriptor someone else owns. Descriptors are
// closed only through this record; releasing the record closes nothing, its owner calls
// closeAll() on every path. Used by one thread.

#include <cstddef>
#include <functional>
#include <set>

namespace quillmar {

class VaultDescriptorOwnership {
  public:
    using CloseDescriptor = std::function<void(int)>;

    // The default close is POSIX close(2), its result ignored: there is nothing useful to do
    // about a failed close of a pipe end, and retrying after EINTR may close a reused number.
    VaultDescriptorOwnership();
    explicit VaultDescriptorOwnership(CloseDescriptor closeDescriptor);
    VaultDescriptorOwnership(const VaultDescriptorOwnership&) = delete;
    VaultDescriptorOwnership& operator=(const VaultDescriptorOwnership&) = delete;

    // Records `fd`. False for a negative fd (nothing recorded) and for one already owned.
    bool adopt(int fd);
    // Closes `fd` only when it is owned, and forgets it. False, closing nothing, otherwise.
    bool close(int fd);
    // Closes every owned descriptor once; the record is empty before the first close runs.
    void closeAll();

    std::size_t count() const { return owned_.size(); }
    const std::set<int>& owned() const { return owned_; }

  private:
    std::set<int> owned_;
    CloseDescriptor closeDescriptor_;
};

}  // namespace quillmar
