#pragma once

// The vault window's dialogs that carry a view of their own under the text (the credential form,
// the list of collision variants), and the texts they show. They go through VaultDialogPresenting
// so that tests can fill the view and answer without a dialog ever blocking a run.

#include "model/vault_records.h"

#include <QString>

class QWidget;

namespace quillmar {

enum class AlertAnswer;
class AlertPresenter;
struct AlertRequest;

class VaultDialogPresenting {
  public:
    virtual ~VaultDialogPresenting() = default;
    // Shows `request` modally with `accessory` under its text and returns the answer. The
    // accessory is lent: it is handed back unparented, whatever the answer.
    virtual AlertAnswer present(const AlertRequest& request, QWidget& accessory) = 0;
};

// The real dialog: the title line in bold, the informative text, the accessory and the buttons
// (first one the default), run with exec() on the main thread.
// It counts as an open alert of `alerts` while it is up, so a pairing link waits for it.
class DialogVaultDialogPresenter final : public VaultDialogPresenting {
  public:
    explicit DialogVaultDialogPresenter(AlertPresenter& alerts) : alerts_(alerts) {}
    AlertAnswer present(const AlertRequest& request, QWidget& accessory) override;

  private:
    AlertAnswer show(const AlertRequest& request, QWidget& accessory);
    AlertPresenter& alerts_;
};

// One entry of the collision pop-up: "Variante {n} [ID: {id8}…] — v{version} ({password},
// {totp})", `number` counting from 1.
QString collisionVariantTitle(int number, const VaultItemMetadata& item);

}  // namespace quillmar
