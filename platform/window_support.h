#pragma once

// What the per-realm windows (vault, CAPTCHA) do alike with their windows and texts: showing a
// window opened from the tray, titles that show a name as written, fonts in proportion to the
// desktop's own, and letting go of a window safely.

#include "platform/qt_text.h"

#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <string>

class QAbstractButton;
class QFont;
class QObject;
class QTabBar;
class QWidget;

namespace quillmar {

// A name from the control tool on one line, as written: line breaks and other control characters
// become spaces, bidirectional controls are dropped (as the tray menu shows names).
QString singleLineName(const std::string& name);

// `prefix` followed by `name` on one line (singleLineName), as a window title. "[*]" in a title
// stands for the modified mark; a name that contains it is shown as written.
QString literalWindowTitle(const QString& prefix, const std::string& name);

// `base` scaled by `factor` (point or pixel size, whichever it has), bold or not: the windows keep
// the proportions of their design (a 14-point title beside 13-point text) at any desktop size.
QFont scaledFont(const QFont& base, double factor, bool bold);

// Shows `window` raised and activated, unminimised. Opened from the tray menu, the launcher has
// no active window, and on X11 a window shown without asking for activation stays behind the one
// the user was in.
void presentWindow(QWidget& window);

// Puts `window` in the middle of the primary screen: opened from the tray, it has no window of
// ours to sit next to.
void centerOnPrimaryScreen(QWidget& window);

// The keys every per-realm window answers: the desktop's close shortcut (Ctrl+W) closes
// `window`, and Escape runs `escape`. Neither fires while a dialog of the window is up.
void addWindowKeys(QWidget& window, std::function<void()> escape);

// Ctrl+Tab and Ctrl+Page Down show the next tab of `tabs`, Ctrl+Shift+Tab and Ctrl+Page Up the
// previous one (both wrap round): the keys of tabbed windows, which also get the keyboard out of
// a table.
void addTabSwitchKeys(QWidget& window, QTabBar& tabs);

// Return (and Enter) in `window` press the button that has the focus, or else `defaultButton`
// when it is enabled: a plain window has no default button of its own, and a keyboard user who
// has moved to "Annuler" means that button.
void addReturnKey(QWidget& window, QAbstractButton* defaultButton);

// Runs `show`, a modal alert or dialog of `owner` with an event loop of its own (in which a
// refresh may retire and destroy the owner), counted in `depth` while it is up. Nothing when the
// owner was destroyed meanwhile: then nothing of the owner may be touched any more.
template <typename Show>
auto runOwnModal(QObject* owner, int& depth, Show&& show) -> std::optional<decltype(show())> {
    const QPointer<QObject> guard(owner);
    ++depth;
    auto answer = show();
    if (!guard) {
        return std::nullopt;
    }
    --depth;
    return answer;
}

// How a per-realm window controller lets go of its window. A controller may be retired from inside
// one of its own modal alerts (a refresh prunes it meanwhile): the control that opened the alert is
// still on the stack, so the window is hidden now and deleted once that returns to the event loop.
void releaseWindow(std::unique_ptr<QWidget>& window, QObject* eventFilter, bool insideOwnModal);

}  // namespace quillmar
