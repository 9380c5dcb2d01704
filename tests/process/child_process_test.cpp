#include "process/child_process.h"
#include "process/run_subprocess.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace quillmar {
namespace {

using Clock = std::chrono::steady_clock;

ProcessResult sh(const std::string& script, const std::optional<std::string>& input = std::nullopt,
                 double timeout = kDefaultSubprocessTimeoutSeconds) {
    return runSubprocess("/bin/sh", {"-c", script}, input, timeout);
}

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The shell's own open descriptors among the first 64, by the shell's built-in test only (a glob
// or an external command would open descriptors of its own).
constexpr const char* kListOpenDescriptors =
    "i=0; out=''; while [ $i -lt 64 ]; do [ -e /proc/$$/fd/$i ] && out=\"$out${out:+ }$i\"; "
    "i=$((i+1)); done; printf %s \"$out\"";

// True when this process has no child left, reaped or not.
bool noChildLeft() {
    errno = 0;
    return ::waitpid(-1, nullptr, WNOHANG) == -1 && errno == ECHILD;
}

TEST(RunSubprocess, CapsEachStreamAtTheLimit) {
    struct Case {
        int bytes;
        std::size_t expected;
    };
    for (const Case c : {Case{102400, 102400}, Case{102401, 102400}, Case{300000, 102400}}) {
        const std::string script = "head -c " + std::to_string(c.bytes) +
                                   " /dev/zero | tr '\\0' x; head -c " + std::to_string(c.bytes) +
                                   " /dev/zero | tr '\\0' y >&2";
        const ProcessResult r = sh(script);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.output, std::string(c.expected, 'x')) << c.bytes;
        // Error text is cut to 1000 characters by the sanitiser after capture.
        EXPECT_EQ(r.error, std::string(1000, 'y') + "\n... [truncated]") << c.bytes;
    }
}

TEST(RunSubprocess, CharacterCutByTheCapEmptiesThatStreamOnly) {
    // 102,399 ASCII bytes then "é": the cap keeps only its first byte, so stdout is not UTF-8.
    const ProcessResult r =
        sh("head -c 102399 /dev/zero | tr '\\0' a; printf '\\303\\251'; echo fine >&2");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.output, "");
    EXPECT_EQ(r.error, "fine");
}

TEST(RunSubprocess, InputIsFedAndMaskedInBothStreams) {
    const ProcessResult r =
        sh("read -r line; echo \"got [$line] twice $line\"; echo \"bad $line\" >&2; exit 4",
           std::string("s3cret-ticket"));
    EXPECT_EQ(r.status, 4);
    EXPECT_EQ(r.output, "got [***] twice ***");
    EXPECT_EQ(r.error, "bad ***");
}

TEST(RunSubprocess, EmptyInputClosesStandardInputAtOnce) {
    const auto start = Clock::now();
    const ProcessResult r = sh("cat; echo done", std::string());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.output, "done");
    EXPECT_LT(secondsSince(start), 5.0);
}

TEST(RunSubprocess, TrimsUnicodeWhiteSpaceAndDropsInvalidUtf8) {
    const ProcessResult r = sh("printf '\\n\\t hello \\342\\200\\250\\n'; printf '\\377oops' >&2");
    EXPECT_EQ(r.output, "hello");
    EXPECT_EQ(r.error, "");
}

TEST(RunSubprocess, ReportsExitCodeOrSignalNumber) {
    EXPECT_EQ(sh("echo warning >&2; exit 0"), (ProcessResult{0, "", "warning"}));
    EXPECT_EQ(sh("exit 3").status, 3);
    EXPECT_EQ(sh("kill -KILL $$").status, SIGKILL);
}

TEST(RunSubprocess, MissingExecutableFailsAtOnce) {
    const auto start = Clock::now();
    const ProcessResult r = runSubprocess("/nonexistent/node", {"x"});
    EXPECT_EQ(r, (ProcessResult{-1, "", "No such file or directory"}));
    EXPECT_LT(secondsSince(start), 1.0);
    const ProcessResult notExecutable = runSubprocess("/tmp", {});
    EXPECT_EQ(notExecutable.status, -1);
    EXPECT_EQ(notExecutable.error, "Permission denied");
}

