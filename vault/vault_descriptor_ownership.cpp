/*
 * Keeps the set of descriptor numbers a caller adopted and closes them only through one stored
 * close operation, by default close(2) with its result dropped.
 */
#include "vault/vault_descriptor_ownership.h"

#include <utility>

#include <unistd.h>

namespace quillmar {

namespace {

void closeIgnoringResult(int fd) {
    static_cast<void>(::close(fd));
}

}  // namespace

VaultDescriptorOwnership::VaultDescriptorOwnership()
    : VaultDescriptorOwnership(closeIgnoringResult) {}

// An empty operation would throw on the first close, in the middle of a cleanup path.
VaultDescriptorOwnership::VaultDescriptorOwnership(CloseDescriptor closeDescriptor)
    : closeDescriptor_(closeDescriptor ? std::move(closeDescriptor)
                                       : CloseDescriptor(closeIgnoringResult)) {}

bool VaultDescriptorOwnership::adopt(int fd) {
    if (fd < 0) {
        return false;
    }
    return owned_.insert(fd).second;
}

bool VaultDescriptorOwnership::close(int fd) {
    if (owned_.erase(fd) == 0) {
        return false;
    }
    closeDescriptor_(fd);
    return true;
}

void VaultDescriptorOwnership::closeAll() {
    // Every owned number is closed at most once: each is removed from the set before it is closed,
    // so a later closeAll or close finds nothing.
    const std::set<int> taken = std::exchange(owned_, {});
    for (const int fd : taken) {
        closeDescriptor_(fd);
    }
}

}  // namespace quillmar
