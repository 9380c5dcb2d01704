#include "process/child_process.h"

#include "process/secure_wipe.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace quillmar {
namespace {

using Clock = std::chrono::steady_clock;

// Owns one descriptor and closes it once.
class UniqueFd {
  public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) {
            reset(other.release());
        }
        return *this;
    }
    ~UniqueFd() { reset(); }

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    int release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }
    void reset(int fd = -1) {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        fd_ = fd;
    }
    // Closes and reports the error of close(2) itself, which matters for standard input.
    int closeReportingError() {
        if (fd_ < 0) {
            return 0;
        }
        const int rc = ::close(fd_);
        fd_ = -1;
        return rc == 0 ? 0 : errno;
    }

  private:
    int fd_ = -1;
};

struct Pipe {
    UniqueFd readEnd;
    UniqueFd writeEnd;
};

bool makePipe(Pipe& pipe) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        return false;
    }
    pipe.readEnd.reset(fds[0]);
    pipe.writeEnd.reset(fds[1]);
    return true;
}

// Moves a descriptor to `minFd` or above, so that the dup2 actions of the child never overwrite a
// source they still need (a parent started with standard input closed hands out 0 for a pipe).
bool raiseAbove(UniqueFd& fd, int minFd) {
    if (fd.get() >= minFd) {
        return true;
    }
    const int raised = ::fcntl(fd.get(), F_DUPFD_CLOEXEC, minFd);
    if (raised < 0) {
        return false;
    }
    fd.reset(raised);
    return true;
}

void setNonBlocking(int fd) {
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) {
        ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    }
}

