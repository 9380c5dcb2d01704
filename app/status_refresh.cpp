#include "app/status_refresh.h"

#include "app/refresh_worker.h"
#include "platform/command_pool.h"
#include "process/cancellation_token.h"
#include "process/exec_paths.h"

#include <QTimer>

namespace quillmar {

StatusRefresh::StatusRefresh(CommandPool& pool, QObject* parent)
    : QObject(parent), pool_(pool), backoff_(std::make_unique<RetryBackoff>()) {
    timer_ = new QTimer(this);
    timer_->setInterval(kIntervalMs);
    connect(timer_, &QTimer::timeout, this, &StatusRefresh::refreshIfIdle);
}

StatusRefresh::~StatusRefresh() {
    if (current_) {
        current_->cancel();
    }
}

void StatusRefresh::start() {
    refreshNow();
    timer_->start();
}

void StatusRefresh::refreshIfIdle() {
    if (!inFlight_) {
        refreshNow();
    }
}

void StatusRefresh::refreshNow() {
    const std::int64_t generation = ++refreshFence_;
    if (current_) {
        current_->cancel();  // its result would be dropped anyway: stop its commands now
    }
    current_ = pool_.newToken();
    inFlight_ = true;
    const ExecPaths paths = resolveExecPaths();
    pool_.submit(
        this, CommandKind::readOnly,
        [paths](const ChildCancellation& cancellation) {
            return runRefreshWorker(paths, cancellation);
        },
        [this, generation](RefreshOutcome outcome) { apply(generation, outcome); }, current_);
}

void StatusRefresh::apply(std::int64_t generation, const RefreshOutcome& outcome) {
    if (generation != refreshFence_) {
        return;  // a newer refresh has started: this result is stale
    }
    inFlight_ = false;
    current_.reset();
    if (outcome.listResult.status != 0) {
        backoff_->reset();
        emit refreshed({}, true, outcome.listResult.error, {});
    } else if (outcome.rows) {
        backoff_->reset();
        emit refreshed(*outcome.rows, false, {}, outcome.statusFailed);
    } else {
        // Unparsable list or a status that contradicts it: try again after a pause, unless
        // another refresh has started by then.
        QTimer::singleShot(backoff_->nextDelayMs(), this, [this, generation] {
            if (generation == refreshFence_) {
                refreshNow();
            }
        });
    }
}

}  // namespace quillmar
