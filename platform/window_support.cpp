/*
 * Helpers that the per-realm windows share: one-line names and titles, scaled fonts, raising and
 * centring a window, keyboard shortcuts, and letting go of a window. Each shortcut is a QShortcut
 * parented to the window, so it is deleted with the window. Its lambda captures the window or tab
 * bar by reference, and that same object is the connection's context, so the connection ends when
 * the object is destroyed.
 */
#include "platform/window_support.h"

#include "model/unicode_text.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QFont>
#include <QGuiApplication>
#include <QObject>
#include <QScreen>
#include <QShortcut>
#include <QTabBar>
#include <QWidget>

namespace quillmar {

QString singleLineName(const std::string& name) {
    return qt(unicode_text::singleLineLiteral(name));
}

QString literalWindowTitle(const QString& prefix, const std::string& name) {
    QString title = prefix + singleLineName(name);
    // Qt shows "[*][*]" in a title as a literal "[*]" rather than the modified mark, so every
    // occurrence is doubled, including any in `prefix`.
    return title.replace(QStringLiteral("[*]"), QStringLiteral("[*][*]"));
}

QFont scaledFont(const QFont& base, double factor, bool bold) {
    QFont font = base;
    // A font sized in pixels reports a point size of -1, so the point size is tried first and the
    // pixel size is rounded (13 px at 1.1 gives 14 px). When neither size is positive, only
    // boldness changes.
    if (base.pointSizeF() > 0) {
        font.setPointSizeF(base.pointSizeF() * factor);
    } else if (base.pixelSize() > 0) {
        font.setPixelSize(qRound(base.pixelSize() * factor));
    }
    font.setBold(bold);
    return font;
}

void presentWindow(QWidget& window) {
    // Clearing this attribute lets show() and activateWindow() actually take the focus.
    window.setAttribute(Qt::WA_ShowWithoutActivating, false);
    // Dropping the minimised bit while adding WindowActive restores a minimised window and keeps
    // any maximised or full-screen state.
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

void addWindowKeys(QWidget& window, std::function<void()> escape) {
    auto* close = new QShortcut(QKeySequence::Close, &window);
    QObject::connect(close, &QShortcut::activated, &window, [&window] { window.close(); });
    auto* cancel = new QShortcut(QKeySequence(Qt::Key_Escape), &window);
    QObject::connect(cancel, &QShortcut::activated, &window, std::move(escape));
}

void addTabSwitchKeys(QWidget& window, QTabBar& tabs) {
    const struct {
        QKeyCombination key;
        int step;
    } keys[] = {
        {Qt::CTRL | Qt::Key_Tab, 1},
        {Qt::CTRL | Qt::Key_PageDown, 1},
        {Qt::CTRL | Qt::SHIFT | Qt::Key_Backtab, -1},
        {Qt::CTRL | Qt::SHIFT | Qt::Key_Tab, -1},
        {Qt::CTRL | Qt::Key_PageUp, -1},
    };
    for (const auto& [key, step] : keys) {
        auto* shortcut = new QShortcut(QKeySequence(key), &window);
        QObject::connect(shortcut, &QShortcut::activated, &tabs, [&tabs, step = step] {
            const int count = tabs.count();
            if (count > 0) {
                // Adding `count` before the modulo keeps the index from going negative: with 3
                // tabs at index 0, a step of -1 gives (0 - 1 + 3) % 3 = 2, the last tab.
                tabs.setCurrentIndex((tabs.currentIndex() + step + count) % count);
            }
        });
    }
}

void addReturnKey(QWidget& window, QAbstractButton* defaultButton) {
    // The QPointer becomes null if the default button is destroyed, so Return then does nothing
    // instead of touching a deleted button.
    const QPointer<QAbstractButton> fallback(defaultButton);
    for (const int key : {Qt::Key_Return, Qt::Key_Enter}) {
        auto* shortcut = new QShortcut(QKeySequence(key), &window);
        QObject::connect(shortcut, &QShortcut::activated, &window, [&window, fallback] {
            auto* focused = qobject_cast<QAbstractButton*>(window.focusWidget());
            // A focused check box is passed over in favour of the default button, so Return never
            // toggles it. A focused button that is disabled takes the key and nothing happens.
            if (focused != nullptr && !qobject_cast<QCheckBox*>(focused)) {
                if (focused->isEnabled()) {
                    focused->click();
                }
            } else if (fallback && fallback->isEnabled()) {
                fallback->click();
            }
        });
    }
}

void releaseWindow(std::unique_ptr<QWidget>& window, QObject* eventFilter, bool insideOwnModal) {
    // release() empties the unique_ptr first, so a second call finds null and returns at once.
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
