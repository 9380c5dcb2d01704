#pragma once

// Every child of a run in progress, so that a quit can stop them all, and the children that a run
// gave up waiting for, which one reaper thread collects. Both sets are guarded by one mutex that is
// also held across each waitpid of a registered child: a pid is never signalled after it has been
// collected (and possibly reused). Process-wide: a run on any thread registers here.

#include <condition_variable>
#include <mutex>
#include <optional>
#include <set>

#include <sys/types.h>

namespace quillmar {

class ChildRegistry {
  public:
    static ChildRegistry& instance();

    // Brackets posix_spawn, so that a quit waits for a child being spawned right now too.
    void beginSpawn();
    void endSpawn(std::optional<pid_t> pid);

    // Non-blocking waitpid of a registered child; forgets it once collected.
    pid_t tryReap(pid_t pid, int* status);

    // The run returns without its child: the reaper thread collects it. One thread for all of
    // them, however many there are.
    void abandon(pid_t pid);

    // Kills every registered and abandoned child and waits up to `timeoutSeconds` for all of them
    // (and any spawn in progress) to be collected. True when none is left.
    bool killAllAndWait(double timeoutSeconds);

  private:
    ChildRegistry() = default;
    void collectAbandonedLocked();
    void reapLoop();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::set<pid_t> running_;
    std::set<pid_t> abandoned_;
    int spawning_ = 0;
    bool reaperStarted_ = false;
};

}  // namespace quillmar
