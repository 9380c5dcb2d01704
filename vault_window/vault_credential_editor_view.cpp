/*
 * Builds the credential form as five labelled rows of fixed-width line edits. When editing, the
 * visible fields are pre-filled from the existing credential; both secret fields start empty
 * whether adding or editing. makeField creates each edit, row pairs it with a right-aligned buddy
 * label, and the constructor stacks the rows and fixes the widget's size. clearAllFields wipes
 * every field through wipeLineEdit, so it relies on all five pointers having been set by the
 * constructor.
 */
#include "vault_window/vault_credential_editor_view.h"

#include "platform/qt_text.h"
#include "platform/secret_text_wipe.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

namespace quillmar {
namespace {

// `secret` only switches the echo to masked; the field is parented to `parent`, which owns it
// through Qt's object tree.
QLineEdit* makeField(const QString& text, const QString& placeholder, bool secret,
                     QWidget* parent) {
    auto* field = new QLineEdit(text, parent);
    field->setPlaceholderText(placeholder);
    if (secret) {
        field->setEchoMode(QLineEdit::Password);
    }
    field->setFixedWidth(VaultCredentialEditorView::kFieldWidth);
    QSizePolicy policy = field->sizePolicy();
    policy.setHorizontalPolicy(QSizePolicy::Preferred);  // hugs like a low-priority field
    field->setSizePolicy(policy);
    return field;
}

QHBoxLayout* row(const QString& label, QLineEdit* field, QWidget* parent) {
    auto* title = new QLabel(label, parent);
    title->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    title->setFixedWidth(VaultCredentialEditorView::kLabelWidth);
    title->setBuddy(field);
    auto* line = new QHBoxLayout;
    line->setSpacing(8);
    line->addWidget(title, 0, Qt::AlignVCenter);
    line->addWidget(field, 0, Qt::AlignVCenter);
    // The trailing stretch keeps label and field packed at the left of the row.
    line->addStretch(1);
    return line;
}

}  // namespace

VaultCredentialEditorView::VaultCredentialEditorView(
    const std::optional<VaultCredentialMetadata>& existing, QWidget* parent)
    : QWidget(parent) {
    const bool editing = existing.has_value();
    // Editing shows this hint in both secret fields, because there an empty field stands for
    // keeping the stored value, as the edit dialog's text tells the user.
    const QString keep = QStringLiteral("Laisser vide pour conserver");
    accountField_ = makeField(editing ? qt(existing->account) : QString(), QStringLiteral("Compte"),
                              false, this);
    originField_ = makeField(editing ? qt(existing->origin) : QString(),
                             QStringLiteral("example.com"), false, this);
    // A credential without a user name pre-fills an empty field, just as adding does.
    usernameField_ = makeField(editing ? qt(existing->username.value_or(std::string())) : QString(),
                               QStringLiteral("Nom d'utilisateur (facultatif)"), false, this);
    passwordField_ = makeField(
        QString(), editing ? keep : QStringLiteral("Mot de passe (facultatif)"), true, this);
    totpField_ =
        makeField(QString(), editing ? keep : QStringLiteral("Seed TOTP (facultatif)"), true, this);
    if (editing) {
        // The account names the credential on the command line: it is shown, never changed.
        accountField_->setReadOnly(true);
        accountField_->setEnabled(false);
        accountField_->setFocusPolicy(Qt::NoFocus);
        // These are recorded only when editing; when adding, both stay empty optionals.
        initialUsername_ = existing->username;
        initialOrigin_ = existing->origin;
    }

    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(8);
    stack->setAlignment(Qt::AlignLeft);
    stack->addLayout(row(QStringLiteral("Compte"), accountField_, this));
    stack->addLayout(row(QStringLiteral("Origine"), originField_, this));
    stack->addLayout(row(QStringLiteral("Utilisateur"), usernameField_, this));
    stack->addLayout(row(QStringLiteral("Mot de passe"), passwordField_, this));
    stack->addLayout(row(QStringLiteral("TOTP"), totpField_, this));
    // The 105 + 8 + 320 = 433 pixels of a row fit inside the fixed 440 width.
    setFixedSize(kWidth, kHeight);
}

void VaultCredentialEditorView::clearAllFields() {
    for (QLineEdit* field :
         {accountField_, originField_, usernameField_, passwordField_, totpField_}) {
        // This includes the disabled account field, so its shown text is wiped like the rest.
        wipeLineEdit(*field);
    }
}

}  // namespace quillmar
