#include "platform/alert_presenter.h"

#include "platform/window_support.h"

#include <QAbstractButton>
#include <QEventLoop>
#include <QGridLayout>
#include <QGuiApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QSpacerItem>
#include <QWindow>

#include <algorithm>

namespace quillmar {
namespace {

constexpr int kTextWidth = 420;
constexpr qsizetype kLongestUnbrokenRun = 40;

// A token longer than a line (a path, a hash, a URL) would widen the box past the screen: it may
// break anywhere, with a zero-width space every so often. Only what is shown changes.
QString breakLongRuns(const QString& text) {
    QString out;
    out.reserve(text.size() + text.size() / kLongestUnbrokenRun);
    qsizetype run = 0;
    for (const QChar c : text) {
        run = c.isSpace() ? 0 : run + 1;
        if (run > kLongestUnbrokenRun) {
            out += QChar(0x200B);
            run = 1;
        }
        out += c;
    }
    return out;
}

// Line breaks, runs of spaces and indentation of a tool's message are kept as written.
QString asEscapedRichText(const QString& plain) {
    return QStringLiteral("<p style=\"white-space:pre-wrap\">") +
           breakLongRuns(plain).toHtmlEscaped() + QStringLiteral("</p>");
}

// A long message scrolls inside the box instead of pushing its buttons off the screen.
void capInformativeHeight(QMessageBox& box) {
    auto* grid = qobject_cast<QGridLayout*>(box.layout());
    auto* label = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"));
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (grid == nullptr || label == nullptr || screen == nullptr) {
        return;
    }
    const int limit = screen->availableGeometry().height() / 2;
    if (label->heightForWidth(kTextWidth) <= limit) {
        return;
    }
    int row = 0;
    int column = 0;
    int rowSpan = 0;
    int columnSpan = 0;
    grid->getItemPosition(grid->indexOf(label), &row, &column, &rowSpan, &columnSpan);
    grid->removeWidget(label);
    auto* scroll = new QScrollArea(&box);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidget(label);
    scroll->setFixedHeight(limit);
    grid->addWidget(scroll, row, column, rowSpan, columnSpan);
}

}  // namespace

struct AlertPresenter::Waiter {
    QEventLoop loop;
    bool woken = false;
};

AlertAnswer AlertPresenter::present(const AlertRequest& request, QWidget* owner) {
    return presentOther(owner, [&](const Answered&) { return show(request, owner); });
}

AlertAnswer AlertPresenter::presentOther(
    QWidget* owner, const std::function<AlertAnswer(const Answered& answered)>& show) {
    if (owner != nullptr &&
        std::find(waitingOwners_.begin(), waitingOwners_.end(), owner) != waitingOwners_.end()) {
        return AlertAnswer::dismissed;
    }
    ++openAlerts_;
    struct Closing {
        AlertPresenter& presenter;
        ~Closing() { presenter.closed(); }
    } closing{*this};
    if (dialogUp_) {
        const QPointer<QWidget> ownerAlive(owner);
        if (owner != nullptr) {
            waitingOwners_.push_back(owner);
        }
        const bool turn = waitForTurn();
        if (owner != nullptr) {
            waitingOwners_.erase(std::find(waitingOwners_.begin(), waitingOwners_.end(), owner));
        }
        // The application is quitting, or the window this was about has gone meanwhile.
        if (!turn || (owner != nullptr && ownerAlive.isNull())) {
            return AlertAnswer::dismissed;
        }
    }
    dialogUp_ = true;
    const AlertAnswer answer = show([this] { dialogAnswered(); });
    dialogAnswered();  // when show() did not say so itself
    return answer;
}

void AlertPresenter::dialogAnswered() {
    if (!dialogUp_) {
        return;
    }
    dialogUp_ = false;
    // Every waiting loop ends; the innermost one shows its dialog first, the others (below it
    // on the stack) find it up when they get control back and wait again.
    for (Waiter* waiter : waiters_) {
        waiter->woken = true;
        waiter->loop.quit();
    }
}

bool AlertPresenter::waitForTurn() {
    while (dialogUp_) {
        Waiter waiter;
        waiters_.push_back(&waiter);
        waiter.loop.exec();
        waiters_.erase(std::find(waiters_.begin(), waiters_.end(), &waiter));
        if (!waiter.woken) {
            return false;  // every event loop was told to end: the application quits
        }
    }
    return true;
}

void AlertPresenter::closed() {
    if (--openAlerts_ == 0 && idleHandler_) {
        idleHandler_();
    }
}

void attachDialogToOwner(QDialog& dialog, QWidget* owner) {
    dialog.setWindowTitle(owner != nullptr ? owner->window()->windowTitle()
                                           : QStringLiteral("Quillmar Browser"));
    if (owner == nullptr || !owner->isVisible()) {
        dialog.setWindowModality(Qt::ApplicationModal);
        // A tray application has no window to come forward with; make sure the alert does.
        dialog.setWindowFlag(Qt::WindowStaysOnTopHint, true);
        return;
    }
    QWidget& window = *owner->window();
    // Over the window it is about, which comes forward with it (it may be behind another).
    presentWindow(window);
    dialog.setWindowModality(Qt::WindowModal);
    dialog.winId();
    // The transient parent, not a QObject parent: a dialog is a local of the code that runs it,
    // and a window retired while its dialog is up must not take the dialog with it.
    if (QWindow* handle = dialog.windowHandle()) {
        handle->setTransientParent(window.windowHandle());
    }
    // Without a parent widget Qt does not hand the activation back when the dialog goes, and a
    // desktop without a window manager's help would leave the keyboard nowhere.
    QObject::connect(&dialog, &QDialog::finished, &window, [owned = QPointer<QWidget>(&window)] {
        if (owned && owned->isVisible()) {
            owned->activateWindow();
        }
    });
}

AlertAnswer MessageBoxAlertPresenter::show(const AlertRequest& request, QWidget* owner) {
    QMessageBox box;
    switch (request.style) {
        case AlertStyle::informational:
            box.setIcon(QMessageBox::Information);
            break;
        case AlertStyle::warning:
            box.setIcon(QMessageBox::Warning);
            break;
        case AlertStyle::critical:
            box.setIcon(QMessageBox::Critical);
            break;
    }
    // Both texts may carry what a control tool wrote: they are escaped and laid out as rich text
    // so that nothing in them is ever read as markup (Qt guesses the format otherwise).
    box.setTextFormat(Qt::RichText);
    box.setText(QStringLiteral("<b>") + request.messageText.toHtmlEscaped() +
                QStringLiteral("</b>"));
    box.setInformativeText(asEscapedRichText(request.informativeText));
    // QMessageBox sizes itself from its texts but keeps a narrow column for short ones; a
    // spacer in its grid gives every alert room for a sentence per line.
    if (auto* grid = qobject_cast<QGridLayout*>(box.layout())) {
        grid->addItem(new QSpacerItem(kTextWidth, 0, QSizePolicy::Minimum, QSizePolicy::Expanding),
                      grid->rowCount(), 0, 1, grid->columnCount());
    }
    std::vector<QPushButton*> buttons;
    const QStringList titles =
        request.buttons.isEmpty() ? QStringList{QStringLiteral("OK")} : request.buttons;
    for (int i = 0; i < titles.size(); ++i) {
        // The first button is the default (Return); a second one is the cancel (Escape).
        const auto role = i == 0 ? QMessageBox::AcceptRole : QMessageBox::RejectRole;
        buttons.push_back(box.addButton(titles[i], role));
    }
    capInformativeHeight(box);
    box.setDefaultButton(buttons.front());
    box.setEscapeButton(buttons.size() > 1 ? buttons[1] : buttons.front());
    attachDialogToOwner(box, owner);
    QObject::connect(&box, &QDialog::finished, &box, [this] { dialogAnswered(); });
    box.exec();
    QAbstractButton* clicked = box.clickedButton();
    if (clicked != nullptr && clicked == buttons[0]) {
        return AlertAnswer::primary;
    }
    if (clicked != nullptr && buttons.size() > 1 && clicked == buttons[1]) {
        return AlertAnswer::secondary;
    }
    return AlertAnswer::dismissed;
}

AlertRequest errorAlert(const QString& message) {
    return {AlertStyle::warning, QStringLiteral("Erreur"), message, {QStringLiteral("OK")}};
}

AlertRequest successAlert(const QString& message) {
    return {AlertStyle::informational, QStringLiteral("Succès"), message, {QStringLiteral("OK")}};
}

}  // namespace quillmar
