#pragma once

// CommandPool: the application's own pool of worker threads for control-tool commands, with a
// cancellation token that every run watches. Work runs on a worker; its result is delivered on
// the main thread while the context object still exists and the pool is not shutting down.
// Quitting is bounded: shutdown() drops queued work, cancels what runs (read-only commands stop at
// once, mutations get a short grace), waits a bounded time, then kills and reaps any child left.

#include "process/child_process.h"

#include <QObject>

#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

class QThreadPool;

namespace quillmar {

class CancellationToken;

enum class CommandKind {
    readOnly,  // a list or a status: nothing is lost by stopping it at once
    mutation,  // a change the user asked for: given a short grace to finish before it is stopped
};

class CommandPool : public QObject {
    Q_OBJECT
  public:
    static constexpr double kMutationGraceSeconds = 1.0;
    static constexpr int kDefaultShutdownTimeoutMs = 2500;

    explicit CommandPool(QObject* parent = nullptr);
    ~CommandPool() override;

    // A token for one piece of work that its owner may cancel early (a superseded refresh); the
    // pool's own cancellation reaches it too.
    std::shared_ptr<CancellationToken> newToken() const;
    const std::shared_ptr<CancellationToken>& rootToken() const { return root_; }
    // What a run of the given kind watches: `token`, or the pool's root token when null.
    ChildCancellation cancellationFor(CommandKind kind,
                                      const CancellationToken* token = nullptr) const;

    // Runs `work(cancellation)` on a worker, then `done(result)` on the main thread unless
    // `context` is gone or the pool is shutting down by then.
    template <typename Work, typename Done>
    void submit(QObject* context, CommandKind kind, Work work, Done done,
                std::shared_ptr<CancellationToken> token = nullptr) {
        using Result = std::invoke_result_t<Work&, const ChildCancellation&>;
        submitErased(context, kind, std::move(token),
                     [work = std::move(work), done = std::move(done)](
                         const ChildCancellation& cancellation) mutable -> std::function<void()> {
                         auto result = std::make_shared<Result>(work(cancellation));
                         return [done, result]() mutable { done(std::move(*result)); };
                     });
    }

    // Drops queued work, cancels running work and waits up to `timeoutMs` for the workers, then
    // kills and reaps every child still there. True when every worker ended in time (otherwise
    // the workers are left to the process exit). Later submissions are dropped.
    bool shutdown(int timeoutMs = kDefaultShutdownTimeoutMs);
    bool isShuttingDown() const { return shuttingDown_; }

    // Waits until no work is queued or running (tests).
    bool waitForIdle(int timeoutMs);

  private:
    using ErasedWork = std::function<std::function<void()>(const ChildCancellation&)>;
    void submitErased(QObject* context, CommandKind kind, std::shared_ptr<CancellationToken> token,
                      ErasedWork work);

    std::shared_ptr<CancellationToken> root_;
    QThreadPool* threads_ = nullptr;  // owned; deliberately leaked when shutdown runs out of time
    bool shuttingDown_ = false;
};

}  // namespace quillmar
