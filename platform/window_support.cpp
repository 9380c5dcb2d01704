#include "platform/window_support.h"

#include <QFont>
#include <QGuiApplication>
#include <QObject>
#include <QScreen>
#include <QWidget>

namespace quillmar {

QString literalWindowTitle(QString title) {
    return title.replace(QStringLiteral("[*]"), QStringLiteral("[*][*]"));
}

QFont scaledFont(const QFont& base, double factor, bool bold) {
    QFont font = base;
    if (base.pointSizeF() > 0) {
        font.setPointSizeF(base.pointSizeF() * factor);
    } else if (base.pixelSize() > 0) {
        font.setPixelSize(qRound(base.pixelSize() * factor));
    }
    font.setBold(bold);
    return font;
}

void presentWindow(QWidget& window) {
    window.setAttribute(Qt::WA_ShowWithoutActivating, false);
    window.setWindowState((window.windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    window.show();
    window.raise();
    window.activateWindow();
}

void centerOnPrimaryScreen(QWidget& window) {
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect frame = window.frameGeometry();
        frame.moveCenter(screen->availableGeometry().center());
        window.move(frame.topLeft());
    }
}

void releaseWindow(std::unique_ptr<QWidget>& window, QObject* eventFilter, bool insideOwnModal) {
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
