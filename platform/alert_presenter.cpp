#include "platform/alert_presenter.h"

#include <QAbstractButton>
#include <QGridLayout>
#include <QMessageBox>
#include <QPushButton>
#include <QSpacerItem>

namespace quillmar {
namespace {

// Line breaks, runs of spaces and indentation of a tool's message are kept as written.
QString asEscapedRichText(const QString& plain) {
    return QStringLiteral("<p style=\"white-space:pre-wrap\">") + plain.toHtmlEscaped() +
           QStringLiteral("</p>");
}

}  // namespace

AlertAnswer AlertPresenter::present(const AlertRequest& request) {
    ++openAlerts_;
    const AlertAnswer answer = show(request);
    if (--openAlerts_ == 0 && idleHandler_) {
        idleHandler_();
    }
    return answer;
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
        grid->addItem(new QSpacerItem(420, 0, QSizePolicy::Minimum, QSizePolicy::Expanding),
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
