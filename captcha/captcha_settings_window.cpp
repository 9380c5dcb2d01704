#include "captcha/captcha_settings_window.h"

#include "captcha/captcha_command_runner.h"
#include "captcha/captcha_settings_commands.h"
#include "captcha/captcha_settings_payloads.h"
#include "model/unicode_text.h"
#include "platform/alert_presenter.h"
#include "platform/busy_indicator.h"
#include "platform/secret_text_wipe.h"
#include "platform/window_support.h"
#include "process/secret_bytes.h"

#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QWidget>

#include <utility>

namespace quillmar {

CaptchaSettingsWindowController::CaptchaSettingsWindowController(
    std::string realmId, std::string realmCreatedAt, std::string displayName,
    ExecPaths commandPaths, AlertPresenter& alerts,
    std::shared_ptr<CaptchaCommandRunning> commandRunner, FeedbackHandler feedbackHandler)
    : realmId_(std::move(realmId)),
      realmCreatedAt_(std::move(realmCreatedAt)),
      displayName_(std::move(displayName)),
      commandPaths_(std::move(commandPaths)),
      alerts_(alerts),
      feedbackHandler_(std::move(feedbackHandler)),
      commands_(new CaptchaSettingsCommands(realmId_, realmCreatedAt_, commandPaths_,
                                            commandRunner
                                                ? std::move(commandRunner)
                                                : std::make_shared<CaptchaProcessCommandRunner>(),
                                            this)) {
    buildWindow();
}

CaptchaSettingsWindowController::~CaptchaSettingsWindowController() {
    clearKeyField();
    releaseWindow(window_, this, modalDepth_ > 0);
}

void CaptchaSettingsWindowController::buildWindow() {
    window_ = std::make_unique<QWidget>(nullptr, Qt::Window | Qt::WindowTitleHint |
                                                     Qt::WindowCloseButtonHint |
                                                     Qt::WindowMinimizeButtonHint);
    QWidget* w = window_.get();
    w->setObjectName(QStringLiteral("captchaSettingsWindow"));
    w->installEventFilter(this);
    layout_ = CaptchaSettingsWindowLayout::build(*w);

    connect(layout_.enableCheckbox, &QCheckBox::clicked, this, [this] { enableCheckboxChanged(); });
    connect(layout_.removeKeyButton, &QPushButton::clicked, this, [this] { removeKeyClicked(); });
    connect(layout_.cancelButton, &QPushButton::clicked, this, [this] { cancelClicked(); });
    connect(layout_.saveButton, &QPushButton::clicked, this, [this] { saveClicked(); });
    // Return saves from anywhere in the window, as the default button of a dialog would (a plain
    // window has no default button of its own), except on another button, which it presses.
    // Escape is "Annuler"; the desktop's close shortcut closes the window.
    addReturnKey(*w, layout_.saveButton);
    addWindowKeys(*w, [this] {
        if (layout_.cancelButton->isEnabled()) {
            layout_.cancelButton->click();
        }
    });
    applyTitles();
    centerOnPrimaryScreen(*w);
}

void CaptchaSettingsWindowController::applyTitles() {
    window_->setWindowTitle(
        literalWindowTitle(QStringLiteral("Configuration CAPTCHA — "), displayName_));
    layout_.titleLabel->setText(QStringLiteral("Realm : ") + singleLineName(displayName_));
}

bool CaptchaSettingsWindowController::isBound(const std::string& createdAt) const {
    return !isInvalidated_ && unicode_text::canonicallyEqual(realmCreatedAt_, createdAt);
}

void CaptchaSettingsWindowController::updateDisplayName(const std::string& displayName) {
    displayName_ = displayName;
    applyTitles();
}

void CaptchaSettingsWindowController::showAndRefresh() {
    if (isInvalidated_) {
        return;
    }
    presentWindow(*window_);
    // Typing goes to the key field, the window's only text field, as soon as it opens.
    layout_.keyField->setFocus(Qt::ActiveWindowFocusReason);
    refreshState();
}

void CaptchaSettingsWindowController::invalidateRealm() {
    isInvalidated_ = true;
    ++operationFence_;
    window_->close();
    clearKeyField();  // a window that was never shown gets no close event to do it
}

QString CaptchaSettingsWindowController::selectedProvider() const {
    const int index = layout_.providerPopUp->currentIndex();
    return index < 0 ? CaptchaSettingsWindowLayout::providerTitle(0)
                     : layout_.providerPopUp->itemText(index);
}

bool CaptchaSettingsWindowController::mutationControlsAreDisabled() const {
    return !layout_.saveButton->isEnabled() && !layout_.removeKeyButton->isEnabled();
}

bool CaptchaSettingsWindowController::submittedSecretIsCleared() const {
    return layout_.keyField->text().isEmpty();
}

void CaptchaSettingsWindowController::enterBusy() {
    layout_.progressIndicator->start();
    layout_.saveButton->setEnabled(false);
    layout_.cancelButton->setEnabled(false);
    layout_.removeKeyButton->setEnabled(false);
}

void CaptchaSettingsWindowController::setBusy(bool busy) {
    if (busy) {
        enterBusy();
        return;
    }
    layout_.progressIndicator->stop();
    layout_.saveButton->setEnabled(true);
    layout_.cancelButton->setEnabled(true);
    layout_.removeKeyButton->setEnabled(currentState_.has_value() && currentState_->apiKeySet);
}

void CaptchaSettingsWindowController::refreshState() {
    if (isInvalidated_ || isSaving_) {
        return;
    }
    const std::int64_t generation = ++operationFence_;
    enterBusy();
    commands_->read([this, generation](std::optional<CaptchaRedactedState> state) {
        finishRead(generation, state);
    });
}

void CaptchaSettingsWindowController::finishRead(std::int64_t generation,
                                                 const std::optional<CaptchaRedactedState>& state) {
    if (isInvalidated_ || operationFence_ != generation) {
        emit completionHandled(false);
        return;
    }
    setBusy(false);
    if (state) {
        applyState(*state);
        layout_.statusLabel->clear();
    } else {
        layout_.statusLabel->setText(QStringLiteral("Erreur de chargement"));
    }
    emit completionHandled(true);
}

void CaptchaSettingsWindowController::applyState(const CaptchaRedactedState& state) {
    currentState_ = state;
    layout_.enableCheckbox->setChecked(state.enabled);
    // Only the exact spelling the tool stores selects the second provider.
    layout_.providerPopUp->setCurrentIndex(state.provider == "2captcha" ? 1 : 0);
    clearKeyField();
    if (state.apiKeySet) {
        layout_.keyStatusLabel->setText(QStringLiteral("Clé configurée"));
        layout_.keyField->setPlaceholderText(QStringLiteral("Laisser vide pour conserver la clé"));
        layout_.removeKeyButton->setEnabled(!isSaving_);
    } else {
        layout_.keyStatusLabel->setText(QStringLiteral("Aucune clé configurée"));
        layout_.keyField->setPlaceholderText(QStringLiteral("Saisir la clé API"));
        layout_.removeKeyButton->setEnabled(false);
    }
}

void CaptchaSettingsWindowController::saveClicked() {
    const QPointer<CaptchaSettingsWindowController> guard(this);
    QString key = layout_.keyField->text();
    submitCaptchaSave(layout_.enableCheckbox->isChecked(), selectedProvider(), key);
    if (guard && layout_.keyField->text().constData() == key.constData()) {
        // Refused: the field still shows this very buffer, and wipes it on its own way out.
        key = QString();
        return;
    }
    // Sent (or the controller went away while reporting): this last copy goes too.
    secureWipe(key);
}

bool CaptchaSettingsWindowController::submitCaptchaSave(bool enabled, const QString& provider,
                                                        const QString& enteredKey) {
    if (isSaving_ || isInvalidated_) {
        return false;
    }
    putIntoKeyField(enteredKey);
    CaptchaSavePayload save = captchaSavePayload(enabled, provider, enteredKey,
                                                 currentState_ && currentState_->apiKeySet);
    if (!save.payload) {
        report(CaptchaSettingsFeedbackKind::error,
               save.keyMissing
                   ? QStringLiteral("Une clé API est requise pour activer le solveur CAPTCHA.")
                   : QStringLiteral("La demande de configuration CAPTCHA est invalide."));
        return false;
    }
    clearKeyField();
    beginMutation(std::move(*save.payload),
                  Mutation{QStringLiteral("La configuration CAPTCHA n’a pas abouti."),
                           QStringLiteral("Configuration CAPTCHA enregistrée avec succès."), true});
    return true;
}

void CaptchaSettingsWindowController::removeKeyClicked() {
    if (isSaving_ || isInvalidated_) {
        return;
    }
    std::optional<AlertAnswer> answer = presentModal(
        {AlertStyle::warning,
         QStringLiteral("Supprimer la clé API CAPTCHA ?"),
         QStringLiteral(
             "Cette action supprimera définitivement la clé API stockée pour le realm « ") +
             qt(displayName_) + QStringLiteral(" » et désactivera le solveur commercial."),
         {QStringLiteral("Supprimer"), QStringLiteral("Annuler")}});
    if (answer != AlertAnswer::primary) {
        return;  // declined, or the controller is gone
    }
    submitKeyRemoval(selectedProvider());
}

bool CaptchaSettingsWindowController::submitKeyRemoval(const QString& provider) {
    if (isSaving_ || isInvalidated_) {
        return false;
    }
    std::optional<SecretBytes> payload = captchaKeyRemovalPayload(provider);
    if (!payload) {
        report(CaptchaSettingsFeedbackKind::error,
               QStringLiteral("La demande de suppression de la clé CAPTCHA est invalide."));
        return false;
    }
    clearKeyField();
    beginMutation(std::move(*payload),
                  Mutation{QStringLiteral("La suppression de la clé CAPTCHA n’a pas abouti."),
                           QStringLiteral("Clé API CAPTCHA supprimée avec succès."), false});
    return true;
}

void CaptchaSettingsWindowController::beginMutation(SecretBytes payload, Mutation mutation) {
    const std::int64_t generation = ++operationFence_;
    isSaving_ = true;
    enterBusy();
    commands_->write(std::move(payload), [this, generation, mutation = std::move(mutation)](
                                             const CaptchaWriteOutcome& outcome) {
        finishMutation(generation, outcome, mutation);
    });
}

void CaptchaSettingsWindowController::finishMutation(std::int64_t generation,
                                                     const CaptchaWriteOutcome& outcome,
                                                     const Mutation& mutation) {
    if (operationFence_ != generation || isInvalidated_) {
        emit completionHandled(false);
        return;
    }
    if (outcome.state) {
        applyState(*outcome.state);
    }
    clearKeyField();
    isSaving_ = false;
    setBusy(false);

    bool alive = true;
    switch (outcome.end) {
        case CaptchaWriteEnd::succeeded:
            alive = report(CaptchaSettingsFeedbackKind::success, mutation.successMessage);
            if (alive && mutation.closeOnSuccess) {
                window_->close();
            }
            break;
        case CaptchaWriteEnd::storedWithoutRestart:
            alive = report(CaptchaSettingsFeedbackKind::error,
                           QStringLiteral("Configuration CAPTCHA enregistrée, mais le "
                                          "redémarrage du realm a échoué."));
            break;
        case CaptchaWriteEnd::failed:
            // A failed write may still have changed something (the tool may have stored the
            // change and failed afterwards): what the window offers next must rest on the
            // realm's state as it is now, so it is read again, from before the message.
            refreshState();
            alive = report(CaptchaSettingsFeedbackKind::error, mutation.failureMessage);
            break;
    }
    if (alive) {
        emit completionHandled(true);
    }
}

bool CaptchaSettingsWindowController::report(CaptchaSettingsFeedbackKind kind,
                                             const QString& message) {
    if (feedbackHandler_) {
        return runOwnModal(this, modalDepth_,
                           [&] {
                               feedbackHandler_(CaptchaSettingsFeedback{kind, message});
                               return true;
                           })
            .has_value();
    }
    return presentModal(kind == CaptchaSettingsFeedbackKind::success ? successAlert(message)
                                                                     : errorAlert(message))
        .has_value();
}

std::optional<AlertAnswer> CaptchaSettingsWindowController::presentModal(
    const AlertRequest& request) {
    return runOwnModal(this, modalDepth_, [&] { return alerts_.present(request, window_.get()); });
}

void CaptchaSettingsWindowController::enableCheckboxChanged() {
    layout_.statusLabel->clear();
}

void CaptchaSettingsWindowController::cancelClicked() {
    clearKeyField();
    window_->close();
}

void CaptchaSettingsWindowController::windowWillClose() {
    clearKeyField();
}

bool CaptchaSettingsWindowController::eventFilter(QObject* watched, QEvent* event) {
    if (watched == window_.get() && event->type() == QEvent::Close) {
        windowWillClose();
    }
    return QObject::eventFilter(watched, event);
}

void CaptchaSettingsWindowController::clearKeyField() {
    if (layout_.keyField != nullptr) {
        wipeLineEdit(*layout_.keyField);
    }
}

void CaptchaSettingsWindowController::putIntoKeyField(const QString& key) {
    const QString current = layout_.keyField->text();
    if (current.constData() == key.constData() && current.size() == key.size()) {
        return;  // already the field's own text (the save button's way in)
    }
    clearKeyField();
    layout_.keyField->insert(key);
}

}  // namespace quillmar
