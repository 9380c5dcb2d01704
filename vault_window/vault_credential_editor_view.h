#pragma once

// The form of the add and edit dialogs: account, origin, user name, password and TOTP seed, one
// labelled row each. The two secrets are typed into masked fields; whoever shows the form empties
// it with clearAllFields() as soon as the dialog is gone, whatever the answer.

#include "model/vault_records.h"

#include <QWidget>

#include <optional>
#include <string>

class QLineEdit;

namespace quillmar {

class VaultCredentialEditorView : public QWidget {
    Q_OBJECT
  public:
    static constexpr int kWidth = 440;
    static constexpr int kHeight = 190;
    static constexpr int kLabelWidth = 105;
    static constexpr int kFieldWidth = 320;

    // Adding when `existing` is nothing; editing that credential otherwise, whose account is then
    // shown but cannot be changed or selected.
    explicit VaultCredentialEditorView(const std::optional<VaultCredentialMetadata>& existing,
                                       QWidget* parent = nullptr);

    QLineEdit* accountField() const { return accountField_; }
    QLineEdit* originField() const { return originField_; }
    QLineEdit* usernameField() const { return usernameField_; }
    QLineEdit* passwordField() const { return passwordField_; }
    QLineEdit* totpField() const { return totpField_; }
    const std::optional<std::string>& initialUsername() const { return initialUsername_; }
    const std::optional<std::string>& initialOrigin() const { return initialOrigin_; }

    // Empties the five fields, overwriting what they held.
    void clearAllFields();

  private:
    QLineEdit* accountField_ = nullptr;
    QLineEdit* originField_ = nullptr;
    QLineEdit* usernameField_ = nullptr;
    QLineEdit* passwordField_ = nullptr;
    QLineEdit* totpField_ = nullptr;
    std::optional<std::string> initialUsername_;
    std::optional<std::string> initialOrigin_;
};

}  // namespace quillmar
