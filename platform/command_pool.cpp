#include "platform/command_pool.h"

#include "process/cancellation_token.h"

#include <QMetaObject>
#include <QPointer>
#include <QThread>
#include <QThreadPool>

#include <algorithm>

namespace quillmar {

CommandPool::CommandPool(QObject* parent)
    : QObject(parent), root_(std::make_shared<CancellationToken>()), threads_(new QThreadPool) {
    // Workers spend their time waiting on control-tool children, not computing: one per core
    // would let two slow refreshes hold up every realm action and pairing behind them.
    threads_->setMaxThreadCount(std::max(8, QThread::idealThreadCount()));
}

CommandPool::~CommandPool() {
    if (!shuttingDown_) {
        shutdown();
    }
    // After a shutdown that ran out of time the workers may still run: leave them to the exit
    // rather than block in QThreadPool's destructor.
    if (threads_ != nullptr && threads_->activeThreadCount() == 0) {
        delete threads_;
    }
    threads_ = nullptr;
}

std::shared_ptr<CancellationToken> CommandPool::newToken() const {
    return std::make_shared<CancellationToken>(root_);
}

ChildCancellation CommandPool::cancellationFor(CommandKind kind,
                                               const CancellationToken* token) const {
    ChildCancellation cancellation;
    cancellation.token = token != nullptr ? token : root_.get();
    cancellation.graceSeconds = kind == CommandKind::mutation ? kMutationGraceSeconds : 0.0;
    return cancellation;
}

void CommandPool::submitErased(QObject* context, CommandKind kind,
                               std::shared_ptr<CancellationToken> token, ErasedWork work) {
    if (shuttingDown_) {
        return;
    }
    QPointer<QObject> weakContext(context);
    QPointer<CommandPool> weakPool(this);
    if (!token) {
        token = root_;
    }
    const ChildCancellation cancellation = cancellationFor(kind, token.get());
    threads_->start([weakContext, weakPool, token, cancellation, work = std::move(work)] {
        std::function<void()> deliver = work(cancellation);
        // Delivered through the pool, which lives on the main thread; only the main thread
        // looks at the weak references (the context may be destroyed there at any moment).
        QMetaObject::invokeMethod(
            weakPool.data(),
            [weakContext, weakPool, deliver = std::move(deliver)]() mutable {
                if (weakContext && weakPool && !weakPool->isShuttingDown()) {
                    deliver();
                }
            },
            Qt::QueuedConnection);
    });
}

bool CommandPool::shutdown(int timeoutMs) {
    shuttingDown_ = true;
    // The queue first: a worker freed by the cancellation must find nothing left to start.
    threads_->clear();
    root_->cancel();
    const bool finished = threads_->waitForDone(timeoutMs);
    // A child that a finished run handed to the reaper, or one a stuck run still waits on.
    const bool reaped = killAndReapAllChildren(0.5);
    return finished && reaped;
}

bool CommandPool::waitForIdle(int timeoutMs) {
    return threads_->waitForDone(timeoutMs);
}

}  // namespace quillmar
