#pragma once

// One launcher per user: an exclusive flock on launcher.lock, held for the life of the process.

#include "process/user_paths.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quillmar {

// True when the lock directory belongs to this user and no one else can write to it (it is created
// 0700, but one made earlier by someone else may not be).
bool lockDirectoryIsPrivate();

// True when QUILLMAR_SELFCHECK is exactly "1".
bool isSelfCheckRun();

// The descriptor of the held lock, once taken; never closed (the system releases it at exit).
std::optional<int> lockFd();

enum class LockOutcome { acquired, skippedForSelfCheck, heldElsewhere, unavailable };

// Takes the lock without exiting; the building block of ensureSingleInstance, kept apart so the
// outcome can be tested in-process.
LockOutcome tryAcquireSingleInstanceLock();

// What became of the links a second launch was opened with.
enum class LinkHandover {
    delivered,     // all of them reached the running launcher
    truncated,     // the first kMaxForwardedLinks did; the others were dropped
    notDelivered,  // none did: nothing listens, or it did not answer in time
};

// Hands a second launch's links to the running launcher: at most kMaxForwardedLinks of them.
LinkHandover handOverLinks(const std::vector<std::string>& links);

// Returns only when this process may run; otherwise exits with status 0 after handing
// `linksToForward` to the running instance. When links could not all be handed over,
// `reportHandover` is called first so that the user is told instead of left guessing.
void ensureSingleInstance(const std::vector<std::string>& linksToForward = {},
                          const std::function<void(LinkHandover)>& reportHandover = {});

}  // namespace quillmar
