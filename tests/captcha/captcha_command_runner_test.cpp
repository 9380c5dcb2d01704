/*
 * Tests the process-backed captcha command runner end to end, using /bin/sh scripts and, at the
 * end, the development control tool under node. Most tests build a request with sh and either call
 * the static runSubprocess directly or queue it through run and block on the completion with
 * runAndWait. The queue tests check that requests run one after another on a single named worker
 * thread that exists only while work is pending. Other tests cover the 65536-byte capture cap,
 * trimming and UTF-8 handling, how standard input is fed, the timeout ladder of bounded reads,
 * failures reported as status -1, and what destroying the runner does to running and queued work.
 * noChildLeft checks after the failure cases that no child process is left behind.
 */
#include "captcha/captcha_command_runner.h"
#include "captcha/captcha_gui_contract.h"
#include "process/run_subprocess.h"
#include "tests/support/control_tool.h"
#include "tests/support/process_threads.h"
#include "tests/support/spawned_process.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>

namespace quillmar {
namespace {

using Clock = std::chrono::steady_clock;
using Policy = CaptchaCommandCompletionPolicy;

// Elapsed steady-clock time as fractional seconds, so timing bounds such as 2.2 or 4.5 s can be
// checked directly.
double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// True when this process has no child left, reaped or not.
bool noChildLeft() {
    // waitpid sets errno only when it fails, so it is cleared first so that ECHILD is known to
    // come from this call. With WNOHANG a live child gives 0 and an unreaped one gives its pid,
    // and both count as a child left.
    errno = 0;
    return ::waitpid(-1, nullptr, WNOHANG) == -1 && errno == ECHILD;
}

// Defaults to a 15 s bounded read. standardInput is set only when input is given, so an empty
// string still yields a request with input while nullopt yields one without.
CaptchaCommandRequest sh(const std::string& script, Policy policy = Policy::boundedRead(15.0),
                         std::optional<std::string> input = std::nullopt) {
    CaptchaCommandRequest request;
    request.executablePath = "/bin/sh";
    request.arguments = {"-c", script};
    if (input) {
        request.standardInput.emplace(*input);
    }
    request.completionPolicy = policy;
    return request;
}

// Runs one request through a runner and waits for its completion (at most 20 s, so that a
// runner that never answers fails the test instead of hanging it).
std::optional<CaptchaCommandResult> runAndWait(CaptchaCommandRunning& runner,
                                               CaptchaCommandRequest request) {
    // The promise is shared with the completion so it stays alive if the wait below gives up and
    // this frame returns first.
    auto promise = std::make_shared<std::promise<CaptchaCommandResult>>();
    std::future<CaptchaCommandResult> future = promise->get_future();
    runner.run(std::move(request),
               [promise](CaptchaCommandResult result) { promise->set_value(std::move(result)); });
    if (future.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
        return std::nullopt;
    }
    return future.get();
}

std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    // Reads the whole file as raw bytes; a missing file gives an empty string.
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// --- Queue ---------------------------------------------------------------------------------------

TEST(CaptchaRunner, RunsRequestsInOrderOnOneNamedWorkerAfterEachCompletion) {
    testing::TemporaryDirectory dir;
    const std::string marker = dir.str() + "/first-completed";
    std::mutex mutex;
    std::vector<std::thread::id> threads;
    std::string firstThreadName;
    auto secondDone = std::make_shared<std::promise<CaptchaCommandResult>>();

    CaptchaProcessCommandRunner runner;
    runner.run(sh("sleep 0.3; echo first"), [&](CaptchaCommandResult result) {
        // Linux thread names fit in 16 bytes with the terminator, so 32 is ample.
        char name[32] = {};
        pthread_getname_np(pthread_self(), name, sizeof name);
        // Slow on purpose: the second child must not start before this returns.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        std::ofstream(marker) << result.output;
        std::lock_guard<std::mutex> lock(mutex);
        threads.push_back(std::this_thread::get_id());
        firstThreadName = name;
    });
    // Prints "too-early" unless the first completion has already written the marker, so the
    // expected "first" proves this child started only after that completion, sleep included, had
    // returned.
    runner.run(sh("[ -e '" + marker + "' ] && cat '" + marker + "' || echo too-early"),
               [&, secondDone](CaptchaCommandResult result) {
                   {
                       std::lock_guard<std::mutex> lock(mutex);
                       threads.push_back(std::this_thread::get_id());
                   }
                   secondDone->set_value(std::move(result));
               });

    std::future<CaptchaCommandResult> second = secondDone->get_future();
    ASSERT_EQ(second.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_EQ(second.get(), (CaptchaCommandResult{0, "first", ""}));
    std::lock_guard<std::mutex> lock(mutex);
    ASSERT_EQ(threads.size(), 2u);
    EXPECT_EQ(threads[0], threads[1]);
    EXPECT_NE(threads[0], std::this_thread::get_id());
    EXPECT_EQ(firstThreadName, "com.quillmar.ca");  // the label, cut to Linux's 15 bytes
}

// Counts threads carrying the queue label, through the test support helper.
int captchaWorkerThreads() {
    return testing::threadsNamed(kCaptchaCommandQueueLabel);
}

// Polls every 10 ms, since the worker may outlive its last completion briefly. The final recount
// makes the result reflect the state at the deadline.
bool noCaptchaWorkerWithin(std::chrono::seconds limit) {
    const auto deadline = Clock::now() + limit;
    while (captchaWorkerThreads() != 0 && Clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return captchaWorkerThreads() == 0;
}

TEST(CaptchaRunner, HoldsAThreadOnlyWhileItHasWork) {
    CaptchaProcessCommandRunner runner;
    EXPECT_EQ(captchaWorkerThreads(), 0);

    // Starts at -1 so a completion that never ran cannot pass for a count of 0 or 1.
    std::atomic<int> workersDuringCompletion{-1};
    auto done = std::make_shared<std::promise<void>>();
    runner.run(sh("echo one"), [&, done](CaptchaCommandResult) {
        workersDuringCompletion = captchaWorkerThreads();
        done->set_value();
    });
    ASSERT_EQ(done->get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);
    // While a completion runs, exactly one worker exists.
    EXPECT_EQ(workersDuringCompletion, 1);
    EXPECT_TRUE(noCaptchaWorkerWithin(std::chrono::seconds(10)));

    // Work after an idle spell gets a new worker, and still one request after the other.
    std::vector<std::string> outputs;
    std::mutex mutex;
    auto record = [&](CaptchaCommandResult result) {
        std::lock_guard<std::mutex> lock(mutex);
        outputs.push_back(result.output);
    };
    // "two" sleeps 0.2 s yet is still recorded before "three", and both before "four" returns,
    // because a single worker takes the requests in order.
    runner.run(sh("sleep 0.2; echo two"), record);
    runner.run(sh("echo three"), record);
    EXPECT_EQ(runAndWait(runner, sh("echo four"))->output, "four");
    EXPECT_EQ(outputs, (std::vector<std::string>{"two", "three"}));
    EXPECT_TRUE(noCaptchaWorkerWithin(std::chrono::seconds(10)));
}

// --- Capture and input ---------------------------------------------------------------------------

TEST(CaptchaRunner, KeepsAtMost65536BytesOfEachStream) {
    // Exactly at the cap, one byte over, and far over. Each stream keeps its first 65536 bytes.
    // Status 0 at 300000 bytes shows the rest is read and dropped rather than left to stall the
    // writer until the timeout.
    for (const int bytes : {65536, 65537, 300000}) {
        const std::string n = std::to_string(bytes);
        const CaptchaCommandResult r = CaptchaProcessCommandRunner::runSubprocess(
            sh("head -c " + n + " /dev/zero | tr '\\0' x; head -c " + n +
               " /dev/zero | tr '\\0' y >&2"));
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.output, std::string(65536, 'x')) << bytes;
        EXPECT_EQ(r.error, std::string(65536, 'y')) << bytes;
    }
}

TEST(CaptchaRunner, PassesBothStreamsThroughDecodedAndTrimmedButNeverCleaned) {
    const std::string hex(64, 'a');
    // A status of 2 and its document are the contract's business; standard error is kept as the
    // tool wrote it (no truncation, no masking), and an echo of the input is not redacted.
    const CaptchaCommandResult r = CaptchaProcessCommandRunner::runSubprocess(
        sh("read -r k; printf ' \\n{\"k\":\"%s\"}\\342\\200\\250\\n' \"$k\"; "
           "printf '\\tBearer abc.def " +
               hex + "\\n' >&2; exit 2",
           Policy::authoritativeMutation(), std::string("cle-secrete\n")));
    // Status 2 passes through unchanged. Standard output loses the leading space and newline and
    // the trailing escaped bytes and newline. Standard error keeps its text but loses the tab and
    // the newline.
    EXPECT_EQ(r, (CaptchaCommandResult{2, "{\"k\":\"cle-secrete\"}", "Bearer abc.def " + hex}));

    // The byte \377 is never valid UTF-8, so the whole of standard output becomes empty rather
    // than "ok". Standard error is trimmed from " fine \n" to "fine".
    const CaptchaCommandResult invalid =
        CaptchaProcessCommandRunner::runSubprocess(sh("printf 'ok\\377'; echo ' fine ' >&2"));
    EXPECT_EQ(invalid, (CaptchaCommandResult{0, "", "fine"}));
}

TEST(CaptchaRunner, InputIsFedAsBytesAndAbsentInputIsOurOwn) {
    // The length 4 keeps the embedded NUL. od shows the bytes as 61 00 ff 0a and tr joins them,
    // giving "6100ff0a", so the input reaches the child unchanged.
    const CaptchaCommandResult bytes = CaptchaProcessCommandRunner::runSubprocess(
        sh("od -An -tx1 | tr -d ' \\n'", Policy::boundedRead(15.0), std::string("a\0\xFF\n", 4)));
    EXPECT_EQ(bytes, (CaptchaCommandResult{0, "6100ff0a", ""}));

    const auto start = Clock::now();
    // An empty input is still delivered and closed, so cat sees end of input at once and the
    // script ends well inside 5 s.
    const CaptchaCommandResult empty = CaptchaProcessCommandRunner::runSubprocess(
        sh("cat; echo done", Policy::boundedRead(15.0), std::string()));
    EXPECT_EQ(empty, (CaptchaCommandResult{0, "done", ""}));
    EXPECT_LT(secondsSince(start), 5.0);

    // No input: the child's standard input is this process's, not a pipe of its own.
    char ours[256] = {};
    // readlink does not add a terminator, hence the size minus one. n of 0 or less means fd 0 is
    // not readable as a link, and then the child's readlink, with its error hidden, prints
    // nothing.
    const ssize_t n = ::readlink("/proc/self/fd/0", ours, sizeof ours - 1);
    const CaptchaCommandResult inherited =
        CaptchaProcessCommandRunner::runSubprocess(sh("readlink /proc/self/fd/0 2>/dev/null"));
    EXPECT_EQ(inherited.output, n > 0 ? std::string(ours, static_cast<std::size_t>(n)) : "");
}

// --- Giving up -----------------------------------------------------------------------------------

TEST(CaptchaRunner, BoundedReadRunsTheLadderAndEndsWithTheTimeOutText) {
    // minSeconds and maxSeconds bracket the wall time expected for the whole run, ladder included.
    struct Case {
        const char* script;
        double timeout;
        const char* error;
        double minSeconds;
        double maxSeconds;
    };
    // With the trap the shell ignores TERM, and the exec'd sleep keeps ignoring it, so only the
    // kill 2 s later ends it: 0.25 + 2 gives about 2.25 s, inside 2.2 to 4.5.
    const Case cases[] = {
        {"echo partial; exec sleep 30", 1.0, "Subprocess execution timed out after 1.0 seconds.",
         1.0, 2.5},
        // Deaf to SIGTERM: killed 2 s after the request to terminate.
        {"trap '' TERM; echo partial; exec sleep 30", 0.25,
         "Subprocess execution timed out after 0.25 seconds.", 2.2, 4.5},
    };
    for (const Case& c : cases) {
        const auto start = Clock::now();
        const CaptchaCommandResult r = CaptchaProcessCommandRunner::runSubprocess(
            sh(c.script, Policy::boundedRead(c.timeout)));
        const double seconds = secondsSince(start);
        // Partial output is discarded on timeout. The text repeats the limit as given, so 1.0 and
        // 0.25 both appear.
        EXPECT_EQ(r, (CaptchaCommandResult{-1, "", c.error})) << c.script;
        EXPECT_GE(seconds, c.minSeconds) << c.script;
        EXPECT_LT(seconds, c.maxSeconds) << c.script;
        EXPECT_TRUE(noChildLeft()) << c.script;
    }
}

// The same 1.5 s script times out under a 0.5 s read but runs to completion as a mutation, keeping
// exit status 3 and its output.
TEST(CaptchaRunner, AuthoritativeMutationOutlivesWhatWouldTimeOutARead) {
    const std::string script = "sleep 1.5; echo stored; exit 3";
    const CaptchaCommandResult read =
        CaptchaProcessCommandRunner::runSubprocess(sh(script, Policy::boundedRead(0.5)));
    EXPECT_EQ(read.error, "Subprocess execution timed out after 0.5 seconds.");

    const auto start = Clock::now();
    const CaptchaCommandResult change =
        CaptchaProcessCommandRunner::runSubprocess(sh(script, Policy::authoritativeMutation()));
    EXPECT_EQ(change, (CaptchaCommandResult{3, "stored", ""}));
    EXPECT_GE(secondsSince(start), 1.5);
}

TEST(CaptchaRunner, GivesUpWithMinusOneAndLeavesNoChild) {
    CaptchaProcessCommandRunner runner;

    // An executable that cannot be started is reported as status -1 with the system's error text.
    CaptchaCommandRequest missing = sh("");
    missing.executablePath = "/nonexistent/node";
    EXPECT_EQ(runAndWait(runner, std::move(missing)),
              (CaptchaCommandResult{-1, "", "No such file or directory"}));

    // A megabyte does not fit in the pipe, so the write meets the closed input. The change has no
    // time limit: were the child left running, nothing would ever end it.
    const std::string big(1 << 20, 'k');
    // One script closes its input and lingers, the other exits at once. Either way the write of
    // the megabyte fails with "Broken pipe", and the 5 s bound and noChildLeft show the lingering
    // sleep was ended and reaped.
    for (const char* script : {"exec 0<&-; exec sleep 30", "exit 0"}) {
        const auto start = Clock::now();
        EXPECT_EQ(runAndWait(runner, sh(script, Policy::authoritativeMutation(), big)),
                  (CaptchaCommandResult{-1, "", "Broken pipe"}))
            << script;
        EXPECT_LT(secondsSince(start), 5.0) << script;
        EXPECT_TRUE(noChildLeft()) << script;
    }
}

TEST(CaptchaRunner, DestructionDropsQueuedRequestsAndStopsTheRunningOne) {
    testing::TemporaryDirectory dir;
    const std::string marker = dir.str() + "/queued-request-ran";
    std::mutex mutex;
    std::vector<CaptchaCommandResult> results;
    auto record = [&](CaptchaCommandResult result) {
        std::lock_guard<std::mutex> lock(mutex);
        results.push_back(std::move(result));
    };

    // Each child says when it runs, so that the runner is destroyed with one of them running.
    const std::string running = dir.str() + "/running";
    // Waits up to 20 s for the child's file, then removes it so the next request can reuse the
    // path. It returns false if the file never appeared.
    const auto startedRunning = [&running] {
        const auto deadline = Clock::now() + std::chrono::seconds(20);
        while (!std::filesystem::exists(running) && Clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return std::filesystem::remove(running);
    };

    auto runner = std::make_unique<CaptchaProcessCommandRunner>();
    // The 60 s limit and 30 s sleep mean that only destroying the runner can end this child
    // quickly. The second request stays queued behind it.
    runner->run(sh("touch '" + running + "'; exec sleep 30", Policy::boundedRead(60.0)), record);
    runner->run(sh("touch '" + marker + "'", Policy::authoritativeMutation()), record);
    ASSERT_TRUE(startedRunning());
    const auto start = Clock::now();
    // Destruction returns in under 3 s, well before the sleep would end.
    runner.reset();
    EXPECT_LT(secondsSince(start), 3.0);

    const CaptchaCommandResult cancelled{-1, "", kSubprocessCancelledText};
    // Both completions still run: the running child is stopped and the queued request is answered
    // without running, as the absent marker shows.
    EXPECT_EQ(results, (std::vector<CaptchaCommandResult>{cancelled, cancelled}));
    EXPECT_FALSE(std::filesystem::exists(marker));
    EXPECT_TRUE(noChildLeft());

    // A change that finishes within its grace is not cut short.
    results.clear();
    runner = std::make_unique<CaptchaProcessCommandRunner>();
    // A mutation that ends 0.3 s after destruction begins keeps its real result instead of the
    // cancelled one.
    runner->run(
        sh("touch '" + running + "'; sleep 0.3; echo stored", Policy::authoritativeMutation()),
        record);
    ASSERT_TRUE(startedRunning());
    runner.reset();
    EXPECT_EQ(results, (std::vector<CaptchaCommandResult>{{0, "stored", ""}}));

    // A completion may drop the last reference to its own runner; the worker cannot join itself,
    // so it finishes on its own, still answering what was queued behind.
    auto* selfDestroying = new CaptchaProcessCommandRunner;
    auto queuedDone = std::make_shared<std::promise<CaptchaCommandResult>>();
    selfDestroying->run(sh("echo first"),
                        [selfDestroying](CaptchaCommandResult) { delete selfDestroying; });
    selfDestroying->run(sh("touch '" + marker + "'"), [queuedDone](CaptchaCommandResult result) {
        queuedDone->set_value(std::move(result));
    });
    std::future<CaptchaCommandResult> queued = queuedDone->get_future();
    ASSERT_EQ(queued.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    // The request queued behind the self-deleting completion is answered as cancelled.
    EXPECT_EQ(queued.get(), cancelled);
}

// --- Against the development control tool --------------------------------------------------------

class CaptchaRunnerWithControlTool : public ::testing::Test {
  protected:
    static constexpr const char* kLocalStamp = "2024-03-01T08:00:00.000Z";

    // Runs node on the control tool through env, with HOME pointed at the temporary directory so
    // that the tool's state lives there and is inspected at the end.
    CaptchaCommandRequest request(std::vector<std::string> words, Policy policy,
                                  std::optional<SecretBytes> input = std::nullopt) const {
        CaptchaCommandRequest r;
        r.executablePath = "/usr/bin/env";
        r.arguments = {"HOME=" + home_.str(), "PATH=/usr/local/bin:/usr/bin:/bin", "node",
                       testing::controlToolPath()};
        r.arguments.insert(r.arguments.end(), words.begin(), words.end());
        r.standardInput = std::move(input);
        r.completionPolicy = policy;
        return r;
    }

    // Reads are bounded at 15 s and stamped with kLocalStamp unless another stamp is given.
    std::optional<CaptchaCommandResult> get(const std::string& stamp = kLocalStamp) {
        return runAndWait(runner_, request(CaptchaGUIContract::captchaGetArguments("local", stamp),
                                           Policy::boundedRead(15.0)));
    }

    // Returns nullopt when the contract builds no payload, which fails the has_value assertions in
    // the test.
    std::optional<CaptchaCommandResult> set(bool enabled, const std::string& provider,
                                            std::optional<std::string_view> key) {
        std::optional<SecretBytes> payload =
            CaptchaGUIContract::makeCaptchaMutationPayload(enabled, provider, key, false);
        if (!payload) {
            return std::nullopt;
        }
        return runAndWait(runner_,
                          request(CaptchaGUIContract::captchaSetArguments("local", kLocalStamp),
                                  Policy::authoritativeMutation(), std::move(payload)));
    }

    // Declared before runner_, so the runner is destroyed first, while the home directory still
    // exists.
    testing::TemporaryDirectory home_;
    CaptchaProcessCommandRunner runner_;
};

TEST_F(CaptchaRunnerWithControlTool, ReadsAndChangesTheSettingsWithoutTheKeyComingBack) {
    using CaptchaGUIContract::parseCaptchaMutationOutcome;
    using CaptchaGUIContract::parseCaptchaRedactedState;

    const auto initial = get();
    ASSERT_TRUE(initial.has_value());
    ASSERT_EQ(initial->status, 0) << initial->error;
    EXPECT_EQ(parseCaptchaRedactedState(initial->output),
              (CaptchaRedactedState{"local", false, std::nullopt, false}));

    // The padded, mixed-case provider is stored trimmed and lowercased, and the padded key shows
    // up only as the presence flag.
    const auto saved = set(true, " CapSolver ", " cle-secrete ");
    ASSERT_TRUE(saved.has_value());
    ASSERT_EQ(saved->status, 0) << saved->error;
    const CaptchaRedactedState stored{"local", true, "capsolver", true};
    EXPECT_EQ(parseCaptchaMutationOutcome(saved->output),
              (CaptchaMutationOutcome{stored, std::nullopt}));
    EXPECT_EQ(parseCaptchaRedactedState(get().value().output), stored);

    // Another incarnation's stamp is refused with a message and no document.
    const auto stale = get("2000-01-01T00:00:00.000Z");
    ASSERT_TRUE(stale.has_value());
    EXPECT_EQ(stale->status, 1);
    EXPECT_EQ(stale->output, "");
    EXPECT_NE(stale->error, "");

    // Stored, but the realm did not restart: status 2 and the partial failure.
    ASSERT_EQ(testing::controlTool(home_.str(), {"dev", "captcha-fault", "restart-fail"}).status,
              0);
    const auto partial = set(false, "2Captcha", std::nullopt);
    ASSERT_TRUE(partial.has_value());
    EXPECT_EQ(partial->status, CaptchaGUIContract::partialMutationExitStatus);
    // The state after the partial failure still shows a key present even though this call passed
    // none.
    EXPECT_EQ(parseCaptchaMutationOutcome(partial->output),
              (CaptchaMutationOutcome{{"local", false, "2captcha", true},
                                      CaptchaMutationPartialFailure::restartFailed}));

    // No file in the tool's state directory contains the key text.
    for (const auto& entry : std::filesystem::directory_iterator(
             std::filesystem::path(home_.str()) / ".quillmar-dev-control")) {
        EXPECT_EQ(readFile(entry.path()).find("cle-secrete"), std::string::npos) << entry.path();
    }
}

}  // namespace
}  // namespace quillmar
