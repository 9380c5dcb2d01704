/*
 * Shows a vault dialog that carries a caller's accessory widget, maps the pressed button to an
 * AlertAnswer, and builds the text of one collision variant. present hands the work to the alert
 * presenter through presentOther, whose callback runs show with an `answered` notice. show builds
 * the dialog on its own stack frame, runs it with exec(), then takes the accessory back out before
 * the dialog is destroyed.
 */
#include "vault_window/vault_dialogs.h"

#include "platform/alert_presenter.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace quillmar {

AlertAnswer DialogVaultDialogPresenter::present(const AlertRequest& request, QWidget& accessory,
                                                QWidget* owner) {
    return alerts_.presentOther(owner, [&](const AlertPresenter::Answered& answered) {
        return show(request, accessory, owner, answered);
    });
}

AlertAnswer DialogVaultDialogPresenter::show(const AlertRequest& request, QWidget& accessory,
                                             QWidget* owner,
                                             const std::function<void()>& answered) {
    QDialog dialog;
    auto* layout = new QVBoxLayout(&dialog);
    auto* title = new QLabel(request.messageText, &dialog);
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);
    title->setTextFormat(Qt::PlainText);
    auto* body = new QLabel(request.informativeText, &dialog);
    body->setTextFormat(Qt::PlainText);
    body->setWordWrap(true);
    layout->addWidget(title);
    layout->addWidget(body);
    layout->addWidget(&accessory);

    auto* buttons = new QDialogButtonBox(&dialog);
    // The answer stays dismissed when the dialog closes without a button being pressed.
    AlertAnswer answer = AlertAnswer::dismissed;
    for (int i = 0; i < request.buttons.size(); ++i) {
        QPushButton* button =
            buttons->addButton(request.buttons[i], i == 0 ? QDialogButtonBox::AcceptRole
                                                          : QDialogButtonBox::RejectRole);
        if (i == 0) {
            button->setDefault(true);
        }
        const AlertAnswer meaning =
            i == 0 ? AlertAnswer::primary
                   : (i == 1 ? AlertAnswer::secondary : AlertAnswer::dismissed);
        // The lambda captures `answer` and `dialog` by reference; both live until exec() returns
        // within this call.
        QObject::connect(button, &QPushButton::clicked, &dialog, [&answer, &dialog, meaning] {
            answer = meaning;
            dialog.done(meaning == AlertAnswer::primary ? QDialog::Accepted : QDialog::Rejected);
        });
    }
    layout->addWidget(buttons);
    attachDialogToOwner(dialog, owner);
    // `answered` is called when the dialog finishes, before exec() returns, so the alert queue
    // learns that the dialog is gone.
    QObject::connect(&dialog, &QDialog::finished, &dialog, [&answered] { answered(); });
    dialog.exec();
    // The accessory belongs to the caller: it must outlive the dialog.
    layout->removeWidget(&accessory);
    accessory.setParent(nullptr);
    return answer;
}

QString collisionVariantTitle(int number, const VaultItemMetadata& item) {
    // Only the first 8 characters of the item ID are shown, ahead of the ellipsis. An item whose
    // password or TOTP state is unknown is shown as lacking it.
    const QString id = QString::fromStdString(item.itemId).left(8);
    return QStringLiteral("Variante %1 [ID: %2…] — v%3 (%4, %5)")
        .arg(number)
        .arg(id)
        .arg(item.version)
        .arg(item.hasPassword.value_or(false) ? QStringLiteral("mot de passe présent")
                                              : QStringLiteral("sans mot de passe"))
        .arg(item.hasTotp.value_or(false) ? QStringLiteral("TOTP présent")
                                          : QStringLiteral("sans TOTP"));
}

}  // namespace quillmar
