#pragma once

// The vault window's dialogs that carry a view of their own under the text (the credential form,
// the list of collision variants), and the texts they show. They go through VaultDialogPresenting
// so that tests can fill the view and answer without a dialog ever blocking a run.

#include "model/vault_records.h"

#include <QString>

#include <functional>

class QWidget;

namespace quillmar {

enum class AlertAnswer;
class AlertPresenter;
struct AlertRequest;

class VaultDialogPresenting {
  public:
    virtual ~VaultDialogPresenting() = default;
    // Shows `request` modally, as a dialog of the window `owner`, with `accessory` under its text
    // and returns the answer. The accessory is lent: it is handed back unparented, whatever the
    // answer.
    virtual AlertAnswer present(const AlertRequest& request, QWidget& accessory,
                                QWidget* owner) = 0;
};

// The real dialog: the title line in bold, the informative text, the accessory and the buttons
// (first one the default), run with exec() on the main thread, modal to its window and titled
// like it. It takes its turn among the alerts of `alerts` and counts as one while it is up, so
// that nothing (a pairing link, another window's alert) is stacked on top of it.
class DialogVaultDialogPresenter final : public VaultDialogPresenting {
  public:
    explicit DialogVaultDialogPresenter(AlertPresenter& alerts) : alerts_(alerts) {}
    AlertAnswer present(const AlertRequest& request, QWidget& accessory, QWidget* owner) override;

  private:
    static AlertAnswer show(const AlertRequest& request, QWidget& accessory, QWidget* owner,
                            const std::function<void()>& answered);
    AlertPresenter& alerts_;
};

// One entry of the collision pop-up: "Variante {n} [ID: {id8}…] — v{version} ({password},
// {totp})", `number` counting from 1.
QString collisionVariantTitle(int number, const VaultItemMetadata& item);

}  // namespace quillmar
