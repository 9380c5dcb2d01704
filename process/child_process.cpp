#include "process/child_process.h"

#include "process/cancellation_token.h"
#include "process/child_registry.h"
#include "process/child_spawn.h"
#include "process/secret_bytes.h"
#include "process/unique_fd.h"

#include <string.h>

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
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace quillmar {
namespace {

using Clock = std::chrono::steady_clock;

// The plan of a run: its three standard streams (a pipe end, /dev/null, or inherited when
// `nullptr`), then the extra descriptors, which must follow on from 3 without gaps.
std::vector<ChildDescriptor> runPlan(const ChildRunOptions& options, const UniqueFd* input,
                                     const UniqueFd* output, const UniqueFd* error) {
    std::vector<ChildDescriptor> plan = {{input != nullptr ? input->get() : -1, 0},
                                         {output != nullptr ? output->get() : -1, 1},
                                         {error != nullptr ? error->get() : -1, 2}};
    for (const ChildDescriptor& extra : options.extraDescriptors) {
        // An extra with a negative descriptor or a number below 3 is no plan at all.
        plan.push_back(extra.childFd < 3 ? ChildDescriptor{-1, -1} : extra);
    }
    return plan;
}

// How a stretch of serving the pipes ended.
enum class ServeEnd { childEnded, deadlinePassed, inputFailed, cancelled };

// The parent's side of one running child: its pid, an optional pidfd that becomes readable when
// it ends, and the three pipe ends the poll loop serves.
class RunningChild {
  public:
    RunningChild(pid_t pid, const ChildRunOptions& options)
        : pid_(pid),
          outCap_(options.outputCapBytes),
          errCap_(options.errorCapBytes),
          secret_(options.capturesAreSecret) {
        if (secret_) {
            outBytes.reserve(outCap_);
            errBytes.reserve(errCap_);
        }
        if (options.cancellation.token != nullptr) {
            cancelToken_ = options.cancellation.token;
            cancelFds_ = cancelToken_->waitDescriptors();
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

    int waitStatus() const { return waitStatus_; }
    bool reaped() const { return reaped_; }
    pid_t pid() const { return pid_; }
    bool cancelled() const { return cancelToken_ != nullptr && cancelToken_->isCancelled(); }
    // Once the run is stopping, cancellation has nothing more to say.
    void ignoreCancellation() {
        cancelToken_ = nullptr;
        cancelFds_.clear();
    }

    // Non-blocking reap. True once the child has been collected.
    bool tryReap() {
        if (reaped_) {
            return true;
        }
        int status = 0;
        const pid_t r = ChildRegistry::instance().tryReap(pid_, &status);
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

    // Serves the pipes until the child ends, `deadline` passes (no deadline: never), writing
    // standard input fails, or the cancellation token fires.
    ServeEnd serveUntil(std::optional<Clock::time_point> deadline) {
        while (!tryReap()) {
            if (inputErrno != 0) {
                return ServeEnd::inputFailed;
            }
            if (cancelled()) {
                return ServeEnd::cancelled;
            }
            int timeoutMs = -1;
            if (deadline) {
                const auto left = *deadline - Clock::now();
                if (left <= Clock::duration::zero()) {
                    return ServeEnd::deadlinePassed;
                }
                timeoutMs =
                    static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(left).count());
            }
            std::array<pollfd, 8> fds{};
            nfds_t count = 0;
            if (pidfd_.valid()) {
                fds[count++] = {pidfd_.get(), POLLIN, 0};
            } else {
                // Without pidfd (old kernels) the exit is noticed by polling waitpid.
                timeoutMs = timeoutMs < 0 ? 10 : std::min(timeoutMs, 10);
            }
            const nfds_t outIndex = out.valid() ? count : kNone;
            if (out.valid()) {
                fds[count++] = {out.get(), POLLIN, 0};
            }
            const nfds_t errIndex = err.valid() ? count : kNone;
            if (err.valid()) {
                fds[count++] = {err.get(), POLLIN, 0};
            }
            const nfds_t inIndex = in.valid() ? count : kNone;
            if (in.valid()) {
                fds[count++] = {in.get(), POLLOUT, 0};
            }
            // Readable once cancelled; the flag itself is checked at the top of the loop.
            for (const int fd : cancelFds_) {
                if (count < fds.size()) {
                    fds[count++] = {fd, POLLIN, 0};
                }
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
            if (outIndex != kNone && fds[outIndex].revents != 0) {
                drain(out, outBytes, outCap_);
            }
            if (errIndex != kNone && fds[errIndex].revents != 0) {
                drain(err, errBytes, errCap_);
            }
            if (inIndex != kNone && fds[inIndex].revents != 0) {
                feedInput();
            }
        }
        return ServeEnd::childEnded;
    }

    // After the child has ended everything it wrote is already in the pipes: take what is there
    // without waiting for end of file, which a grandchild holding the pipe might never send.
    void drainAfterExit() {
        drain(out, outBytes, outCap_);
        drain(err, errBytes, errCap_);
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
    static constexpr nfds_t kNone = 99;

    void drain(UniqueFd& fd, std::string& buffer, std::size_t cap) {
        if (!fd.valid()) {
            return;
        }
        std::array<char, 65536> chunk{};
        // Bounded so that a grandchild writing without end cannot keep us here.
        std::size_t budget = 4 * cap + chunk.size();
        while (budget > 0) {
            const ssize_t n = ::read(fd.get(), chunk.data(), chunk.size());
            if (n > 0) {
                const auto got = static_cast<std::size_t>(n);
                budget = got >= budget ? 0 : budget - got;
                if (buffer.size() < cap) {
                    buffer.append(chunk.data(), std::min(got, cap - buffer.size()));
                }
                continue;
            }
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n < 0 && errno == EAGAIN) {
                break;
            }
            fd.reset();  // end of file or a read error: this stream is finished
            break;
        }
        if (secret_) {
            explicit_bzero(chunk.data(), chunk.size());
        }
    }

    pid_t pid_;
    std::size_t outCap_;
    std::size_t errCap_;
    bool secret_;
    const CancellationToken* cancelToken_ = nullptr;
    std::vector<int> cancelFds_;
    UniqueFd pidfd_;
    bool reaped_ = false;
    int waitStatus_ = 0;
};

Clock::duration seconds(double value) {
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(value));
}

// SIGTERM, a grace period, SIGKILL, a last short wait; a child still not collected then is handed
// to the reaper thread. Output read meanwhile is thrown away by the callers.
void stopChild(RunningChild& child, double terminateGraceSeconds, double killWaitSeconds) {
    child.ignoreCancellation();
    if (child.tryReap()) {
        return;
    }
    ::kill(child.pid(), SIGTERM);
    child.inputErrno = 0;
    child.in.reset();
    if (child.serveUntil(Clock::now() + seconds(terminateGraceSeconds)) == ServeEnd::childEnded) {
        return;
    }
    ::kill(child.pid(), SIGKILL);
    if (child.serveUntil(Clock::now() + seconds(killWaitSeconds)) == ServeEnd::childEnded) {
        return;
    }
    ChildRegistry::instance().abandon(child.pid());
}

// The exit code, or the signal number for a child that a signal ended; -1 when the status is
// unknown (the child was collected by someone else).
void recordWaitStatus(ChildRunOutcome& outcome, int waitStatus) {
    outcome.signaled = false;
    if (WIFEXITED(waitStatus)) {
        outcome.status = WEXITSTATUS(waitStatus);
    } else if (WIFSIGNALED(waitStatus)) {
        outcome.status = WTERMSIG(waitStatus);
        outcome.signaled = true;
    } else {
        outcome.status = -1;
    }
}

// How a child that the run stopped ended, when it was collected before the run returned.
void recordStoppedChild(ChildRunOutcome& outcome, const RunningChild& child) {
    if (child.reaped()) {
        recordWaitStatus(outcome, child.waitStatus());
    }
}

void recordFailure(ChildRunOutcome& outcome, ChildRunEnd end, int errorNumber) {
    outcome.end = end;
    outcome.failureErrno = errorNumber;
    outcome.failureText = systemErrorText(errorNumber);
}

// Makes the parent's end of one standard stream according to its mode. `childEnd` receives what
// the child gets (nullptr: inherited); `parentEnd` the end this process serves, for pipes.
bool prepareStream(ChildStreamMode mode, bool childReads, Pipe& pipe, UniqueFd& nullFd,
                   UniqueFd*& childEnd) {
    switch (mode) {
        case ChildStreamMode::inherit:
            childEnd = nullptr;
            return true;
        case ChildStreamMode::nullDevice:
            if (!nullFd.valid() && !openNullDevice(nullFd)) {
                return false;
            }
            childEnd = &nullFd;
            return true;
        case ChildStreamMode::pipe:
            if (!makePipe(pipe)) {
                return false;
            }
            childEnd = childReads ? &pipe.readEnd : &pipe.writeEnd;
            return true;
    }
    return false;
}

}  // namespace

std::string systemErrorText(int errorNumber) {
    char buffer[256] = {};
    // The GNU strerror_r returns the text, which may or may not live in the buffer.
    const char* text = strerror_r(errorNumber, buffer, sizeof buffer);
    return text != nullptr ? std::string(text) : std::string("Unknown error");
}

ScopedSigpipeBlock::ScopedSigpipeBlock() {
    sigemptyset(&pipeSet_);
    sigaddset(&pipeSet_, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSet_, &previousMask_);
    sigset_t pending;
    sigemptyset(&pending);
    sigpending(&pending);
    alreadyPending_ = sigismember(&pending, SIGPIPE) == 1;
}

ScopedSigpipeBlock::~ScopedSigpipeBlock() {
    if (raised_ && !alreadyPending_) {
        const timespec zero{};
        while (sigtimedwait(&pipeSet_, nullptr, &zero) > 0) {
        }
    }
    pthread_sigmask(SIG_SETMASK, &previousMask_, nullptr);
}

bool killAndReapAllChildren(double timeoutSeconds) {
    return ChildRegistry::instance().killAllAndWait(timeoutSeconds);
}

ChildRunOutcome runChild(const ChildRunOptions& options) {
    ChildRunOutcome outcome;
    if (options.cancellation.token != nullptr && options.cancellation.token->isCancelled()) {
        outcome.end = ChildRunEnd::cancelled;
        return outcome;  // nothing is started once the work has been given up
    }
    ScopedSigpipeBlock sigpipeGuard;

    Pipe inputPipe;
    Pipe outputPipe;
    Pipe errorPipe;
    UniqueFd nullDevice;
    UniqueFd* childInput = nullptr;
    UniqueFd* childOutput = nullptr;
    UniqueFd* childError = nullptr;
    if (!prepareStream(options.inputMode, true, inputPipe, nullDevice, childInput) ||
        !prepareStream(options.outputMode, false, outputPipe, nullDevice, childOutput) ||
        !prepareStream(options.errorMode, false, errorPipe, nullDevice, childError)) {
        recordFailure(outcome, ChildRunEnd::launchFailed, errno);
        return outcome;
    }

    pid_t pid = -1;
    const auto started = Clock::now();
    const int spawnError =
        spawnRegistered(options.execPath, options.args, options.environment,
                        runPlan(options, childInput, childOutput, childError), &pid);
    if (spawnError != 0) {
        recordFailure(outcome, ChildRunEnd::launchFailed, spawnError);
        return outcome;
    }

    // Only the parent's ends stay open here, so end of file arrives when the child closes its own.
    inputPipe.readEnd.reset();
    outputPipe.writeEnd.reset();
    errorPipe.writeEnd.reset();
    nullDevice.reset();

    RunningChild child(pid, options);
    if (outputPipe.readEnd.valid()) {
        child.out.reset(outputPipe.readEnd.release());
        setNonBlocking(child.out.get());
    }
    if (errorPipe.readEnd.valid()) {
        child.err.reset(errorPipe.readEnd.release());
        setNonBlocking(child.err.get());
    }
    if (inputPipe.writeEnd.valid()) {
        child.in.reset(inputPipe.writeEnd.release());
        setNonBlocking(child.in.get());
        child.pendingInput = options.input;
        if (child.pendingInput.empty()) {
            child.closeInput();
        }
    }

    std::optional<Clock::time_point> deadline;
    if (options.ladder.timeoutSeconds) {
        deadline = started + seconds(*options.ladder.timeoutSeconds);
    }
    ServeEnd served = child.serveUntil(deadline);
    if (served == ServeEnd::cancelled && options.cancellation.graceSeconds > 0) {
        // A mutation may still finish by itself; it is stopped only if it does not.
        const auto graceEnd = Clock::now() + seconds(options.cancellation.graceSeconds);
        child.ignoreCancellation();
        served = child.serveUntil(deadline ? std::min(*deadline, graceEnd) : graceEnd);
        if (served == ServeEnd::deadlinePassed && Clock::now() >= graceEnd) {
            served = ServeEnd::cancelled;
        }
    }

    switch (served) {
        case ServeEnd::inputFailed:
            if (child.inputErrno == EPIPE) {
                sigpipeGuard.noteRaised();
            }
            recordFailure(outcome, ChildRunEnd::inputFailed, child.inputErrno);
            stopChild(child, options.ladder.terminateGraceSeconds, options.ladder.killWaitSeconds);
            recordStoppedChild(outcome, child);
            return outcome;
        case ServeEnd::deadlinePassed:
            outcome.end = ChildRunEnd::timedOut;
            stopChild(child, options.ladder.terminateGraceSeconds, options.ladder.killWaitSeconds);
            recordStoppedChild(outcome, child);
            return outcome;
        case ServeEnd::cancelled:
            outcome.end = ChildRunEnd::cancelled;
            stopChild(child, options.cancellation.terminateGraceSeconds,
                      options.ladder.killWaitSeconds);
            recordStoppedChild(outcome, child);
            return outcome;
        case ServeEnd::childEnded:
            break;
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
        recordFailure(outcome, ChildRunEnd::inputFailed, child.inputErrno);
        recordWaitStatus(outcome, child.waitStatus());
        return outcome;
    }

    child.drainAfterExit();
    outcome.end = ChildRunEnd::exited;
    recordWaitStatus(outcome, child.waitStatus());
    outcome.standardOutput = std::move(child.outBytes);
    outcome.standardError = std::move(child.errBytes);
    return outcome;
}

ChildStopOutcome stopAndReapChild(pid_t pid, const ChildTimeoutLadder& ladder,
                                  const CancellationToken* cancellation) {
    ChildStopOutcome outcome;
    // A child without pipes to serve: the loop only waits for its end (on its pidfd when the
    // kernel has one, else by polling waitpid) or for the cancellation.
    ChildRunOptions options;
    options.cancellation.token = cancellation;
    RunningChild child(pid, options);
    std::optional<Clock::time_point> deadline;
    if (ladder.timeoutSeconds) {
        deadline = Clock::now() + seconds(std::max(0.0, *ladder.timeoutSeconds));
    }
    if (child.serveUntil(deadline) == ServeEnd::childEnded) {
        outcome.endedInTime = true;
        outcome.waitStatus = child.waitStatus();
        return outcome;
    }
    stopChild(child, ladder.terminateGraceSeconds, ladder.killWaitSeconds);
    if (child.reaped()) {
        outcome.waitStatus = child.waitStatus();
    }
    return outcome;
}

}  // namespace quillmar
