/*
 * Runs one realm's vault window. It builds the widgets and the two table models over a single
 * VaultRefreshState, loads the vault's lists in the background, sends changes through the mutation
 * pipeline and shows secrets through the reveal session. A counter, refreshFence_, numbers each
 * refresh and mutation as it starts. A refresh result whose number is no longer the latest is
 * dropped. After every change of lists, selection or tab, updateActionState writes the selection
 * into the state and derives the buttons, tooltips and status hint from it. Once invalidateRealm
 * has run, the window is closed and most actions do nothing.
 */
#include "vault_window/vault_window_controller.h"

#include "model/unicode_text.h"
#include "platform/alert_presenter.h"
#include "platform/busy_indicator.h"
#include "platform/command_pool.h"
#include "platform/user_presence.h"
#include "platform/window_support.h"
#include "process/cancellation_token.h"
#include "vault/vault_gui_contract.h"
#include "vault_window/vault_dialogs.h"
#include "vault_window/vault_edit_dialogs.h"
#include "vault_window/vault_mutation_pipeline.h"
#include "vault_window/vault_reveal_session.h"
#include "vault_window/vault_status_line.h"
#include "vault_window/vault_table_cells.h"
#include "vault_window/vault_table_selection.h"

#include <QEvent>
#include <QItemSelectionModel>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTabBar>
#include <QTableView>
#include <QWidget>

#include <utility>

