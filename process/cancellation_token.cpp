/*
 * Each token pairs an atomic flag with its own eventfd. isCancelled and waitDescriptors walk the
 * parent chain, so a token reports and waits on its ancestors as well. If eventfd fails, the token
 * still works as a flag but adds no descriptor.
 */
#include "process/cancellation_token.h"

#include <cstdint>

#include <sys/eventfd.h>
#include <unistd.h>

namespace quillmar {

CancellationToken::CancellationToken(std::shared_ptr<const CancellationToken> parent)
    : parent_(std::move(parent)), eventFd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

CancellationToken::~CancellationToken() {
    if (eventFd_ >= 0) {
        ::close(eventFd_);
    }
}

void CancellationToken::cancel() const {
    // exchange lets only the first cancel() write, so the counter is written at most once per
    // token.
    if (cancelled_.exchange(true)) {
        return;
    }
    if (eventFd_ >= 0) {
        // Stays readable: the counter is never read back, so every later poll wakes too.
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = ::write(eventFd_, &one, sizeof one);
    }
}

bool CancellationToken::isCancelled() const {
    for (const CancellationToken* token = this; token != nullptr; token = token->parent_.get()) {
        if (token->cancelled_.load()) {
            return true;
        }
    }
    return false;
}

std::vector<int> CancellationToken::waitDescriptors() const {
    std::vector<int> fds;
    for (const CancellationToken* token = this; token != nullptr; token = token->parent_.get()) {
        if (token->eventFd_ >= 0) {
            fds.push_back(token->eventFd_);
        }
    }
    return fds;
}

}  // namespace quillmar