// A child that ignored its ladder is collected here so that no zombie is left behind.
void reapInBackground(pid_t pid) {
    std::thread([pid] {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
}

// SIGPIPE is blocked on this thread for the whole run, and a SIGPIPE that our own write to a
// closed pipe raised is consumed before the mask is restored: the failed write is reported as
// EPIPE instead of ending the application.
class SigpipeGuard {
  public:
    SigpipeGuard() {
        sigemptyset(&pipeSet_);
        sigaddset(&pipeSet_, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipeSet_, &previousMask_);
        sigset_t pending;
        sigemptyset(&pending);
        sigpending(&pending);
        alreadyPending_ = sigismember(&pending, SIGPIPE) == 1;
    }
    SigpipeGuard(const SigpipeGuard&) = delete;
    SigpipeGuard& operator=(const SigpipeGuard&) = delete;
    ~SigpipeGuard() {
        if (raised_ && !alreadyPending_) {
            const timespec zero{};
            while (sigtimedwait(&pipeSet_, nullptr, &zero) > 0) {
            }
        }
        pthread_sigmask(SIG_SETMASK, &previousMask_, nullptr);
    }
    void noteRaised() { raised_ = true; }

  private:
    sigset_t pipeSet_{};
    sigset_t previousMask_{};
    bool alreadyPending_ = false;
    bool raised_ = false;
};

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

int spawnChild(const ChildRunOptions& options, Pipe* input, Pipe& output, Pipe& error, pid_t* pid) {
    // The child's descriptor plan is 0, 1, 2 and then the extra descriptors, which must follow
    // on from 3 without gaps: everything above the plan is closed in the child.
    int nextChildFd = 3;
    std::vector<ChildDescriptor> extras = options.extraDescriptors;
    std::sort(extras.begin(), extras.end(), [](const ChildDescriptor& a, const ChildDescriptor& b) {
        return a.childFd < b.childFd;
    });
    for (const ChildDescriptor& extra : extras) {
        if (extra.childFd != nextChildFd || extra.parentFd < 0) {
            return EINVAL;
        }
        ++nextChildFd;
    }
    const int firstClosed = nextChildFd;

    UniqueFd* sources[] = {input != nullptr ? &input->readEnd : nullptr, &output.writeEnd,
                           &error.writeEnd};
    for (UniqueFd* source : sources) {
        if (source != nullptr && !raiseAbove(*source, firstClosed)) {
            return errno;
        }
    }
    // Extra descriptors belong to the caller; map them from duplicates above the plan.
    std::vector<UniqueFd> extraSources;
    extraSources.reserve(extras.size());
    for (const ChildDescriptor& extra : extras) {
        const int dup = ::fcntl(extra.parentFd, F_DUPFD_CLOEXEC, firstClosed);
        if (dup < 0) {
            return errno;
        }
        extraSources.emplace_back(dup);
    }

    SpawnPlan plan;
    if (!plan.ok()) {
        return ENOMEM;
    }
    int rc = 0;
    if (input != nullptr) {
        rc = rc != 0 ? rc
                     : posix_spawn_file_actions_adddup2(plan.actions(), input->readEnd.get(), 0);
    }
    rc = rc != 0 ? rc : posix_spawn_file_actions_adddup2(plan.actions(), output.writeEnd.get(), 1);
    rc = rc != 0 ? rc : posix_spawn_file_actions_adddup2(plan.actions(), error.writeEnd.get(), 2);
    for (std::size_t i = 0; i < extras.size() && rc == 0; ++i) {
        rc = posix_spawn_file_actions_adddup2(plan.actions(), extraSources[i].get(),
                                              extras[i].childFd);
    }
    // Whatever the rest of the application opened without close-on-exec stays out of the child.
    rc = rc != 0 ? rc : posix_spawn_file_actions_addclosefrom_np(plan.actions(), firstClosed);

    // The child starts with no blocked signals and default dispositions, whatever this thread
    // (which blocks SIGPIPE during the run) or the application set.
    sigset_t empty;
    sigemptyset(&empty);
    sigset_t defaults;
    sigfillset(&defaults);
    rc = rc != 0 ? rc : posix_spawnattr_setsigmask(plan.attr(), &empty);
    rc = rc != 0 ? rc : posix_spawnattr_setsigdefault(plan.attr(), &defaults);
    rc = rc != 0 ? rc
                 : posix_spawnattr_setflags(plan.attr(),
                                            POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    if (rc != 0) {
        return rc;
    }

    std::vector<char*> argv;
    argv.reserve(options.args.size() + 2);
    argv.push_back(const_cast<char*>(options.execPath.c_str()));
    for (const std::string& arg : options.args) {
        argv.push_back(const_cast<char*>(arg.c_str()));
    }
    argv.push_back(nullptr);

    std::vector<char*> envp;
    char** environment = environ;
    if (options.environment) {
        envp.reserve(options.environment->size() + 1);
        for (const std::string& entry : *options.environment) {
            envp.push_back(const_cast<char*>(entry.c_str()));
        }
        envp.push_back(nullptr);
        environment = envp.data();
    }
    if (options.execPath.empty()) {
        return ENOENT;
    }
    return posix_spawn(pid, options.execPath.c_str(), plan.actions(), plan.attr(), argv.data(),
                       environment);
}

// The parent's side of one running child: its pid, an optional pidfd that becomes readable when
// it ends, and the three pipe ends the poll loop serves.
class RunningChild {
  public:
    RunningChild(pid_t pid, std::size_t cap, bool secret) : pid_(pid), cap_(cap), secret_(secret) {
        if (secret_) {
            outBytes.reserve(cap_);
            errBytes.reserve(cap_);
        }
        // Through syscall(2): the glibc header of this wrapper lacks C++ linkage.
        const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
        if (pidfd >= 0) {
            ::fcntl(pidfd, F_SETFD, FD_CLOEXEC);
            pidfd_.reset(pidfd);
        }
    }

    RunningChild(const RunningChild&) = delete;
    RunningChild& operator=(const RunningChild&) = delete;
    ~RunningChild() {
        if (secret_) {
            secureWipe(outBytes);
            secureWipe(errBytes);
        }
    }

    UniqueFd out;
    UniqueFd err;
    UniqueFd in;
    std::string_view pendingInput;
    std::string outBytes;
    std::string errBytes;
    int inputErrno = 0;

    bool reaped() const { return reaped_; }
    int waitStatus() const { return waitStatus_; }
    pid_t pid() const { return pid_; }

    // Non-blocking reap. True once the child has been collected.
    bool tryReap() {
        if (reaped_) {
            return true;
        }
        int status = 0;
        pid_t r;
        do {
            r = ::waitpid(pid_, &status, WNOHANG);
        } while (r < 0 && errno == EINTR);
        if (r == pid_) {
            reaped_ = true;
            waitStatus_ = status;
        } else if (r < 0 && errno == ECHILD) {
            // Someone else collected it (SIGCHLD ignored by the application); its status is lost.
            reaped_ = true;
            waitStatus_ = -1;
        }
        return reaped_;
    }

    // Serves the pipes until the child ends or `deadline` passes (no deadline: until it ends).
    // Returns true when the child has ended. Stops early when writing standard input fails.
    bool serveUntil(std::optional<Clock::time_point> deadline) {
        while (!tryReap()) {
            if (inputErrno != 0) {
                return false;
            }
            int timeoutMs = -1;
            if (deadline) {
                const auto left = *deadline - Clock::now();
                if (left <= Clock::duration::zero()) {
                    return false;
                }
                timeoutMs =
                    static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(left).count());
            }
            std::array<pollfd, 4> fds{};
            nfds_t count = 0;
            if (pidfd_.valid()) {
                fds[count++] = {pidfd_.get(), POLLIN, 0};
            } else {
                // Without pidfd (old kernels) the exit is noticed by polling waitpid.
                timeoutMs = timeoutMs < 0 ? 10 : std::min(timeoutMs, 10);
            }
            const nfds_t outIndex = out.valid() ? count : 99;
            if (out.valid()) {
                fds[count++] = {out.get(), POLLIN, 0};
            }
            const nfds_t errIndex = err.valid() ? count : 99;
            if (err.valid()) {
                fds[count++] = {err.get(), POLLIN, 0};
            }
            const nfds_t inIndex = in.valid() ? count : 99;
            if (in.valid()) {
                fds[count++] = {in.get(), POLLOUT, 0};
            }
            const int ready = ::poll(fds.data(), count, timeoutMs);
            if (ready < 0) {
                if (errno == EINTR) {
                    continue;
                }
                // poll itself failing leaves nothing to serve; fall back to plain waiting.
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
                continue;
            }
            if (outIndex != 99 && fds[outIndex].revents != 0) {
                drain(out, outBytes);
            }
            if (errIndex != 99 && fds[errIndex].revents != 0) {
                drain(err, errBytes);
            }
            if (inIndex != 99 && fds[inIndex].revents != 0) {
                feedInput();
            }
        }
        return true;
    }

    // After the child has ended everything it wrote is already in the pipes: take what is there
    // without waiting for end of file, which a grandchild holding the pipe might never send.
    void drainAfterExit() {
        drain(out, outBytes);
        drain(err, errBytes);
    }

    // Closes an empty input at once; also used after the last byte has been written.
    void closeInput() {
        const int rc = in.closeReportingError();
        if (rc != 0 && inputErrno == 0) {
            inputErrno = rc;
        }
    }

    void feedInput() {
        while (!pendingInput.empty()) {
            const ssize_t n = ::write(in.get(), pendingInput.data(), pendingInput.size());
            if (n > 0) {
                pendingInput.remove_prefix(static_cast<std::size_t>(n));
                continue;
            }
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n < 0 && errno == EAGAIN) {
                return;
            }
            inputErrno = n < 0 ? errno : EIO;
            in.reset();
            return;
        }
        closeInput();
    }

  private:
    void drain(UniqueFd& fd, std::string& buffer) {
        if (!fd.valid()) {
            return;
        }
        std::array<char, 65536> chunk{};
        // Bounded so that a grandchild writing without end cannot keep us here.
        std::size_t budget = 4 * cap_ + chunk.size();
        while (budget > 0) {
            const ssize_t n = ::read(fd.get(), chunk.data(), chunk.size());
            if (n > 0) {
                const auto got = static_cast<std::size_t>(n);
                budget = got >= budget ? 0 : budget - got;
                if (buffer.size() < cap_) {
                    buffer.append(chunk.data(), std::min(got, cap_ - buffer.size()));
                }
                continue;
            }
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n < 0 && errno == EAGAIN) {
                return;
            }
            fd.reset();  // end of file or a read error: this stream is finished
            return;
        }
    }

    pid_t pid_;
    std::size_t cap_;
    bool secret_;
    UniqueFd pidfd_;
    bool reaped_ = false;
    int waitStatus_ = 0;
};