namespace quillmar {

VaultWindowController::VaultWindowController(std::string realmId, std::string realmCreatedAt,
                                             std::string displayName, ExecPaths commandPaths,
                                             CommandPool& pool, AlertPresenter& alerts,
                                             UserPresenceChecking& presence,
                                             VaultDialogPresenting* dialogs)
    : realmId_(std::move(realmId)),
      realmCreatedAt_(std::move(realmCreatedAt)),
      commandPaths_(std::move(commandPaths)),
      displayName_(std::move(displayName)),
      pool_(pool),
      alerts_(alerts),
      dialogs_(dialogs) {
    // Without a presenter from outside, the controller builds its own on the alert presenter and
    // keeps it in ownDialogs_, so dialogs_ stays valid as long as the controller does.
    if (dialogs_ == nullptr) {
        ownDialogs_ = std::make_unique<DialogVaultDialogPresenter>(alerts_);
        dialogs_ = ownDialogs_.get();
    }
    // Has to come first: the reveal session below takes fields and a button from layout_, which
    // this call builds.
    configureWindow();
    // Parented to the controller, so Qt deletes it with the controller.
    mutations_ = new VaultMutationPipeline(pool_, commandPaths_, this);
    connect(mutations_, &VaultMutationPipeline::mutationFinished, this,
            [this](quint64 generation, bool succeeded, const QString& errorText) {
                // The generation the mutation was submitted with comes back here, so
                // finishMutation can tell whether it is still the latest.
                finishMutation(generation, succeeded, errorText);
            });
    connect(mutations_, &VaultMutationPipeline::collisionResolutionFinished, this,
            [this](bool succeeded, const QString& errorText) {
                finishCollisionResolution(succeeded, errorText);
            });
    reveal_ = new VaultRevealSession(
        pool_, presence, commandPaths_, realmId_, realmCreatedAt_,
        {layout_.secureRevealField, layout_.visibleRevealField, layout_.revealButton}, this);
    connect(reveal_, &VaultRevealSession::revealedAccountChanged, this,
            [this] { vaultState_.revealedAccount = reveal_->revealedAccount(); });
    connect(reveal_, &VaultRevealSession::presenceUnavailable, this, [this] {
        showVaultError(QStringLiteral("La présence utilisateur locale n'est pas disponible."));
    });
    connect(reveal_, &VaultRevealSession::revealHandled, this,
            &VaultWindowController::revealHandled);
    applyTitle();
    // Sets the buttons for the empty state before any load has come back.
    updateActionState();
}

VaultWindowController::VaultWindowController(std::string realmId, std::string realmCreatedAt,
                                             std::string displayName, ExecPaths commandPaths,
                                             CommandPool& pool, AlertPresenter& alerts)
    : VaultWindowController(std::move(realmId), std::move(realmCreatedAt), std::move(displayName),
                            std::move(commandPaths), pool, alerts, unavailableUserPresence()) {}

VaultWindowController::~VaultWindowController() {
    if (refreshToken_) {
        // Stops the commands of a refresh still running, whose result could no longer be applied.
        refreshToken_->cancel();
    }
    // Hides a shown secret before the window goes.
    reveal_->stop();
    // Told whether a modal of this controller is still running (modalDepth_ above 0).
    releaseWindow(window_, this, modalDepth_ > 0);
}

void VaultWindowController::configureWindow() {
    // A top-level window with no Qt parent; the unique_ptr alone owns it.
    window_ = std::make_unique<QWidget>(nullptr, Qt::Window);
    QWidget* w = window_.get();
    w->setObjectName(QStringLiteral("vaultWindow"));
    // Lets eventFilter hide a shown password on close or deactivation.
    w->installEventFilter(this);

    // Both models read vaultState_ by reference, so they see each list the refreshes apply once
    // reload() is called.
    passwordModel_ = new VaultTableModel(VaultTableKind::passwords, passwordTableColumns(),
                                         vaultState_, realmId_, this);
    passkeyModel_ = new VaultTableModel(VaultTableKind::passkeys, passkeyTableColumns(),
                                        vaultState_, realmId_, this);
    for (VaultTableModel* model : {passwordModel_, passkeyModel_}) {
        model->setAccessToggledHandler([this, model](int row) {
            // submitMutation raises the fence only when it sends something. With the fence at 7, a
            // sent grant change leaves 8 and the box flips. No item, an invalidated window or
            // empty arguments leave 7, and the click is not taken.
            const std::uint64_t before = refreshFence_;
            accessCheckboxToggled(*model, row);
            return refreshFence_ != before;  // a grant change was sent
        });
    }
    // Built after the models, which the tables show.
    layout_ = VaultWindowLayout::build(*w, *passwordModel_, *passkeyModel_);
    // Needs the tables that the layout just made.
    selection_ = std::make_unique<VaultTableSelection>(vaultState_, *passwordModel_,
                                                       *passkeyModel_, *layout_.credentialTable,
                                                       *layout_.passkeyTable);
    status_ = std::make_unique<VaultStatusLine>(*layout_.statusLabel, *layout_.busyIndicator);
    centerOnPrimaryScreen(*w);

    connect(layout_.tabControl, &QTabBar::currentChanged, this,
            [this](int segment) { tabChanged(segment); });
    for (QTableView* table : {layout_.credentialTable, layout_.passkeyTable}) {
        // Both tables' selection changes go to the same handler; it reads the tab that is current.
        connect(table->selectionModel(), &QItemSelectionModel::selectionChanged, this,
                [this] { tableViewSelectionDidChange(); });
    }
    // Each button paired with the member function it calls, connected in the loop below.
    const std::pair<QPushButton*, void (VaultWindowController::*)()> buttons[] = {
        {layout_.addCredentialButton, &VaultWindowController::addCredentialClicked},
        {layout_.editButton, &VaultWindowController::editCredentialClicked},
        {layout_.deleteCredentialButton, &VaultWindowController::deleteCredentialClicked},
        {layout_.resolveCollisionButton, &VaultWindowController::resolveCollisionClicked},
        {layout_.revealButton, &VaultWindowController::revealCredentialClicked},
        {layout_.removePasskeyButton, &VaultWindowController::removePasskeyClicked},
    };
    for (const auto& [button, action] : buttons) {
        connect(button, &QPushButton::clicked, this,
                [this, action = action] { (this->*action)(); });
    }
    // Escape hides a shown password first, and otherwise closes the window.
    addWindowKeys(*w, [this] {
        if (revealedAccount()) {
            purgeReveal();
        } else {
            window_->close();
        }
    });
    addTabSwitchKeys(*w, *layout_.tabControl);
}

void VaultWindowController::applyTitle() {
    window_->setWindowTitle(literalWindowTitle(QStringLiteral("Coffre — "), displayName_));
}

bool VaultWindowController::isBound(const std::string& createdAt) const {
    // Bound only while valid and when the creation stamps are equal under canonical comparison; a
    // realm with another creation stamp is not this window's.
    return !invalidated_ && unicode_text::canonicallyEqual(realmCreatedAt_, createdAt);
}

void VaultWindowController::updateDisplayName(const std::string& displayName) {
    // An empty name is ignored, and the current title stays.
    if (invalidated_ || displayName.empty()) {
        return;
    }
    displayName_ = displayName;
    applyTitle();
}

void VaultWindowController::showAndRefresh() {
    if (invalidated_) {
        return;
    }
    applyTitle();
    presentWindow(*window_);
    // The keyboard starts in the table, where the arrows choose a row.
    (passkeysTab() ? layout_.passkeyTable : layout_.credentialTable)
        ->setFocus(Qt::ActiveWindowFocusReason);
    // Each showing loads the lists afresh.
    refreshVault();
}

void VaultWindowController::invalidateRealm() {
    if (invalidated_) {
        return;
    }
    invalidated_ = true;
    // Raising the fence makes the result of any refresh or mutation still running stale.
    ++refreshFence_;
    if (refreshToken_) {
        refreshToken_->cancel();
    }
    // The state takes its failure form before the tables reload from it, so the closing window
    // shows none of the old lists.
    vaultState_.applyFailure();
    reveal_->stop();
    passwordModel_->setInvalidated(true);
    passkeyModel_->setInvalidated(true);
    reloadTables();
    updateActionState();
    status_->stop();
    window_->close();
}

// --- Refresh ---------------------------------------------------------------------------------

void VaultWindowController::refreshVault() {
    if (invalidated_) {
        return;
    }
    // A secret shown from the old lists is hidden before they are replaced.
    purgeReveal();
    // Numbers this refresh. Its result is applied only if the fence still holds this number when
    // it arrives.
    const std::uint64_t generation = ++refreshFence_;
    status_->refreshStarted(generation);
    // The refresh this one supersedes would only be dropped: its commands may stop now.
    if (refreshToken_) {
        refreshToken_->cancel();
    }
    // A fresh token for each refresh, so cancelling one refresh never stops the next.
    refreshToken_ = pool_.newToken();
    pool_.submit(
        this, CommandKind::readOnly,
        [paths = commandPaths_, realmId = realmId_,
         createdAt = realmCreatedAt_](const ChildCancellation& cancellation) {
            return loadVaultLists(paths, realmId, createdAt, cancellation);
        },
        [this, generation](RefreshLists lists) {
            // The result comes back with its generation, which handleRefreshResult compares with
            // the fence.
            handleRefreshResult(generation, std::move(lists));
        },
        refreshToken_);
}

void VaultWindowController::handleRefreshResult(std::uint64_t generation, RefreshLists lists) {
    // Stale results are dropped. If refresh 5 is running and a mutation raises the fence to 6, the
    // lists of refresh 5 arrive, 5 is not 6, and they are reported as not applied.
    if (invalidated_ || generation != refreshFence_) {
        emit refreshHandled(generation, false);
        return;
    }
    // Taken before the lists change, while the selected row still points at the old item.
    const std::optional<std::string> remembered = selectedItemId();
    const bool loaded = applyVaultLists(vaultState_, std::move(lists));
    // The state forgot the revealed account with the old lists; the shown secret goes with it.
    purgeReveal();
    reloadTables();
    if (loaded && remembered) {
        // selectRow emits a selection change, and the flag keeps tableViewSelectionDidChange from
        // acting on it in the middle of the update.
        applyingResults_ = true;
        selection_->reselectItem(*remembered, passkeysTab());
        applyingResults_ = false;
    }
    status_->refreshApplied(generation, loaded);
    // The buttons are set once, after lists, tables and selection all agree.
    updateActionState();
    emit refreshHandled(generation, true);
}

void VaultWindowController::reloadTables() {
    // A reset drops both tables' selections without a selection signal.
    applyingResults_ = true;
    passwordModel_->reload();
    passkeyModel_->reload();
    // After both models have reloaded, so matches and collision groups are built from the lists
    // the rows now show.
    selection_->listsChanged();
    applyingResults_ = false;
}

// --- Mutations -------------------------------------------------------------------------------

void VaultWindowController::submitMutation(std::vector<std::string> arguments,
                                           std::optional<VaultSecretBuffer> input) {
    if (invalidated_ || arguments.empty()) {
        if (input) {
            // A secret that goes nowhere is still wiped.
            input->zero();
        }
        return;
    }
    // A mutation takes a number of its own. Any refresh still running becomes stale, and the
    // refresh after the mutation brings the new lists.
    const std::uint64_t generation = ++refreshFence_;
    status_->mutationStarted();
    mutations_->submit(generation, std::move(arguments), std::move(input));
}

void VaultWindowController::finishMutation(std::uint64_t generation, bool succeeded,
                                           const QString& errorText) {
    if (invalidated_) {
        emit mutationHandled(generation, false, succeeded);
        return;
    }
    const VaultMutationCompletionTransition transition =
        VaultMutationCompletionTransition::resolve(generation, refreshFence_, succeeded);
    // Whether this mutation is still the latest is decided from its generation against the fence.
    // Only the latest reports its end on the status line.
    if (transition.isCurrent()) {
        // A failure is said again once the refresh below has been applied.
        status_->mutationEnded(transition.succeeded(), errorText);
    }
    emit mutationHandled(generation, transition.isCurrent(), succeeded);
    // The vault changed (or may have): whatever the window shows is reloaded.
    refreshVault();
}

void VaultWindowController::finishCollisionResolution(bool succeeded, const QString& errorText) {
    if (invalidated_) {
        return;
    }
    if (!succeeded) {
        // Only a failed resolution is reported; success shows through the refresh.
        status_->resolutionFailed(errorText);
    }
    emit collisionResolutionHandled(succeeded);
    refreshVault();
}

std::function<std::optional<AlertAnswer>(const AlertRequest&, QWidget*)>
VaultWindowController::dialogPresenter() {
    return [this](const AlertRequest& request, QWidget* accessory) {
        // Every dialog of the edit flows goes through presentModal, and so through the modal
        // bookkeeping of runOwnModal.
        return presentModal(request, accessory);
    };
}

void VaultWindowController::submitDialogResult(VaultDialogResult result) {
    // An error wins over a request: it is shown and nothing is sent.
    if (!result.error.isEmpty()) {
        showVaultError(result.error);
    } else if (result.request) {
        submitMutation(std::move(result.request->arguments), std::move(result.request->input));
    }
}

void VaultWindowController::addCredentialClicked() {
    if (!invalidated_) {
        submitDialogResult(
            VaultEditDialogs::addCredential(dialogPresenter(), realmId_, realmCreatedAt_));
    }
}

void VaultWindowController::editCredentialClicked() {
    // Nothing on the passkeys tab, or when the selection stands for no single credential.
    const std::optional<VaultCredentialMetadata> credential = selectedCredential();
    if (!invalidated_ && credential) {
        submitDialogResult(VaultEditDialogs::editCredential(dialogPresenter(), realmId_,
                                                            realmCreatedAt_, *credential));
    }
}

void VaultWindowController::deleteCredentialClicked() {
    const std::optional<VaultCredentialMetadata> credential = selectedCredential();
    if (!invalidated_ && credential) {
        submitDialogResult(VaultEditDialogs::deleteCredential(dialogPresenter(), realmId_,
                                                              realmCreatedAt_, *credential));
    }
}

void VaultWindowController::removePasskeyClicked() {
    const std::optional<VaultPasskeyMetadata> passkey = selectedPasskey();
    if (!invalidated_ && passkey) {
        submitDialogResult(VaultEditDialogs::removePasskey(dialogPresenter(), realmId_,
                                                           realmCreatedAt_, *passkey));
    }
}

void VaultWindowController::resolveCollisionClicked() {
    const std::optional<std::string> itemId = selectedItemId();
    const std::optional<VaultCollisionGroup> group =
        itemId ? selection_->collisionGroupOf(*itemId) : std::nullopt;
    if (invalidated_ || !group) {
        return;
    }
    // The lists the plan is made from are those the dialog was opened on.
    const std::vector<VaultItemMetadata> items = vaultState_.items;
    const VaultGrantsSnapshot grants = vaultState_.grantsSnapshot;
    // The QPointer turns null if the controller is destroyed while the modal dialog runs, and then
    // nothing after it is touched.
    const QPointer<VaultWindowController> guard(this);
    const std::optional<VaultCollisionResolutionPlan> plan =
        VaultEditDialogs::resolveCollision(dialogPresenter(), *group, items, grants);
    if (guard && plan && !invalidated_) {
        mutations_->resolveCollision(*plan);
    }
}

void VaultWindowController::toggleItemGrant(const std::string& itemId) {
    if (!invalidated_) {
        // If the contract gives no arguments, submitMutation sends nothing and the fence stays as
        // it was.
        submitMutation(
            VaultGUIContract::grantToggleArguments(vaultState_.grantsSnapshot, realmId_, itemId));
    }
}

void VaultWindowController::credentialAccessCheckboxToggled(int row) {
    accessCheckboxToggled(*passwordModel_, row);
}

void VaultWindowController::passkeyAccessCheckboxToggled(int row) {
    accessCheckboxToggled(*passkeyModel_, row);
}

void VaultWindowController::accessCheckboxToggled(VaultTableModel& model, int row) {
    // The table's rows are the items of its kind in the order of the item list.
    const VaultItemMetadata* item = model.itemAt(row);
    if (!invalidated_ && item != nullptr) {
        toggleItemGrant(item->itemId);
    }
}

void VaultWindowController::refreshClicked() {
    refreshVault();
}

// --- Reveal ----------------------------------------------------------------------------------

void VaultWindowController::revealCredentialClicked() {
    const std::optional<VaultCredentialMetadata> credential = selectedCredential();
    if (!invalidated_ && credential) {
        // The reveal session shows or hides the secret of this account.
        reveal_->toggle(credential->account);
    }
}

void VaultWindowController::purgeReveal() {
    reveal_->purge();
}

void VaultWindowController::showRevealedPassword(VaultSecretBuffer buffer,
                                                 const std::string& account) {
    reveal_->show(std::move(buffer), account);
}

void VaultWindowController::setRevealPurgeDelay(std::chrono::milliseconds delay) {
    reveal_->setPurgeDelay(delay);
}

const std::optional<std::string>& VaultWindowController::revealedAccount() const {
    return reveal_->revealedAccount();
}

std::uint64_t VaultWindowController::revealFence() const {
    return reveal_->revealFence();
}

// --- Selection and buttons -------------------------------------------------------------------

std::optional<std::string> VaultWindowController::selectedItemId() const {
    return selection_->selectedItemId(passkeysTab());
}

std::optional<VaultCredentialMetadata> VaultWindowController::selectedCredential() const {
    const std::optional<int> row = passkeysTab() ? std::nullopt : selection_->credentialRow();
    // The row comes from selection_, which checks it against the per-realm list or gets it from
    // the matcher built on that list.
    return row ? std::optional(vaultState_.credentials[static_cast<std::size_t>(*row)])
               : std::nullopt;
}

std::optional<VaultPasskeyMetadata> VaultWindowController::selectedPasskey() const {
    const std::optional<int> row = passkeysTab() ? selection_->passkeyRow() : std::nullopt;
    return row ? std::optional(vaultState_.passkeys[static_cast<std::size_t>(*row)]) : std::nullopt;
}

void VaultWindowController::syncRefreshStateContext() {
    // Must run before the state's rules are read, so that they see the current selection and tab.
    selection_->describe(vaultState_, passkeysTab());
}

void VaultWindowController::updateActionState() {
    syncRefreshStateContext();
    // Adding needs only a vault that answers, not a selection.
    layout_.addCredentialButton->setEnabled(!invalidated_ && vaultState_.isAvailable);
    const bool credentialActions = !invalidated_ && vaultState_.credentialActionsEnabled();
    layout_.editButton->setEnabled(credentialActions);
    layout_.deleteCredentialButton->setEnabled(credentialActions);
    layout_.revealButton->setEnabled(credentialActions);

    const std::optional<std::string> itemId = selectedItemId();
    const std::optional<VaultCollisionGroup> group =
        itemId ? selection_->collisionGroupOf(*itemId) : std::nullopt;
    // Collision resolution is shown only for groups of two or more variants.
    const bool collides = group && group->items.size() >= 2;
    layout_.resolveCollisionButton->setVisible(collides);
    layout_.resolveCollisionButton->setEnabled(collides && !invalidated_);

    if (!credentialActions) {
        // A secret stays shown only while revealing is allowed for the current selection.
        purgeReveal();
    }
    const bool passkeyActions = !invalidated_ && vaultState_.passkeyActionsEnabled();
    layout_.removePasskeyButton->setEnabled(passkeyActions);

    // A selected item that stands for no single record of this realm greys the buttons out: the
    // buttons and the status line say why.
    const std::optional<QString> reason = invalidated_ || !vaultState_.isAvailable
                                              ? std::nullopt
                                              : selection_->unmatchedReason(passkeysTab());
    // Only the buttons of the tab that is shown get the reason; the other tab's buttons are
    // cleared so that no old text stays.
    const QString credentialReason = !passkeysTab() ? reason.value_or(QString()) : QString();
    for (QPushButton* button :
         {layout_.editButton, layout_.deleteCredentialButton, layout_.revealButton}) {
        button->setToolTip(credentialReason);
    }
    layout_.removePasskeyButton->setToolTip(passkeysTab() ? reason.value_or(QString()) : QString());
    // The same reason goes to the status line.
    status_->setHint(reason);
}

void VaultWindowController::tableViewSelectionDidChange() {
    if (applyingResults_) {
        // Also covers the selection changes made by selectRow in handleRefreshResult and by the
        // model resets in reloadTables.
        return;  // the refresh being applied brings the buttons up to date once it is done
    }
    // A new selection hides the secret of the old one.
    purgeReveal();
    status_->selectionChanged();
    updateActionState();
}

void VaultWindowController::tabChanged(int segment) {
    if (invalidated_) {
        return;
    }
    purgeReveal();
    // The keyboard follows from one tab's table to the other's instead of falling elsewhere.
    const bool tableHadFocus =
        layout_.credentialTable->hasFocus() || layout_.passkeyTable->hasFocus();
    // Segment 1 is passkeys; every other segment means passwords.
    currentTab_ = segment == 1 ? VaultWindowTab::passkeys : VaultWindowTab::passwords;
    layout_.credentialTable->setVisible(!passkeysTab());
    layout_.credentialActions->setVisible(!passkeysTab());
    layout_.passkeyTable->setVisible(passkeysTab());
    layout_.passkeyActions->setVisible(passkeysTab());
    // When the call did not come from the bar itself, the bar is moved with its signals blocked,
    // so currentChanged does not call tabChanged a second time.
    if (layout_.tabControl->currentIndex() != segment) {
        const QSignalBlocker quiet(layout_.tabControl);
        layout_.tabControl->setCurrentIndex(segment);
    }
    if (tableHadFocus) {
        (passkeysTab() ? layout_.passkeyTable : layout_.credentialTable)
            ->setFocus(Qt::TabFocusReason);
    }
    status_->selectionChanged();
    updateActionState();
}

// --- Window ----------------------------------------------------------------------------------

bool VaultWindowController::isLoading() const {
    // Loading as long as the status line shows something running.
    return status_->isBusy();
}

void VaultWindowController::showVaultError(const QString& message) {
    // Goes through presentModal, so it counts in modalDepth_ like every other modal.
    presentModal({AlertStyle::warning,
                  QStringLiteral("Coffre indisponible"),
                  message,
                  {QStringLiteral("OK")}});
}

std::optional<AlertAnswer> VaultWindowController::presentModal(const AlertRequest& request,
                                                               QWidget* accessory) {
    // runOwnModal keeps modalDepth_ while the modal runs; the destructor reads it.
    return runOwnModal(this, modalDepth_, [&] {
        // With an accessory widget the dialog presenter is used, otherwise a plain alert. Both are
        // placed on this window.
        return accessory != nullptr ? dialogs_->present(request, *accessory, window_.get())
                                    : alerts_.present(request, window_.get());
    });
}

bool VaultWindowController::eventFilter(QObject* watched, QEvent* event) {
    // Closing the window, or leaving it for another, hides a shown password.
    if (watched == window_.get() &&
        (event->type() == QEvent::Close || event->type() == QEvent::WindowDeactivate)) {
        // Runs before the event goes on, so the secret is gone before the window closes or loses
        // focus.
        purgeReveal();
    }
    // The event is never consumed here; close and deactivation go on as usual.
    return QObject::eventFilter(watched, event);
}

}  // namespace quillmar
