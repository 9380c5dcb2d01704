#include "platform/alert_presenter.h"

#include <QAbstractButton>
#include <QGridLayout>
#include <QGuiApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QSpacerItem>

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

AlertAnswer AlertPresenter::present(const AlertRequest& request) {
    return presentOther([&] { return show(request); });
}

void AlertPresenter::closed() {
    if (--openAlerts_ == 0 && idleHandler_) {
        idleHandler_();
    }
}

AlertAnswer MessageBoxAlertPresenter::show(const AlertRequest& request) {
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
    box.setWindowTitle(QStringLiteral("Quillmar Browser"));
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
    // A tray application has no window to come forward with; make sure the alert does.
    box.setWindowFlag(Qt::WindowStaysOnTopHint, true);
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
