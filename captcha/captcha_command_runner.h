#pragma once

// How the CAPTCHA settings window runs its commands. The window hands a CaptchaCommandRequest to
// any CaptchaCommandRunning and gets one CaptchaCommandResult back later, on another thread; tests
// hand it a fake. CaptchaProcessCommandRunner is the real one: a configuration of the child-process
// engine with its own serial worker thread, which exists only while there is work. No Qt.

#include "process/secret_bytes.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillmar {

class CancellationToken;

// Whether a run may be cut short.
class CaptchaCommandCompletionPolicy {
  public:
    enum class Kind {
        boundedRead,  // stopped after timeoutSeconds (reading the state: 15 s)
        // No time limit: the child's own end is awaited (a change). Only the runner going away
        // stops it, after a grace.
        authoritativeMutation,
    };

    static CaptchaCommandCompletionPolicy boundedRead(double timeoutSeconds) {
        return CaptchaCommandCompletionPolicy(Kind::boundedRead, timeoutSeconds);
    }
    static CaptchaCommandCompletionPolicy authoritativeMutation() {
        return CaptchaCommandCompletionPolicy(Kind::authoritativeMutation, 0.0);
    }

    Kind kind() const { return kind_; }
    // The time limit of a bounded read; nothing for a mutation.
    std::optional<double> timeoutSeconds() const {
        return kind_ == Kind::boundedRead ? std::optional<double>(timeoutSeconds_) : std::nullopt;
    }

    friend bool operator==(const CaptchaCommandCompletionPolicy&,
                           const CaptchaCommandCompletionPolicy&) = default;

  private:
    CaptchaCommandCompletionPolicy(Kind kind, double timeoutSeconds)
        : kind_(kind), timeoutSeconds_(timeoutSeconds) {}

    Kind kind_;
    double timeoutSeconds_;  // 0 for mutations, so that equality ignores it there
};

// One command. Move-only: the standard input may hold an API key, and SecretBytes has one owner.
struct CaptchaCommandRequest {
    std::string executablePath;                // the node runtime
    std::vector<std::string> arguments;        // the control script's path, then the command words
    std::optional<SecretBytes> standardInput;  // absent: the child gets no input pipe
    CaptchaCommandCompletionPolicy completionPolicy =
        CaptchaCommandCompletionPolicy::boundedRead(15.0);
};

struct CaptchaCommandResult {
    std::int32_t status = -1;  // the child's exit status, or -1 when the runner gave up
    std::string output;        // standard output, decoded and trimmed
    std::string error;         // standard error likewise (never cleaned), or the runner's text

    friend bool operator==(const CaptchaCommandResult&, const CaptchaCommandResult&) = default;
};

class CaptchaCommandRunning {
  public:
    using Completion = std::function<void(CaptchaCommandResult)>;

    virtual ~CaptchaCommandRunning() = default;
    // Returns at once; `completion` receives the result exactly once, on a thread of the runner's
    // choosing (never assume the main thread).
    virtual void run(CaptchaCommandRequest request, Completion completion) = 0;
};

inline constexpr std::size_t kCaptchaCaptureCapBytes = 65536;
inline constexpr std::string_view kCaptchaCommandQueueLabel = "com.quillmar.captcha.commands";

class CaptchaProcessCommandRunner final : public CaptchaCommandRunning {
  public:
    // `cancelOnQuit` may be the application's root token: cancelling it stops the running command
    // the way destroying the runner does.
    explicit CaptchaProcessCommandRunner(
        std::shared_ptr<const CancellationToken> cancelOnQuit = nullptr);
    CaptchaProcessCommandRunner(const CaptchaProcessCommandRunner&) = delete;
    CaptchaProcessCommandRunner& operator=(const CaptchaProcessCommandRunner&) = delete;
    // Drops the requests that have not started (their completions get a cancelled result), stops
    // the one running (a read at once, a change after a short grace) and joins the worker, so no
    // thread and no child outlives the runner.
    ~CaptchaProcessCommandRunner() override;

    // Queues the request behind every earlier one; the worker runs them one after another in
    // submission order and calls each completion on the worker thread, before starting the next.
    // The worker is started by the first request that finds none and ends as soon as the queue
    // is empty: a window that is only open, or closed, holds no thread.
    void run(CaptchaCommandRequest request, Completion completion) override;

    // One request, synchronously on the calling thread. `cancellation`, when given, stops the run
    // early (the result is then status -1 and the engine's cancellation text).
    static CaptchaCommandResult runSubprocess(const CaptchaCommandRequest& request,
                                              const CancellationToken* cancellation = nullptr);

  private:
    struct Queue;
    static void work(const std::shared_ptr<Queue>& queue);

    std::shared_ptr<Queue> queue_;
};

}  // namespace quillmar
