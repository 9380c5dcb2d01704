#pragma once

// How a per-realm window controller lets go of its window. A controller may be retired from inside
// one of its own modal alerts (a refresh prunes it meanwhile): the control that opened the alert is
// still on the stack, so the window is hidden now and deleted once that returns to the event loop.

#include <QObject>
#include <QWidget>

#include <memory>

namespace quillmar {

inline void releaseWindow(std::unique_ptr<QWidget>& window, QObject* eventFilter,
                          bool insideOwnModal) {
    QWidget* w = window.release();
    if (w == nullptr) {
        return;
    }
    // Tearing the window down must not come back to the controller as window events.
    w->removeEventFilter(eventFilter);
    if (insideOwnModal) {
        w->hide();
        w->deleteLater();
    } else {
        delete w;
    }
}

}  // namespace quillmar