Clock::duration seconds(double value) {
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(value));
}

// SIGTERM, a grace period, SIGKILL, a last short wait; a child still not collected then is handed
// to a reaper thread. Output read meanwhile is thrown away by the callers.
void stopChild(RunningChild& child, const ChildTimeoutLadder& ladder) {
    if (child.tryReap()) {
        return;
    }
    ::kill(child.pid(), SIGTERM);
    child.inputErrno = 0;
    child.in.reset();
    if (child.serveUntil(Clock::now() + seconds(ladder.terminateGraceSeconds))) {
        return;
    }
    ::kill(child.pid(), SIGKILL);
    if (child.serveUntil(Clock::now() + seconds(ladder.killWaitSeconds))) {
        return;
    }
    reapInBackground(child.pid());
}

}  // namespace

std::string systemErrorText(int errorNumber) {
    char buffer[256] = {};
    // The GNU strerror_r returns the text, which may or may not live in the buffer.
    const char* text = strerror_r(errorNumber, buffer, sizeof buffer);
    return text != nullptr ? std::string(text) : std::string("Unknown error");
}

ChildRunOutcome runChild(const ChildRunOptions& options) {
    ChildRunOutcome outcome;
    SigpipeGuard sigpipeGuard;

    Pipe inputPipe;
    Pipe outputPipe;
    Pipe errorPipe;
    if ((options.input && !makePipe(inputPipe)) || !makePipe(outputPipe) || !makePipe(errorPipe)) {
        outcome.end = ChildRunEnd::launchFailed;
        outcome.failureErrno = errno;
        outcome.failureText = systemErrorText(errno);
        return outcome;
    }

    pid_t pid = -1;
    const auto started = Clock::now();
    const int spawnError =
        spawnChild(options, options.input ? &inputPipe : nullptr, outputPipe, errorPipe, &pid);
    if (spawnError != 0) {
        outcome.end = ChildRunEnd::launchFailed;
        outcome.failureErrno = spawnError;
        outcome.failureText = systemErrorText(spawnError);
        return outcome;
    }

    // Only the parent's ends stay open here, so end of file arrives when the child closes its own.
    inputPipe.readEnd.reset();
    outputPipe.writeEnd.reset();
    errorPipe.writeEnd.reset();

    RunningChild child(pid, options.captureCapBytes, options.inputIsSecret);
    child.out.reset(outputPipe.readEnd.release());
    child.err.reset(errorPipe.readEnd.release());
    setNonBlocking(child.out.get());
    setNonBlocking(child.err.get());
    if (options.input) {
        child.in.reset(inputPipe.writeEnd.release());
        setNonBlocking(child.in.get());
        child.pendingInput = *options.input;
        if (child.pendingInput.empty()) {
            child.closeInput();
        }
    }

    std::optional<Clock::time_point> deadline;
    if (options.ladder.timeoutSeconds) {
        deadline = started + seconds(*options.ladder.timeoutSeconds);
    }
    const bool ended = child.serveUntil(deadline);

    if (!ended && child.inputErrno != 0) {
        if (child.inputErrno == EPIPE) {
            sigpipeGuard.noteRaised();
        }
        outcome.end = ChildRunEnd::inputFailed;
        outcome.failureErrno = child.inputErrno;
        outcome.failureText = systemErrorText(child.inputErrno);
        stopChild(child, options.ladder);
        return outcome;
    }
    if (!ended) {
        outcome.end = ChildRunEnd::timedOut;
        stopChild(child, options.ladder);
        return outcome;
    }
    if (child.in.valid() && child.inputErrno == 0) {
        // The child ended before its input was fully written: the rest cannot be delivered now,
        // and the attempt reports why (EPIPE).
        child.feedInput();
    }
    if (child.inputErrno != 0) {
        // The child ended while its input was still being written: the input was not taken.
        if (child.inputErrno == EPIPE) {
            sigpipeGuard.noteRaised();
        }
        outcome.end = ChildRunEnd::inputFailed;
        outcome.failureErrno = child.inputErrno;
        outcome.failureText = systemErrorText(child.inputErrno);
        return outcome;
    }

    child.drainAfterExit();
    outcome.end = ChildRunEnd::exited;
    const int ws = child.waitStatus();
    if (WIFEXITED(ws)) {
        outcome.status = WEXITSTATUS(ws);
    } else if (WIFSIGNALED(ws)) {
        outcome.status = WTERMSIG(ws);
        outcome.signaled = true;
    } else {
        outcome.status = -1;
    }
    outcome.standardOutput = std::move(child.outBytes);
    outcome.standardError = std::move(child.errBytes);
    return outcome;
}

}  // namespace quillmar
