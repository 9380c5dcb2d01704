// The command pool: results come home on the main thread only while their context lives, and a
// shutdown is bounded whatever the children do.

#include "platform/command_pool.h"
#include "process/run_subprocess.h"
#include "tests/support/qt_wait.h"

#include <QCoreApplication>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include <sys/wait.h>

namespace quillmar {
namespace {

using testing::processEventsUntil;

ProcessResult sh(const std::string& script, const ChildCancellation& cancellation) {
    return runSubprocess("/bin/sh", {"-c", script}, std::nullopt, 60.0, cancellation);
}

bool noChildLeft() {
    errno = 0;
    return ::waitpid(-1, nullptr, WNOHANG) == -1 && errno == ECHILD;
}

TEST(CommandPool, WorkRunsOffTheMainThreadAndTheResultComesBackOnIt) {
    CommandPool pool;
    QObject context;
    std::atomic<QThread*> workThread{nullptr};
    QThread* doneThread = nullptr;
    int result = 0;
    pool.submit(
        &context, CommandKind::readOnly,
        [&workThread](const ChildCancellation&) {
            workThread = QThread::currentThread();
            return 42;
        },
        [&](int value) {
            doneThread = QThread::currentThread();
            result = value;
        });
    ASSERT_TRUE(processEventsUntil([&] { return result != 0; }));
    EXPECT_EQ(result, 42);
    EXPECT_NE(workThread.load(), QThread::currentThread());
    EXPECT_EQ(doneThread, QThread::currentThread());
}

TEST(CommandPool, ResultForADestroyedContextIsDropped) {
    CommandPool pool;
    auto context = std::make_unique<QObject>();
    std::atomic<bool> release{false};
    bool delivered = false;
    pool.submit(
        context.get(), CommandKind::readOnly,
        [&](const ChildCancellation&) {
            while (!release) {
                QThread::yieldCurrentThread();
            }
            return 1;
        },
        [&](int) { delivered = true; });
    context.reset();
    release = true;
    ASSERT_TRUE(pool.waitForIdle(10000));
    QCoreApplication::processEvents();  // what the worker posted is delivered now, or never
    EXPECT_FALSE(delivered);
}

// The quit path: a hung read-only command, a mutation that finishes within its grace, a child
// that ignores SIGTERM, and queued work. Shutdown ends them all in time, drops the queue and
// leaves no child behind; nothing is delivered once it has begun.
TEST(CommandPool, ShutdownIsBoundedAndLeavesNoChild) {
    auto pool = std::make_unique<CommandPool>();
    QObject context;
    std::atomic<int> started{0};
    std::vector<ProcessResult> results(3);
    std::atomic<int> fillersStarted{0};
    bool delivered = false;
    const auto run = [&](int slot, const std::string& script, CommandKind kind) {
        pool->submit(
            &context, kind,
            [&, slot, script](const ChildCancellation& cancellation) {
                ++started;
                results[slot] = sh(script, cancellation);
                return 0;
            },
            [&](int) { delivered = true; });
    };
    run(0, "echo hung; exec sleep 60", CommandKind::readOnly);
    run(1, "trap 'echo late' TERM; sleep 0.3; echo finished", CommandKind::mutation);
    run(2, "trap '' TERM; exec sleep 60", CommandKind::readOnly);
    // More hung work than there are workers: the rest waits in the queue.
    for (int i = 0; i < 16; ++i) {
        pool->submit(
            &context, CommandKind::readOnly,
            [&](const ChildCancellation& cancellation) {
                ++fillersStarted;
                sh("exec sleep 60", cancellation);
                return 0;
            },
            [&](int) { delivered = true; });
    }
    const int workers = std::max(8, QThread::idealThreadCount());
    ASSERT_TRUE(processEventsUntil(
        [&] { return started.load() == 3 && fillersStarted.load() == workers - 3; }));

    EXPECT_TRUE(pool->shutdown(2500));
    EXPECT_EQ(results[0].status, -1);
    EXPECT_EQ(results[0].error, kSubprocessCancelledText);
    EXPECT_EQ(results[1].status, 0);  // a mutation is given its grace
    EXPECT_EQ(results[1].output, "finished");
    EXPECT_EQ(results[2].status, -1);
    EXPECT_TRUE(noChildLeft());
    EXPECT_EQ(fillersStarted.load(), workers - 3);  // the queued ones never started
    QCoreApplication::processEvents();
    EXPECT_FALSE(delivered);

    // Work submitted after the shutdown never runs.
    std::atomic<bool> ranLate{false};
    pool->submit(
        &context, CommandKind::readOnly,
        [&](const ChildCancellation&) {
            ranLate = true;
            return 0;
        },
        [](int) {});
    EXPECT_TRUE(pool->waitForIdle(1000));
    EXPECT_FALSE(ranLate.load());
}

}  // namespace
}  // namespace quillmar
