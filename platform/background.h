#pragma once

// Background work and its way home. A closure runs on the global thread pool; its result is posted
// back to the main thread and delivered only while the context object still exists (a QPointer is
// the weak reference). Callers add their own generation fence on top.

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QThreadPool>

#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

namespace quillmar {

// Runs `work` on the global pool, then `done(result)` on the main thread unless `context` has been
// destroyed by then.
template <typename Work, typename Done>
void runInBackground(QObject* context, Work work, Done done) {
    QPointer<QObject> weak(context);
    QThreadPool::globalInstance()->start(
        [weak, work = std::move(work), done = std::move(done)]() mutable {
            auto result = std::make_shared<std::invoke_result_t<Work&>>(work());
            // Delivered through the application object, which outlives every context: the context
            // itself may be destroyed on the main thread at any moment, so only the main thread
            // looks at the weak reference.
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [weak, done = std::move(done), result]() mutable {
                    if (weak) {
                        done(std::move(*result));
                    }
                },
                Qt::QueuedConnection);
        });
}

}  // namespace quillmar
