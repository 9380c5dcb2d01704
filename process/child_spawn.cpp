#include "process/child_spawn.h"

#include "process/child_registry.h"

#include <algorithm>
#include <cerrno>
#include <csignal>

#include <fcntl.h>
#include <spawn.h>

extern char** environ;

namespace quillmar {
namespace {

// Holds the posix_spawn objects and releases them on every path.
class SpawnPlan {
  public:
    SpawnPlan() {
        actionsOk_ = posix_spawn_file_actions_init(&actions_) == 0;
        attrOk_ = posix_spawnattr_init(&attr_) == 0;
    }
    SpawnPlan(const SpawnPlan&) = delete;
    SpawnPlan& operator=(const SpawnPlan&) = delete;
    ~SpawnPlan() {
        if (actionsOk_) {
            posix_spawn_file_actions_destroy(&actions_);
        }
        if (attrOk_) {
            posix_spawnattr_destroy(&attr_);
        }
    }
    bool ok() const { return actionsOk_ && attrOk_; }
    posix_spawn_file_actions_t* actions() { return &actions_; }
    posix_spawnattr_t* attr() { return &attr_; }

  private:
    posix_spawn_file_actions_t actions_{};
    posix_spawnattr_t attr_{};
    bool actionsOk_ = false;
    bool attrOk_ = false;
};

// The one spawn of the engine. `plan` maps parent descriptors to the child's 0..n-1 without
// gaps; a standard stream (0, 1, 2) whose parentFd is negative is inherited from this process
// instead. Everything from n up is closed in the child, and the child starts with the default
// signal mask and dispositions. Returns 0 or an errno value; the caller brackets it with the
// registry.
int spawnProcess(const std::string& execPath, const std::vector<std::string>& args,
                 const std::optional<std::vector<std::string>>& environment,
                 std::vector<ChildDescriptor> plan, pid_t* pid) {
    std::sort(plan.begin(), plan.end(), [](const ChildDescriptor& a, const ChildDescriptor& b) {
        return a.childFd < b.childFd;
    });
    for (std::size_t i = 0; i < plan.size(); ++i) {
        const bool inherited = plan[i].parentFd < 0 && plan[i].childFd <= 2;
        if (plan[i].childFd != static_cast<int>(i) || (plan[i].parentFd < 0 && !inherited)) {
            return EINVAL;
        }
    }
    const int firstClosed = static_cast<int>(plan.size());

    // The dup2 actions run one after another in the child, so a source numbered inside the plan
    // could be overwritten before its own turn (a parent started with standard input closed
    // hands out 0 for a pipe). Such sources are mapped from close-on-exec duplicates above it.
    std::vector<UniqueFd> raised;
    raised.reserve(plan.size());
    std::vector<int> sources(plan.size(), -1);
    for (std::size_t i = 0; i < plan.size(); ++i) {
        const int source = plan[i].parentFd;
        if (source < 0 || source >= firstClosed) {
            sources[i] = source;
            continue;
        }
        const int dup = ::fcntl(source, F_DUPFD_CLOEXEC, firstClosed);
        if (dup < 0) {
            return errno;
        }
        raised.emplace_back(dup);
        sources[i] = dup;
    }

    SpawnPlan spawnPlan;
    if (!spawnPlan.ok()) {
        return ENOMEM;
    }
    int rc = 0;
    for (std::size_t i = 0; i < plan.size() && rc == 0; ++i) {
        if (sources[i] >= 0) {
            rc = posix_spawn_file_actions_adddup2(spawnPlan.actions(), sources[i], plan[i].childFd);
        }
    }
    // Whatever the rest of the application opened without close-on-exec stays out of the child.
    rc = rc != 0 ? rc : posix_spawn_file_actions_addclosefrom_np(spawnPlan.actions(), firstClosed);

    // The child starts with no blocked signals and default dispositions, whatever this thread
    // (which blocks SIGPIPE during the run) or the application set.
    sigset_t empty;
    sigemptyset(&empty);
    sigset_t defaults;
    sigfillset(&defaults);
    rc = rc != 0 ? rc : posix_spawnattr_setsigmask(spawnPlan.attr(), &empty);
    rc = rc != 0 ? rc : posix_spawnattr_setsigdefault(spawnPlan.attr(), &defaults);
    rc = rc != 0 ? rc
                 : posix_spawnattr_setflags(spawnPlan.attr(),
                                            POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    if (rc != 0) {
        return rc;
    }

    std::vector<char*> argv;
    argv.reserve(args.size() + 2);
    argv.push_back(const_cast<char*>(execPath.c_str()));
    for (const std::string& arg : args) {
        argv.push_back(const_cast<char*>(arg.c_str()));
    }
    argv.push_back(nullptr);

    std::vector<char*> envp;
    char** childEnvironment = environ;
    if (environment) {
        envp.reserve(environment->size() + 1);
        for (const std::string& entry : *environment) {
            envp.push_back(const_cast<char*>(entry.c_str()));
        }
        envp.push_back(nullptr);
        childEnvironment = envp.data();
    }
    if (execPath.empty()) {
        return ENOENT;
    }
    return posix_spawn(pid, execPath.c_str(), spawnPlan.actions(), spawnPlan.attr(), argv.data(),
                       childEnvironment);
}

}  // namespace

bool openNullDevice(UniqueFd& fd) {
    fd.reset(::open("/dev/null", O_RDWR | O_CLOEXEC));
    return fd.valid();
}

// spawnProcess with the child registered from the moment it exists, so that a quit running at
// the same time sees it (and waits for a spawn in progress).
int spawnRegistered(const std::string& execPath, const std::vector<std::string>& args,
                    const std::optional<std::vector<std::string>>& environment,
                    std::vector<ChildDescriptor> plan, pid_t* pid) {
    ChildRegistry::instance().beginSpawn();
    const int spawnError = spawnProcess(execPath, args, environment, std::move(plan), pid);
    ChildRegistry::instance().endSpawn(spawnError == 0 ? std::optional<pid_t>(*pid) : std::nullopt);
    return spawnError;
}

std::optional<pid_t> spawnChild(const std::string& execPath, const std::vector<std::string>& args,
                                const std::optional<std::vector<std::string>>& environment,
                                const std::vector<ChildDescriptor>& plan) {
    // Every descriptor of the plan is given explicitly here: nothing is inherited by default.
    for (const ChildDescriptor& entry : plan) {
        if (entry.parentFd < 0) {
            return std::nullopt;
        }
    }
    pid_t pid = -1;
    if (spawnRegistered(execPath, args, environment, plan, &pid) != 0) {
        return std::nullopt;
    }
    return pid;
}
}  // namespace quillmar