TEST(RunSubprocess, TimeOutLadderTermThenKill) {
    // One child leaves on SIGTERM, the other ignores it and needs the SIGKILL 2 s later.
    auto start = Clock::now();
    const ProcessResult polite = sh("exec sleep 30", std::nullopt, 0.5);
    const double politeSeconds = secondsSince(start);
    start = Clock::now();
    const ProcessResult stubborn =
        sh("trap '' TERM; echo partial; exec sleep 30", std::nullopt, 0.5);
    const double stubbornSeconds = secondsSince(start);

    const ProcessResult expected{-1, "", "Subprocess execution timed out after 0.5 seconds."};
    EXPECT_EQ(polite, expected);
    EXPECT_EQ(stubborn, expected);
    EXPECT_GE(stubbornSeconds - politeSeconds, 1.5);
    EXPECT_LT(stubbornSeconds, 0.5 + 2.0 + 1.0 + 1.0);
    EXPECT_TRUE(noChildLeft());
}

TEST(RunSubprocess, ChildThatLeavesBeforeReadingInputIsAWriteFailure) {
    // A megabyte cannot fit in the pipe, so the write meets a closed pipe: that must be a result,
    // not a SIGPIPE ending this test process, and the child must be reaped.
    const std::string big(1 << 20, 'x');
    const ProcessResult r = runSubprocess("/bin/true", {}, big);
    EXPECT_EQ(r, (ProcessResult{-1, "", "Broken pipe"}));
    EXPECT_TRUE(noChildLeft());
}

TEST(RunSubprocess, ChildThatClosesInputButKeepsRunningIsStoppedAndReaped) {
    const std::string big(1 << 20, 'x');
    const auto start = Clock::now();
    const ProcessResult r = sh("exec 0<&-; exec sleep 30", big);
    EXPECT_EQ(r, (ProcessResult{-1, "", "Broken pipe"}));
    EXPECT_LT(secondsSince(start), 5.0);
    EXPECT_TRUE(noChildLeft());
}

TEST(RunSubprocess, NoDescriptorOfTheParentLeaksIntoTheChild) {
    const int leaky = ::open("/dev/null", O_RDONLY);  // deliberately without O_CLOEXEC
    ASSERT_GE(leaky, 0);
    const ProcessResult r = sh(kListOpenDescriptors);
    ::close(leaky);
    EXPECT_EQ(r.output, "0 1 2");
}

TEST(RunChild, ExtraDescriptorsFollowThePlan) {
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    ChildRunOptions options;
    options.execPath = "/bin/sh";
    options.args = {"-c", std::string("echo via-three >&3; ") + kListOpenDescriptors};
    options.extraDescriptors = {{fds[1], 3}};
    const ChildRunOutcome outcome = runChild(options);
    ::close(fds[1]);
    char buffer[64] = {};
    const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
    ::close(fds[0]);
    EXPECT_EQ(outcome.end, ChildRunEnd::exited);
    EXPECT_EQ(outcome.standardOutput, "0 1 2 3");
    EXPECT_EQ(std::string(buffer, n > 0 ? static_cast<std::size_t>(n) : 0), "via-three\n");

    options.extraDescriptors = {{fds[1], 5}};  // a gap in the plan is refused, nothing runs
    EXPECT_EQ(runChild(options).end, ChildRunEnd::launchFailed);
}

TEST(RunChild, EnvironmentIsExactlyWhatWasGiven) {
    ChildRunOptions options;
    options.execPath = "/usr/bin/env";
    options.environment = std::vector<std::string>{"HOME=/tmp/h", "PATH=/usr/bin:/bin"};
    const ChildRunOutcome outcome = runChild(options);
    EXPECT_EQ(outcome.standardOutput, "HOME=/tmp/h\nPATH=/usr/bin:/bin\n");
}

TEST(RunSubprocess, ConcurrentRunsStayApart) {
    std::vector<std::thread> threads;
    std::vector<ProcessResult> results(6);
    for (std::size_t i = 0; i < results.size(); ++i) {
        threads.emplace_back([i, &results] {
            results[i] =
                sh("read -r x; sleep 0.2; echo out-$x; echo err-$x >&2", "n" + std::to_string(i));
        });
    }
    for (std::thread& t : threads) {
        t.join();
    }
    for (std::size_t i = 0; i < results.size(); ++i) {
        // Each child echoes its own input, which the runner masks: nothing of another run.
        EXPECT_EQ(results[i], (ProcessResult{0, "out-***", "err-***"}));
    }
}

}  // namespace
}  // namespace quillmar
