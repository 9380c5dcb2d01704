#include "captcha/captcha_command_runner.h"

#include "process/cancellation_token.h"
#include "process/child_process.h"
#include "process/run_subprocess.h"

#include <cmath>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

#include <pthread.h>

namespace quillmar {
namespace {

// When the runner goes away (or the application quits) in the middle of a change, the change gets
// this long to finish by itself before it is stopped: cutting a write short needlessly could leave
// the user believing a setting was saved. Reads are stopped at once.
constexpr double kMutationCancelGraceSeconds = 1.0;
constexpr double kCancelTerminateGraceSeconds = 0.5;

// The engine's ladder needs a finite, non-negative limit; an infinite one means no limit at all.
std::optional<double> ladderTimeout(const CaptchaCommandCompletionPolicy& policy) {
    const std::optional<double> seconds = policy.timeoutSeconds();
    if (!seconds || std::isinf(*seconds)) {
        return std::nullopt;
    }
    return *seconds >= 0.0 ? *seconds : 0.0;  // NaN and negative limits end at once
}

CaptchaCommandResult cancelledResult() {
    return CaptchaCommandResult{-1, "", kSubprocessCancelledText};
}

void setThreadName(std::string_view label) {
    // Linux keeps 15 bytes of a thread name.
    const std::string name(label.substr(0, 15));
    pthread_setname_np(pthread_self(), name.c_str());
}

}  // namespace

struct CaptchaProcessCommandRunner::Queue {
    struct Job {
        CaptchaCommandRequest request;
        Completion completion;
    };

    explicit Queue(std::shared_ptr<const CancellationToken> parent)
        : cancellation(std::move(parent)) {}

    std::mutex mutex;
    std::deque<Job> pending;
    bool stopping = false;
    // A worker is running (or about to): it takes every job queued before it sees the queue empty.
    bool workerRunning = false;
    // The latest worker; one that has ended is joined when the next one starts or at the end.
    std::thread worker;
    CancellationToken cancellation;
};

CaptchaProcessCommandRunner::CaptchaProcessCommandRunner(
    std::shared_ptr<const CancellationToken> cancelOnQuit)
    : queue_(std::make_shared<Queue>(std::move(cancelOnQuit))) {}

CaptchaProcessCommandRunner::~CaptchaProcessCommandRunner() {
    // Queued requests are dropped rather than finished: a change that never started is not worth
    // keeping a closing window (or a quitting launcher) waiting for. Each still gets its completion
    // once, with the cancelled result, from the worker.
    std::thread worker;
    {
        std::lock_guard<std::mutex> lock(queue_->mutex);
        queue_->stopping = true;
        worker = std::move(queue_->worker);
    }
    queue_->cancellation.cancel();
    if (!worker.joinable()) {
        return;
    }
    if (worker.get_id() == std::this_thread::get_id()) {
        worker.detach();  // it returns from this completion, drops the rest and ends
    } else {
        worker.join();
    }
}

void CaptchaProcessCommandRunner::run(CaptchaCommandRequest request, Completion completion) {
    std::thread ended;
    {
        std::lock_guard<std::mutex> lock(queue_->mutex);
        queue_->pending.push_back(Queue::Job{std::move(request), std::move(completion)});
        if (queue_->workerRunning) {
            return;  // the running worker takes it after the jobs before it
        }
        // No worker: the previous one (if any) has left its loop and is ending; it is joined
        // below, out of the lock, and a new one takes the queue. The worker holds the queue too,
        // so a runner destroyed by one of its own completions lets the thread finish on its own.
        queue_->workerRunning = true;
        ended = std::move(queue_->worker);
        queue_->worker = std::thread([queue = queue_] { work(queue); });
    }
    if (ended.joinable()) {
        ended.join();
    }
}

void CaptchaProcessCommandRunner::work(const std::shared_ptr<Queue>& queue) {
    setThreadName(kCaptchaCommandQueueLabel);
    for (;;) {
        std::optional<Queue::Job> job;
        {
            std::lock_guard<std::mutex> lock(queue->mutex);
            if (queue->stopping) {
                break;
            }
            if (queue->pending.empty()) {
                queue->workerRunning = false;  // idle: the thread ends; the next job starts one
                return;
            }
            job.emplace(std::move(queue->pending.front()));
            queue->pending.pop_front();
        }
        CaptchaCommandResult result = runSubprocess(job->request, &queue->cancellation);
        job->request.standardInput.reset();  // the payload is wiped before anyone hears back
        if (job->completion) {
            job->completion(std::move(result));
        }
    }

    std::deque<Queue::Job> dropped;
    {
        std::lock_guard<std::mutex> lock(queue->mutex);
        dropped.swap(queue->pending);
    }
    for (Queue::Job& job : dropped) {
        job.request.standardInput.reset();
        if (job.completion) {
            job.completion(cancelledResult());
        }
    }
}

CaptchaCommandResult CaptchaProcessCommandRunner::runSubprocess(
    const CaptchaCommandRequest& request, const CancellationToken* cancellation) {
    const CaptchaCommandCompletionPolicy& policy = request.completionPolicy;
    const bool isMutation =
        policy.kind() == CaptchaCommandCompletionPolicy::Kind::authoritativeMutation;

    ChildRunOptions options;
    options.execPath = request.executablePath;
    options.args = request.arguments;
    // Without input the child keeps our standard input: it gets no pipe of its own.
    if (request.standardInput) {
        options.inputMode = ChildStreamMode::pipe;
        options.input = request.standardInput->view();
        // The payload holds the API key, and a careless tool may echo it.
        options.capturesAreSecret = !request.standardInput->empty();
    }
    options.outputCapBytes = kCaptchaCaptureCapBytes;
    options.errorCapBytes = kCaptchaCaptureCapBytes;
    options.ladder.timeoutSeconds = ladderTimeout(policy);
    options.ladder.terminateGraceSeconds = 2.0;
    options.ladder.killWaitSeconds = 1.0;
    options.cancellation.token = cancellation;
    options.cancellation.graceSeconds = isMutation ? kMutationCancelGraceSeconds : 0.0;
    options.cancellation.terminateGraceSeconds = kCancelTerminateGraceSeconds;

    ChildRunOutcome outcome = runChild(options);
    CaptchaCommandResult result;
    switch (outcome.end) {
        case ChildRunEnd::launchFailed:
        case ChildRunEnd::inputFailed:
            // The engine has already stopped and reaped a child that refused its input.
            result.error = outcome.failureText;
            return result;
        case ChildRunEnd::timedOut:
            result.error = "Subprocess execution timed out after " +
                           formatSeconds(policy.timeoutSeconds().value_or(0.0)) + " seconds.";
            return result;
        case ChildRunEnd::cancelled:
            return cancelledResult();
        case ChildRunEnd::exited:
            break;
    }
    result.status = outcome.status;
    result.output = decodeCaptured(outcome.standardOutput);
    result.error = decodeCaptured(outcome.standardError);
    if (options.capturesAreSecret) {
        secureWipe(outcome.standardOutput);
        secureWipe(outcome.standardError);
    }
    return result;
}

}  // namespace quillmar
