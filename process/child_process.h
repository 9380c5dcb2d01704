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

#include <sys/types.h>

namespace quillmar {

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

struct ChildRunOptions {
    std::string execPath;
    std::vector<std::string> args;  // after the program name, passed unchanged
    // nullopt: the child inherits this process's environment. Otherwise exactly these
    // "NAME=value" entries.
    std::optional<std::vector<std::string>> environment;
    // nullopt: the child inherits this process's standard input. Otherwise a pipe that receives
    // exactly these bytes and is then closed (an empty input closes it at once).
    std::optional<std::string_view> input;
    std::size_t captureCapBytes = 102400;  // per stream; bytes beyond it are read and dropped
    ChildTimeoutLadder ladder;
    std::vector<ChildDescriptor> extraDescriptors;  // child numbers must be 3 or above
    // The input is a secret the child may echo: capture buffers are sized once (no stale copies
    // left behind by growth) and wiped on every path where they are not handed to the caller.
    bool inputIsSecret = false;
};

enum class ChildRunEnd {
    launchFailed,  // posix_spawn refused; nothing ran
    inputFailed,   // writing or closing standard input failed; the child was stopped and reaped
    timedOut,      // the ladder ran; captured text is discarded
    exited,        // the child ended by itself (normally or on a signal)
};

struct ChildRunOutcome {
    ChildRunEnd end = ChildRunEnd::launchFailed;
    // For `exited`: the exit code, or the signal number when a signal ended the child.
    int status = -1;
    bool signaled = false;
    // For launchFailed and inputFailed: the system's description of the error (strerror).
    std::string failureText;
    int failureErrno = 0;
    std::string standardOutput;  // raw bytes, at most captureCapBytes
    std::string standardError;   // raw bytes, at most captureCapBytes
};

// Runs one child to completion on the calling thread. Never throws.
ChildRunOutcome runChild(const ChildRunOptions& options);

// The system's text for an errno value, e.g. "No such file or directory".
std::string systemErrorText(int errorNumber);

}  // namespace quillmar
