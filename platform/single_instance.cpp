/*
 * Keeps one launcher per user with a non-blocking exclusive flock on a file in the lock directory,
 * and passes a second launch's links to the running one before that launch exits.
 * ensureSingleInstance calls tryAcquireSingleInstanceLock; on heldElsewhere it calls
 * handOverLinks, which caps the links and forwards them. The held descriptor stays in heldLock for
 * the rest of the process.
 */
#include "platform/single_instance.h"

#include "platform/link_forwarding.h"
#include "platform/link_message.h"
#include "process/secret_bytes.h"

#include <algorithm>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string_view>
#include <system_error>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quillmar {
namespace {

// Set once the lock is taken, so a later call returns acquired without opening the file again.
std::optional<int> heldLock;

// mkdir -p where every directory created gets 0700; existing ones are left as they are.
void createPrivateDirectories(const std::string& path) {
    std::filesystem::path current;
    // An absolute path starts with the root, whose mkdir fails with EEXIST and is passed over.
    // Directories already there keep their mode.
    for (const auto& part : std::filesystem::path(path)) {
        current /= part;
        if (::mkdir(current.c_str(), 0700) != 0 && errno != EEXIST) {
            return;  // errors are ignored: the open below reports what matters
        }
    }
}

}  // namespace

bool lockDirectoryIsPrivate() {
    struct stat st {};
    if (::lstat(lockDirectoryPath().c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        return false;
    }
    // Only the write bits are checked here, so a directory that group or others can read still
    // counts.
    return st.st_uid == ::getuid() && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

bool isSelfCheckRun() {
    const char* value = std::getenv("QUILLMAR_SELFCHECK");
    return value != nullptr && std::string_view(value) == "1";
}

std::optional<int> lockFd() {
    return heldLock;
}

LockOutcome tryAcquireSingleInstanceLock() {
    if (isSelfCheckRun()) {
        return LockOutcome::skippedForSelfCheck;
    }
    if (heldLock) {
        return LockOutcome::acquired;
    }
    createPrivateDirectories(lockDirectoryPath());
    // No O_TRUNC: the file carries nothing, and a symbolic link in its place is refused.
    const int fd =
        ::open(lockFilePath().c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        return LockOutcome::unavailable;
    }
    // LOCK_NB makes a held lock fail at once instead of waiting. The descriptor is closed so that
    // nothing of this attempt stays open.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return LockOutcome::heldElsewhere;
    }
    heldLock = fd;
    return LockOutcome::acquired;
}

LinkHandover handOverLinks(const std::vector<std::string>& links) {
    // With 20 links, the first 16 are copied and sent; if the send succeeds, the result is
    // truncated rather than delivered.
    const bool truncated = links.size() > kMaxForwardedLinks;
    std::vector<std::string> sent(
        links.begin(),
        links.begin() + static_cast<std::ptrdiff_t>(std::min(links.size(), kMaxForwardedLinks)));
    const bool delivered = forwardLinks(sent);
    for (std::string& link : sent) {
        secureWipe(link);  // a copy of a one-time ticket
    }
    if (!delivered) {
        return LinkHandover::notDelivered;
    }
    return truncated ? LinkHandover::truncated : LinkHandover::delivered;
}

void ensureSingleInstance(const std::vector<std::string>& linksToForward,
                          const std::function<void(LinkHandover)>& reportHandover) {
    switch (tryAcquireSingleInstanceLock()) {
        case LockOutcome::acquired:
        case LockOutcome::skippedForSelfCheck:
            return;
        case LockOutcome::heldElsewhere:
            if (!linksToForward.empty()) {
                const LinkHandover handover = handOverLinks(linksToForward);
                // A full delivery is silent. With no links nothing is sent or reported, and the
                // process exits either way.
                if (handover != LinkHandover::delivered && reportHandover) {
                    reportHandover(handover);
                }
            }
            std::exit(0);
        case LockOutcome::unavailable:
            std::exit(0);
    }
}

}  // namespace quillmar
