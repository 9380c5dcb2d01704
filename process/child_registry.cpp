/*
 * Tracks every spawned child across the process so that a quit can kill them all, and collects
 * children that a run stopped waiting for. Runs call beginSpawn and endSpawn around a spawn, then
 * tryReap until their child is collected, or abandon it to the reaper thread. A single mutex
 * guards the running set, the abandoned set and the spawn counter, and every waitpid here runs
 * under it. killAllAndWait signals both sets repeatedly until they and the spawn counter are empty
 * or the deadline passes.
 */
#include "process/child_registry.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <thread>

#include <sys/wait.h>

namespace quillmar {

ChildRegistry& ChildRegistry::instance() {
    // Never destroyed: a run on another thread may still use it while the process exits.
    static ChildRegistry* registry = new ChildRegistry;
    return *registry;
}

void ChildRegistry::beginSpawn() {
    std::lock_guard lock(mutex_);
    ++spawning_;
}

// The counter drop and the insertion happen under one lock, so a concurrent killAllAndWait never
// sees no spawn in progress while the new pid is still missing from the running set.
void ChildRegistry::endSpawn(std::optional<pid_t> pid) {
    std::lock_guard lock(mutex_);
    --spawning_;
    if (pid) {
        running_.insert(*pid);
    }
    wake_.notify_all();
}

// Returns 0 while the child still runs. ECHILD means the pid was already collected, so it is
// forgotten as well.
pid_t ChildRegistry::tryReap(pid_t pid, int* status) {
    std::lock_guard lock(mutex_);
    pid_t r;
    do {
        r = ::waitpid(pid, status, WNOHANG);
    } while (r < 0 && errno == EINTR);
    if (r == pid || (r < 0 && errno == ECHILD)) {
        running_.erase(pid);
    }
    return r;
}

// The reaper thread is started lazily on the first abandon and detached; later abandons only wake
// it.
void ChildRegistry::abandon(pid_t pid) {
    std::lock_guard lock(mutex_);
    running_.erase(pid);
    abandoned_.insert(pid);
    if (!reaperStarted_) {
        reaperStarted_ = true;
        std::thread([this] { reapLoop(); }).detach();
    }
    wake_.notify_all();
}

bool ChildRegistry::killAllAndWait(double timeoutSeconds) {
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                              std::chrono::duration<double>(timeoutSeconds));
    std::unique_lock lock(mutex_);
    for (;;) {
        // Signals are sent again on each pass because a spawn that finishes during the wait adds a
        // new pid to the running set.
        for (const pid_t pid : running_) {
            ::kill(pid, SIGKILL);
        }
        for (const pid_t pid : abandoned_) {
            ::kill(pid, SIGKILL);
        }
        // Only abandoned children are collected here; running ones are left for their own runs to
        // collect through tryReap.
        collectAbandonedLocked();
        if (running_.empty() && abandoned_.empty() && spawning_ == 0) {
            return true;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        // Runs collect their own children; wait a little for them to do so.
        wake_.wait_for(lock, std::chrono::milliseconds(10));
    }
}

void ChildRegistry::collectAbandonedLocked() {
    for (auto it = abandoned_.begin(); it != abandoned_.end();) {
        int status = 0;
        const pid_t r = ::waitpid(*it, &status, WNOHANG);
        if (r == *it || (r < 0 && errno == ECHILD)) {
            it = abandoned_.erase(it);
        } else {
            ++it;
        }
    }
}

// Never returns. With nothing to collect it sleeps until abandon or endSpawn notifies; otherwise
// it polls every 100 ms.
void ChildRegistry::reapLoop() {
    std::unique_lock lock(mutex_);
    for (;;) {
        collectAbandonedLocked();
        if (abandoned_.empty()) {
            wake_.wait(lock);
        } else {
            wake_.wait_for(lock, std::chrono::milliseconds(100));
        }
    }
}

}  // namespace quillmar
