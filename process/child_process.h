#pragma once

// The one child-process engine. Every runner (realm commands, vault, CAPTCHA) is a configuration
// of runChild: posix_spawn without a shell, close-on-exec everywhere and every descriptor above the
// child's plan closed, standard input fed and both output pipes drained by a single poll loop on
// the calling thread (so neither side can block the other), a byte cap per captured stream, and a
// time-out ladder. A run never leaves a zombie behind and never lets SIGPIPE reach the process.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <signal.h>
#include <sys/types.h>

namespace quillmar {

class CancellationToken;

// A descriptor of the parent that the child receives under another number (the private reveal
// exchange hands over pipes this way). parentFd stays open in the parent; the caller owns it.
struct ChildDescriptor {
    int parentFd = -1;
    int childFd = -1;
};

// The time-out ladder: after `timeoutSeconds` the child is asked to terminate (SIGTERM), after a
// further `terminateGraceSeconds` it is killed (SIGKILL), and `killWaitSeconds` later the run
// returns whether or not the kill has been reaped yet (a reaper thread then collects it).
struct ChildTimeoutLadder {
    std::optional<double> timeoutSeconds = 15.0;  // nullopt: wait for as long as the child runs
    double terminateGraceSeconds = 2.0;
    double killWaitSeconds = 1.0;
};

// What the child gets on one of its standard streams.
enum class ChildStreamMode {
    inherit,     // this process's own stream
    nullDevice,  // /dev/null
    pipe,        // a pipe: standard input is fed `input`, an output stream is captured
};

// Why and how a run may be stopped before its child ends: the owner of the token (the
// application's command pool) cancels it on quit, or when the work it started is superseded.
struct ChildCancellation {
    const CancellationToken* token = nullptr;
    // Read-only commands (a list, a status) are stopped at once. A mutation is given
    // `graceSeconds` to finish by itself before it is stopped, so that a change the user asked
    // for is not cut short needlessly.
    double graceSeconds = 0.0;
    // The ladder used once the run is stopped for cancellation: SIGTERM, this grace, SIGKILL.
    double terminateGraceSeconds = 0.5;
};

struct ChildRunOptions {
    std::string execPath;
    std::vector<std::string> args;  // after the program name, passed unchanged
    // nullopt: the child inherits this process's environment. Otherwise exactly these
    // "NAME=value" entries.
    std::optional<std::vector<std::string>> environment;

    // Standard input: with `pipe`, the child receives exactly `input` and then end of file (an
    // empty input closes the pipe at once).
    ChildStreamMode inputMode = ChildStreamMode::inherit;
    std::string_view input;
    // Standard output and error: with `pipe`, up to the cap is kept and the rest read and dropped.
    ChildStreamMode outputMode = ChildStreamMode::pipe;
    ChildStreamMode errorMode = ChildStreamMode::pipe;
    std::size_t outputCapBytes = 102400;
    std::size_t errorCapBytes = 102400;

    ChildTimeoutLadder ladder;
    ChildCancellation cancellation;
    std::vector<ChildDescriptor> extraDescriptors;  // child numbers must be 3 or above
    // The captures may hold a secret (an echo of the input, a password): their storage is sized
    // once (no stale copies left behind by growth) and wiped on every path where it is not handed
    // to the caller.
    bool capturesAreSecret = false;
};

enum class ChildRunEnd {
    launchFailed,  // posix_spawn refused; nothing ran
    inputFailed,   // writing or closing standard input failed; the child was stopped and reaped
    timedOut,      // the ladder ran; captured text is discarded
    cancelled,     // the cancellation token fired; the child was stopped and reaped
    exited,        // the child ended by itself (normally or on a signal)
};

struct ChildRunOutcome {
    ChildRunEnd end = ChildRunEnd::launchFailed;
    // For `exited`: the exit code, or the signal number when a signal ended the child. For a
    // child that the run stopped (inputFailed, timedOut, cancelled) the same, once it has been
    // collected before the run returned; -1 otherwise (and when nothing ran).
    int status = -1;
    bool signaled = false;
    // For launchFailed and inputFailed: the system's description of the error (strerror).
    std::string failureText;
    int failureErrno = 0;
    std::string standardOutput;  // raw bytes, at most outputCapBytes
    std::string standardError;   // raw bytes, at most errorCapBytes
};

// Runs one child to completion on the calling thread. Never throws.
ChildRunOutcome runChild(const ChildRunOptions& options);

// Children that the engine gave up waiting for (they ignored even SIGKILL's wait) are collected
// by one reaper thread. This kills and reaps every child of any run still in progress or awaiting
// collection, waiting at most `timeoutSeconds`: the last step of a bounded quit, so that no child
// outlives the launcher. Returns true when none is left.
bool killAndReapAllChildren(double timeoutSeconds);

// The system's text for an errno value, e.g. "No such file or directory".
std::string systemErrorText(int errorNumber);

// ---------------------------------------------------------------------------------------------
// A child driven step by step. runChild serves one input and two outputs in one go; an exchange
// that talks to its child over several descriptors in turn (the private reveal) spawns and stops
// the child itself with these, and the child is still known to the registry, so a quit kills it
// like any other.

// Starts `execPath` (no search, no shell) with `args` after the program name and exactly the
// given environment (nullopt: this process's own). `plan` gives the child exactly the
// descriptors 0..n-1: every child number once, without gaps, each from an open parent
// descriptor, which stays open and owned by the caller. Everything else is closed in the child,
// which starts with no blocked signal and default dispositions. Nothing when the plan is not
// such a plan or the spawn fails. The caller must end with stopAndReapChild.
std::optional<pid_t> spawnChild(const std::string& execPath, const std::vector<std::string>& args,
                                const std::optional<std::vector<std::string>>& environment,
                                const std::vector<ChildDescriptor>& plan);

struct ChildStopOutcome {
    // The child ended by itself before `timeoutSeconds` passed; the ladder did not run.
    bool endedInTime = false;
    // The raw wait status once collected (-1: collected elsewhere). Nothing when even the kill
    // wait passed: the reaper thread collects the child later.
    std::optional<int> waitStatus;
};

// Waits up to `ladder.timeoutSeconds` (0: not at all; nullopt: as long as it runs) for `pid` to
// end by itself, then SIGTERM, `terminateGraceSeconds`, SIGKILL, `killWaitSeconds`. Whatever
// happens, the child is collected: here, or by the reaper thread when it outlives the kill wait.
// A `cancellation` that fires during the first wait starts the ladder at once.
ChildStopOutcome stopAndReapChild(pid_t pid, const ChildTimeoutLadder& ladder,
                                  const CancellationToken* cancellation = nullptr);

// Blocks SIGPIPE on the calling thread while it lives, so that writing to a pipe whose reader has
// gone fails with EPIPE instead of ending the application. A SIGPIPE that such a write raised
// (say so with noteRaised) is consumed before the previous mask is restored.
class ScopedSigpipeBlock {
  public:
    ScopedSigpipeBlock();
    ScopedSigpipeBlock(const ScopedSigpipeBlock&) = delete;
    ScopedSigpipeBlock& operator=(const ScopedSigpipeBlock&) = delete;
    ~ScopedSigpipeBlock();
    void noteRaised() { raised_ = true; }

  private:
    sigset_t pipeSet_{};
    sigset_t previousMask_{};
    bool alreadyPending_ = false;
    bool raised_ = false;
};

}  // namespace quillmar
