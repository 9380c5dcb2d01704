#pragma once

// Test support: lets the main thread's event loop run until a condition holds or time runs out,
// so queued results of background work can arrive.

#include <QCoreApplication>
#include <QElapsedTimer>

#include <functional>

namespace quillmar::testing {

inline bool processEventsUntil(const std::function<bool()>& done, int timeoutMs = 20000) {
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < timeoutMs) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return done();
}

}  // namespace quillmar::testing
