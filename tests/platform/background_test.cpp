/*
 * Tests for runInBackground: the work function runs on another thread, and its result reaches the
 * completion callback on the thread that pumps events. A result is dropped if its context object
 * has been destroyed before delivery.
 */
#include "platform/background.h"
#include "tests/support/qt_wait.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

namespace quillmar {
namespace {

using testing::processEventsUntil;

TEST(RunInBackground, WorkRunsOffTheMainThreadAndTheResultComesBackOnIt) {
    QObject context;
    QThread* workThread = nullptr;
    QThread* doneThread = nullptr;
    int result = 0;
    runInBackground(
        &context,
        [&workThread] {
            workThread = QThread::currentThread();
            return 42;
        },
        [&](int value) {
            doneThread = QThread::currentThread();
            result = value;
        });
    // The completion arrives through this thread's event loop, so events are pumped until it
    // lands. 42 is nonzero, which is what ends the wait.
    processEventsUntil([&] { return result != 0; });
    EXPECT_EQ(result, 42);
    EXPECT_NE(workThread, QThread::currentThread());
    EXPECT_EQ(doneThread, QThread::currentThread());
}

TEST(RunInBackground, ResultForADestroyedContextIsDropped) {
    auto context = std::make_unique<QObject>();
    std::atomic<bool> release{false};
    std::atomic<bool> workDone{false};
    bool delivered = false;
    runInBackground(
        context.get(),
        [&] {
            // The worker spins until released, so the context is always destroyed before any
            // result can exist.
            while (!release) {
                QThread::msleep(1);
            }
            workDone = true;
            return 1;
        },
        [&](int) { delivered = true; });
    context.reset();
    release = true;
    processEventsUntil([&] { return workDone.load(); });
    // Ten more rounds of up to 10 ms each give any queued delivery its chance to run before the
    // assertion.
    for (int i = 0; i < 10; ++i) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    EXPECT_FALSE(delivered);
}

}  // namespace
}  // namespace quillmar
