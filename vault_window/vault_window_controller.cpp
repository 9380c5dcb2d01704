#include "vault_window/vault_window_controller.h"

#include "platform/window_teardown.h"

#include "captcha/busy_indicator.h"
#include "captcha/secret_text_wipe.h"
#include "model/gui_model.h"
#include "model/gui_model_vault.h"
#include "model/unicode_text.h"
#include "platform/alert_presenter.h"
#include "platform/command_pool.h"
#include "platform/user_presence.h"
#include "process/cancellation_token.h"
#include "vault/vault_command_runner.h"
#include "vault/vault_gui_contract.h"
#include "vault_window/vault_credential_editor_view.h"
#include "vault_window/vault_dialogs.h"
#include "vault_window/vault_table_cells.h"

#include <QComboBox>
#include <QEvent>
#include <QGuiApplication>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QTabBar>
#include <QTableView>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <string_view>
#include <utility>

namespace quillmar {
namespace {

// The row of the per-realm list that a table's selection stands for: the selected row itself
// while the tables show the per-realm lists, else the one record the selected item matches
// (nothing when it matches none, or more than one).
template <typename Match>
std::optional<int> recordRowForSelection(int row, std::size_t perRealmCount,
                                         const VaultItemMetadata* item, bool tablesShowItems,
                                         Match match) {
    if (!tablesShowItems) {
        if (row < 0 || static_cast<std::size_t>(row) >= perRealmCount) {
            return std::nullopt;
        }
        return row;
    }
    if (item == nullptr) {
        return std::nullopt;
    }
    const std::optional<std::size_t> index = match(*item);
    if (!index) {
        return std::nullopt;
    }
    return static_cast<int>(*index);
}

const QString kLoading = QStringLiteral("Chargement du coffre…");
const QString kUnavailable = QStringLiteral("Coffre indisponible.");
const QString kUpdating = QStringLiteral("Mise à jour du coffre…");
const QString kUpdated = QStringLiteral("Mise à jour effectuée.");
const QString kUpdateFailed = QStringLiteral("La mise à jour a échoué.");
const QString kInvalidCredentialData =
    QStringLiteral("Les données de l'identifiant sont invalides.");
const QString kPresenceReason =
    QStringLiteral("Afficher le mot de passe de l'identifiant sélectionné");

// For windows made without a way to ask: they can show no password at all.
class NoUserPresence final : public UserPresenceChecking {
  public:
    void requestPresence(const QString&, UserPresenceCompletion completion) override {
        QTimer::singleShot(0, &context_, [completion = std::move(completion)] {
            completion(UserPresenceOutcome::notAvailable);
        });
    }

  private:
    QObject context_;
};

UserPresenceChecking& noUserPresence() {
    static NoUserPresence instance;
    return instance;
}

// A field's text as UTF-8; the field's own copy is wiped by the caller's clearAllFields().
std::string fieldText(const QLineEdit& field) {
    return field.text().toStdString();
}

// A typed secret as UTF-8 bytes. The intermediate QString is wiped here; the caller wipes the
// bytes once the payload holds them.
QByteArray secretFieldBytes(const QLineEdit& field) {
    QString text = field.text();
    text.detach();
    QByteArray bytes = text.toUtf8();
    secureWipe(text);
    return bytes;
}

std::string_view view(const QByteArray& bytes) {
    return {bytes.constData(), static_cast<std::size_t>(bytes.size())};
}

// What the credential form held when its dialog closed. Reading it empties the form; the typed
// secrets are wiped when this goes, on every path.
struct CredentialFormInput {
    explicit CredentialFormInput(VaultCredentialEditorView& editor)
        : account(fieldText(*editor.accountField())),
          origin(fieldText(*editor.originField())),
          username(fieldText(*editor.usernameField())),
          password(secretFieldBytes(*editor.passwordField())),
          totp(secretFieldBytes(*editor.totpField())) {
        editor.clearAllFields();
    }
    CredentialFormInput(const CredentialFormInput&) = delete;
    CredentialFormInput& operator=(const CredentialFormInput&) = delete;
    ~CredentialFormInput() {
        secureWipe(password);
        secureWipe(totp);
    }

    std::string account;
    std::string origin;
    std::string username;
    QByteArray password;
    QByteArray totp;
};

QString qt(const std::string& text) {
    return QString::fromStdString(text);
}

// "[*]" in a window title stands for the modified mark; a name that contains it is shown as
// written.
QString literalWindowTitle(QString title) {
    return title.replace(QStringLiteral("[*]"), QStringLiteral("[*][*]"));
}

// One list command's output, when it may be used: exit status 0, no time-out, nothing dropped
// beyond the cap. An argument list the contract refused is never run.
std::optional<VaultSecretBuffer> listOutput(const ExecPaths& paths,
                                            const std::vector<std::string>& arguments,
                                            const ChildCancellation& cancellation) {
    if (arguments.empty()) {
        return std::nullopt;
    }
    BoundedVaultProcessResult result = VaultCommandRunner::run(
        paths, arguments, nullptr, true, VaultCommandRunner::listOutputLimit,
        VaultCommandRunner::defaultTimeoutSeconds, cancellation);
    if (result.status != 0 || result.timedOut || result.outputLimitExceeded || result.cancelled) {
        return std::nullopt;
    }
    return std::move(result.output);
}

template <typename Parse>
auto parsed(const std::optional<VaultSecretBuffer>& output, Parse parse)
    -> decltype(parse(std::string_view())) {
    if (!output) {
        return std::nullopt;
    }
    return parse(output->view());
}

// The five lists, in this order, each command run even when an earlier one failed: the window
// still learns the items and grants of a realm whose own lists are refused. Only a refresh that
// was superseded stops early; nobody will look at its results.
VaultWindowController::RefreshLists loadVaultLists(const ExecPaths& paths,
                                                   const std::string& realmId,
                                                   const std::string& realmCreatedAt,
                                                   const ChildCancellation& cancellation) {
    const auto cancelled = [&] {
        return cancellation.token != nullptr && cancellation.token->isCancelled();
    };
    VaultWindowController::RefreshLists lists;
    lists.credentials =
        parsed(listOutput(paths, VaultGUIContract::credentialListArguments(realmId, realmCreatedAt),
                          cancellation),
               GuiModel::parseVaultCredentialMetadataListStrict);
    if (cancelled()) {
        return lists;
    }
    lists.passkeys =
        parsed(listOutput(paths, VaultGUIContract::passkeyListArguments(realmId, realmCreatedAt),
                          cancellation),
               GuiModel::parseVaultPasskeyMetadataListStrict);
    if (cancelled()) {
        return lists;
    }
    lists.items =
        parsed(listOutput(paths, VaultGUIContract::itemListArguments(std::nullopt), cancellation),
               GuiModel::parseVaultItemMetadataListStrict);
    if (cancelled()) {
        return lists;
    }
    lists.grantsSnapshot =
        parsed(listOutput(paths, VaultGUIContract::grantsListArguments(std::nullopt), cancellation),
               GuiModel::parseVaultGrantsSnapshotStrict);
    if (cancelled()) {
        return lists;
    }
    lists.realms = parsed(listOutput(paths, {"realms", "list", "--json"}, cancellation),
                          GuiModel::parseRealmsListStrict);
    return lists;
}

// Stable, by code point: UTF-8 byte order is code point order.
void sortLists(std::vector<VaultCredentialMetadata>& credentials,
               std::vector<VaultPasskeyMetadata>& passkeys, std::vector<VaultItemMetadata>& items,
               std::vector<QuillmarRealm>& realms) {
    std::stable_sort(credentials.begin(), credentials.end(),
                     [](const VaultCredentialMetadata& a, const VaultCredentialMetadata& b) {
                         return a.account < b.account;
                     });
    std::stable_sort(passkeys.begin(), passkeys.end(),
                     [](const VaultPasskeyMetadata& a, const VaultPasskeyMetadata& b) {
                         return a.account < b.account;
                     });
    static const std::string kNoKey;
    const auto itemKey = [](const VaultItemMetadata& item) -> const std::string& {
        if (item.origin) {
            return *item.origin;
        }
        return item.rpId ? *item.rpId : kNoKey;
    };
    std::stable_sort(items.begin(), items.end(),
                     [&](const VaultItemMetadata& a, const VaultItemMetadata& b) {
                         return itemKey(a) < itemKey(b);
                     });
    std::stable_sort(realms.begin(), realms.end(),
                     [](const QuillmarRealm& a, const QuillmarRealm& b) {
                         return a.displayName < b.displayName;
                     });
}

}  // namespace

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
      presence_(presence),
      dialogs_(dialogs) {
    if (dialogs_ == nullptr) {
        ownDialogs_ = std::make_unique<DialogVaultDialogPresenter>(alerts_);
        dialogs_ = ownDialogs_.get();
    }
    configureWindow();
}

VaultWindowController::VaultWindowController(std::string realmId, std::string realmCreatedAt,
                                             std::string displayName, ExecPaths commandPaths,
                                             CommandPool& pool, AlertPresenter& alerts)
    : VaultWindowController(std::move(realmId), std::move(realmCreatedAt), std::move(displayName),
                            std::move(commandPaths), pool, alerts, noUserPresence()) {}

VaultWindowController::~VaultWindowController() {
    if (refreshToken_) {
        refreshToken_->cancel();
    }
    if (revealBuffer_) {
        revealBuffer_->zero();
    }
    releaseWindow(window_, this, modalDepth_ > 0);
}

void VaultWindowController::configureWindow() {
    window_ = std::make_unique<QWidget>(nullptr, Qt::Window);
    QWidget* w = window_.get();
    w->setObjectName(QStringLiteral("vaultWindow"));
    w->installEventFilter(this);

    passwordModel_ = new VaultTableModel(VaultTableKind::passwords, passwordTableColumns(),
                                         vaultState_, realmId_, this);
    passkeyModel_ = new VaultTableModel(VaultTableKind::passkeys, passkeyTableColumns(),
                                        vaultState_, realmId_, this);
    for (VaultTableModel* model : {passwordModel_, passkeyModel_}) {
        model->setAccessToggledHandler([this, model](int row) {
            const std::uint64_t before = refreshFence_;
            accessCheckboxToggled(*model, row);
            return refreshFence_ != before;  // a grant change was sent
        });
    }
    layout_ = VaultWindowLayout::build(*w, *passwordModel_, *passkeyModel_);
    // Opened from the tray, with no window of ours to sit next to: the middle of the screen.
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect frame = w->frameGeometry();
        frame.moveCenter(screen->availableGeometry().center());
        w->move(frame.topLeft());
    }

    connect(layout_.tabControl, &QTabBar::currentChanged, this,
            [this](int segment) { tabChanged(segment); });
    for (QTableView* table : {layout_.credentialTable, layout_.passkeyTable}) {
        connect(table->selectionModel(), &QItemSelectionModel::selectionChanged, this,
                [this] { tableViewSelectionDidChange(); });
    }
    connect(layout_.addCredentialButton, &QPushButton::clicked, this,
            [this] { addCredentialClicked(); });
    connect(layout_.editButton, &QPushButton::clicked, this, [this] { editCredentialClicked(); });
    connect(layout_.deleteCredentialButton, &QPushButton::clicked, this,
            [this] { deleteCredentialClicked(); });
    connect(layout_.resolveCollisionButton, &QPushButton::clicked, this,
            [this] { resolveCollisionClicked(); });
    connect(layout_.revealButton, &QPushButton::clicked, this,
            [this] { revealCredentialClicked(); });
    connect(layout_.removePasskeyButton, &QPushButton::clicked, this,
            [this] { removePasskeyClicked(); });

    applyTitle();
    updateActionState();
}

void VaultWindowController::applyTitle() {
    window_->setWindowTitle(literalWindowTitle(QStringLiteral("Coffre — ") + qt(displayName_)));
}

bool VaultWindowController::isBound(const std::string& createdAt) const {
    return !invalidated_ && unicode_text::canonicallyEqual(realmCreatedAt_, createdAt);
}

void VaultWindowController::updateDisplayName(const std::string& displayName) {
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
    QWidget* w = window_.get();
    // Opened from the tray menu: the launcher has no active window, and on X11 a window shown
    // without asking for activation stays behind the one the user was in.
    w->setAttribute(Qt::WA_ShowWithoutActivating, false);
    w->setWindowState((w->windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    w->show();
    w->raise();
    w->activateWindow();
    refreshVault();
}

void VaultWindowController::invalidateRealm() {
    if (invalidated_) {
        return;
    }
    invalidated_ = true;
    ++refreshFence_;
    if (refreshToken_) {
        refreshToken_->cancel();
    }
    vaultState_.applyFailure();
    purgeReveal();
    passwordModel_->setInvalidated(true);
    passkeyModel_->setInvalidated(true);
    reloadTables();
    updateActionState();
    setBusy(false);
    window_->close();
}

void VaultWindowController::refreshVault() {
    if (invalidated_) {
        return;
    }
    purgeReveal();
    const std::uint64_t generation = ++refreshFence_;
    setStatus(kLoading);
    setBusy(true);
    // The refresh this one supersedes would only be dropped: its commands may stop now.
    if (refreshToken_) {
        refreshToken_->cancel();
    }
    refreshToken_ = pool_.newToken();
    pool_.submit(
        this, CommandKind::readOnly,
        [paths = commandPaths_, realmId = realmId_,
         createdAt = realmCreatedAt_](const ChildCancellation& cancellation) {
            return loadVaultLists(paths, realmId, createdAt, cancellation);
        },
        [this, generation](RefreshLists lists) {
            handleRefreshResult(generation, std::move(lists));
        },
        refreshToken_);
}

void VaultWindowController::handleRefreshResult(std::uint64_t generation, RefreshLists lists) {
    if (invalidated_ || generation != refreshFence_) {
        emit refreshHandled(generation, false);
        return;
    }
    setBusy(false);
    if (!lists.credentials || !lists.passkeys) {
        vaultState_.applyFailure();
        purgeReveal();
        reloadTables();
        setStatus(kUnavailable);
        updateActionState();
        emit refreshHandled(generation, true);
        return;
    }

    const std::optional<std::string> remembered = selectedItemId();
    std::vector<VaultItemMetadata> items =
        std::move(lists.items).value_or(std::vector<VaultItemMetadata>());
    std::vector<QuillmarRealm> realms =
        std::move(lists.realms).value_or(std::vector<QuillmarRealm>());
    sortLists(*lists.credentials, *lists.passkeys, items, realms);
    vaultState_.applySuccess(
        std::move(*lists.credentials), std::move(*lists.passkeys), std::move(items),
        std::move(lists.grantsSnapshot).value_or(VaultRefreshState::emptyGrantsSnapshot()),
        std::move(realms));
    // The state forgot the revealed account with the old lists; the shown secret goes with it.
    purgeReveal();
    reloadTables();

    if (remembered) {
        const bool passkeys = currentTab_ == VaultWindowTab::passkeys;
        QTableView* table = passkeys ? layout_.passkeyTable : layout_.credentialTable;
        const int row = (passkeys ? passkeyModel_ : passwordModel_)->rowOfItem(*remembered);
        applyingResults_ = true;
        if (row >= 0) {
            table->selectRow(row);
            table->scrollTo(table->model()->index(row, 0));
        } else {
            table->clearSelection();
        }
        applyingResults_ = false;
    }
    setStatus(QString());
    updateActionState();
    emit refreshHandled(generation, true);
}

void VaultWindowController::reloadTables() {
    // A reset drops both tables' selections without a selection signal.
    applyingResults_ = true;
    passwordModel_->reload();
    passkeyModel_->reload();
    recordMatcher_ =
        VaultRecordMatcher(vaultState_.items, vaultState_.credentials, vaultState_.passkeys);
    collisionGroups_.reset();
    applyingResults_ = false;
}

std::optional<VaultCollisionGroup> VaultWindowController::collisionGroupOf(
    const std::string& itemId) const {
    if (!collisionGroups_) {
        collisionGroups_ = vaultState_.collisionGroups();
    }
    for (const VaultCollisionGroup& group : *collisionGroups_) {
        for (const VaultItemMetadata& item : group.items) {
            if (item.itemId == itemId) {
                return group;
            }
        }
    }
    return std::nullopt;
}

void VaultWindowController::submitMutation(std::vector<std::string> arguments,
                                           std::optional<VaultSecretBuffer> input) {
    if (invalidated_ || arguments.empty()) {
        if (input) {
            input->zero();
        }
        return;
    }
    const std::uint64_t generation = ++refreshFence_;
    setStatus(kUpdating);
    setBusy(true);
    // The work item owns the payload from here; it is wiped after the run, and by its own
    // destructor if the pool drops the work unrun (quitting).
    std::shared_ptr<VaultSecretBuffer> payload;
    if (input) {
        payload = std::make_shared<VaultSecretBuffer>(std::move(*input));
        input.reset();
    }
    pool_.submit(
        this, CommandKind::mutation,
        [paths = commandPaths_, arguments = std::move(arguments),
         payload](const ChildCancellation& cancellation) {
            const BoundedVaultProcessResult result =
                VaultCommandRunner::run(paths, arguments, payload.get(), false, 0,
                                        VaultCommandRunner::defaultTimeoutSeconds, cancellation);
            if (payload) {
                payload->zero();
            }
            return result.status == 0 && !result.timedOut && !result.cancelled;
        },
        [this, generation](bool succeeded) { finishMutation(generation, succeeded); });
}

void VaultWindowController::finishMutation(std::uint64_t generation, bool succeeded) {
    if (invalidated_) {
        emit mutationHandled(generation, false, succeeded);
        return;
    }
    const VaultMutationCompletionTransition transition =
        VaultMutationCompletionTransition::resolve(generation, refreshFence_, succeeded);
    if (transition.isCurrent()) {
        setStatus(transition.succeeded() ? kUpdated : kUpdateFailed);
    }
    emit mutationHandled(generation, transition.isCurrent(), succeeded);
    // The vault changed (or may have): whatever the window shows is reloaded.
    refreshVault();
}

void VaultWindowController::purgeReveal() {
    ++revealFence_;
    if (revealBuffer_) {
        revealBuffer_->zero();
        revealBuffer_.reset();
    }
    revealedAccount_.reset();
    vaultState_.revealedAccount.reset();
    if (layout_.secureRevealField == nullptr) {
        return;  // the window is still being built
    }
    wipeLineEdit(*layout_.secureRevealField);
    QString shown = layout_.visibleRevealField->text();
    layout_.visibleRevealField->clear();
    secureWipe(shown);
    layout_.secureRevealField->show();
    layout_.visibleRevealField->hide();
    layout_.revealButton->setText(QStringLiteral("Afficher"));
}

void VaultWindowController::showVaultError(const QString& message) {
    presentModal({AlertStyle::warning,
                  QStringLiteral("Coffre indisponible"),
                  message,
                  {QStringLiteral("OK")}});
}

std::optional<AlertAnswer> VaultWindowController::presentModal(const AlertRequest& request) {
    // The alert runs an event loop of its own, in which a refresh may retire this controller.
    const QPointer<VaultWindowController> guard(this);
    ++modalDepth_;
    const AlertAnswer answer = alerts_.present(request);
    if (!guard) {
        return std::nullopt;
    }
    --modalDepth_;
    return answer;
}

std::optional<AlertAnswer> VaultWindowController::presentModal(const AlertRequest& request,
                                                               QWidget& accessory) {
    const QPointer<VaultWindowController> guard(this);
    ++modalDepth_;
    const AlertAnswer answer = dialogs_->present(request, accessory);
    if (!guard) {
        return std::nullopt;
    }
    --modalDepth_;
    return answer;
}

int VaultWindowController::selectedRow(const QTableView* table) {
    const QModelIndexList rows = table->selectionModel()->selectedRows();
    return rows.isEmpty() ? -1 : rows.front().row();
}

std::optional<std::string> VaultWindowController::selectedItemId() const {
    if (vaultState_.items.empty()) {
        return std::nullopt;
    }
    const bool passkeys = currentTab_ == VaultWindowTab::passkeys;
    const VaultItemMetadata* item =
        (passkeys ? passkeyModel_ : passwordModel_)
            ->itemAt(selectedRow(passkeys ? layout_.passkeyTable : layout_.credentialTable));
    if (item == nullptr) {
        return std::nullopt;
    }
    return item->itemId;
}

std::optional<int> VaultWindowController::credentialRowForSelection() const {
    const int row = selectedRow(layout_.credentialTable);
    const bool showsItems = !vaultState_.items.empty();
    return recordRowForSelection(
        row, vaultState_.credentials.size(), showsItems ? passwordModel_->itemAt(row) : nullptr,
        showsItems,
        [this](const VaultItemMetadata& item) { return recordMatcher_.credentialIndex(item); });
}

std::optional<int> VaultWindowController::passkeyRowForSelection() const {
    const int row = selectedRow(layout_.passkeyTable);
    const bool showsItems = !vaultState_.items.empty();
    return recordRowForSelection(
        row, vaultState_.passkeys.size(), showsItems ? passkeyModel_->itemAt(row) : nullptr,
        showsItems,
        [this](const VaultItemMetadata& item) { return recordMatcher_.passkeyIndex(item); });
}

std::optional<VaultCredentialMetadata> VaultWindowController::selectedCredential() const {
    if (currentTab_ != VaultWindowTab::passwords) {
        return std::nullopt;
    }
    const std::optional<int> row = credentialRowForSelection();
    if (!row) {
        return std::nullopt;
    }
    return vaultState_.credentials[static_cast<std::size_t>(*row)];
}

std::optional<VaultPasskeyMetadata> VaultWindowController::selectedPasskey() const {
    if (currentTab_ != VaultWindowTab::passkeys) {
        return std::nullopt;
    }
    const std::optional<int> row = passkeyRowForSelection();
    if (!row) {
        return std::nullopt;
    }
    return vaultState_.passkeys[static_cast<std::size_t>(*row)];
}

void VaultWindowController::syncRefreshStateContext() {
    vaultState_.selectedCredentialRow = credentialRowForSelection();
    vaultState_.selectedPasskeyRow = passkeyRowForSelection();
    if (!vaultState_.items.empty()) {
        // The selected item's place in the whole item list, which is what the state's row means.
        const bool passkeys = currentTab_ == VaultWindowTab::passkeys;
        const std::optional<std::size_t> index =
            (passkeys ? passkeyModel_ : passwordModel_)
                ->itemIndexAt(
                    selectedRow(passkeys ? layout_.passkeyTable : layout_.credentialTable));
        vaultState_.selectedItemRow =
            index ? std::optional<int>(static_cast<int>(*index)) : std::nullopt;
    }
    vaultState_.isPasskeysTab = currentTab_ == VaultWindowTab::passkeys;
}

void VaultWindowController::updateActionState() {
    syncRefreshStateContext();
    layout_.addCredentialButton->setEnabled(!invalidated_ && vaultState_.isAvailable);
    const bool credentialActions = !invalidated_ && vaultState_.credentialActionsEnabled();
    layout_.editButton->setEnabled(credentialActions);
    layout_.deleteCredentialButton->setEnabled(credentialActions);
    layout_.revealButton->setEnabled(credentialActions);

    std::optional<VaultCollisionGroup> group;
    if (const std::optional<std::string> itemId = selectedItemId()) {
        group = collisionGroupOf(*itemId);
    }
    const bool collides = group && group->items.size() >= 2;
    layout_.resolveCollisionButton->setVisible(collides);
    layout_.resolveCollisionButton->setEnabled(collides && !invalidated_);

    if (!credentialActions) {
        purgeReveal();
    }
    layout_.removePasskeyButton->setEnabled(!invalidated_ && vaultState_.passkeyActionsEnabled());
}

void VaultWindowController::tableViewSelectionDidChange() {
    if (applyingResults_) {
        return;  // the refresh being applied brings the buttons up to date once it is done
    }
    purgeReveal();
    syncRefreshStateContext();
    updateActionState();
}

void VaultWindowController::tabChanged(int segment) {
    if (invalidated_) {
        return;
    }
    purgeReveal();
    currentTab_ = segment == 1 ? VaultWindowTab::passkeys : VaultWindowTab::passwords;
    const bool passkeys = currentTab_ == VaultWindowTab::passkeys;
    layout_.credentialTable->setVisible(!passkeys);
    layout_.credentialActions->setVisible(!passkeys);
    layout_.passkeyTable->setVisible(passkeys);
    layout_.passkeyActions->setVisible(passkeys);
    if (layout_.tabControl->currentIndex() != segment) {
        const QSignalBlocker quiet(layout_.tabControl);
        layout_.tabControl->setCurrentIndex(segment);
    }
    syncRefreshStateContext();
    updateActionState();
}

void VaultWindowController::credentialAccessCheckboxToggled(int row) {
    accessCheckboxToggled(*passwordModel_, row);
}

void VaultWindowController::passkeyAccessCheckboxToggled(int row) {
    accessCheckboxToggled(*passkeyModel_, row);
}

void VaultWindowController::accessCheckboxToggled(VaultTableModel& model, int row) {
    if (invalidated_) {
        return;
    }
    // The table's rows are the items of its kind in the order of the item list.
    const VaultItemMetadata* item = model.itemAt(row);
    if (item == nullptr) {
        return;
    }
    toggleItemGrant(item->itemId);
}

void VaultWindowController::toggleItemGrant(const std::string& itemId) {
    if (invalidated_) {
        return;
    }
    const VaultGrantsSnapshot& grants = vaultState_.grantsSnapshot;
    std::vector<std::string> arguments;
    if (grants.isItemGranted(realmId_, itemId)) {
        arguments = VaultGUIContract::grantsRemoveArguments(realmId_, itemId);
    } else if (grants.grantFor(realmId_).mode == VaultGrantMode::none) {
        // A realm without access gets a list of this one item; any other mode adds to its own.
        arguments = VaultGUIContract::grantsSetArguments(realmId_, "list",
                                                         std::vector<std::string>{itemId});
    } else {
        arguments = VaultGUIContract::grantsAddArguments(realmId_, itemId);
    }
    submitMutation(std::move(arguments));
}

void VaultWindowController::refreshClicked() {
    refreshVault();
}

void VaultWindowController::addCredentialClicked() {
    if (invalidated_) {
        return;
    }
    VaultCredentialEditorView editor(std::nullopt);
    const std::optional<AlertAnswer> answer = presentModal(
        {AlertStyle::informational,
         QStringLiteral("Ajouter un identifiant"),
         QStringLiteral("Une origine comme example.com couvre le domaine et ses sous-domaines "
                        "HTTPS. Les valeurs sensibles restent dans le coffre local."),
         {QStringLiteral("Ajouter"), QStringLiteral("Annuler")}},
        editor);
    std::optional<VaultSecretBuffer> payload;
    {
        const CredentialFormInput input(editor);
        if (answer != AlertAnswer::primary) {
            return;
        }
        if (!VaultGUIContract::isSafeNewCredentialAccount(input.account) ||
            !GuiModel::isValidHttpsOrigin(input.origin)) {
            showVaultError(QStringLiteral("Le compte ou le domaine HTTPS est invalide."));
            return;
        }
        payload = VaultGUIContract::makeCredentialMutationBuffer({.add = true,
                                                                  .account = input.account,
                                                                  .origin = input.origin,
                                                                  .username = input.username,
                                                                  .password = view(input.password),
                                                                  .totp = view(input.totp)});
    }
    if (!payload) {
        showVaultError(kInvalidCredentialData);
        return;
    }
    submitMutation(VaultGUIContract::credentialAddArguments(realmId_, realmCreatedAt_),
                   std::move(payload));
}

void VaultWindowController::editCredentialClicked() {
    if (invalidated_) {
        return;
    }
    // The record as it was when the dialog opened: a refresh may replace the lists meanwhile.
    const std::optional<VaultCredentialMetadata> credential = selectedCredential();
    if (!credential) {
        return;
    }
    VaultCredentialEditorView editor(credential);
    const std::optional<AlertAnswer> answer = presentModal(
        {AlertStyle::informational,
         QStringLiteral("Modifier « %1 »").arg(qt(credential->account)),
         QStringLiteral("Un domaine comme example.com couvre ses sous-domaines HTTPS. Un mot de "
                        "passe ou seed TOTP vide conserve la valeur existante."),
         {QStringLiteral("Enregistrer"), QStringLiteral("Annuler")}},
        editor);
    std::optional<VaultSecretBuffer> payload;
    {
        const CredentialFormInput input(editor);
        if (answer != AlertAnswer::primary) {
            return;
        }
        if (!GuiModel::isValidHttpsOrigin(input.origin)) {
            showVaultError(QStringLiteral("Le domaine HTTPS est invalide."));
            return;
        }
        const std::optional<std::string>& initialUsername = editor.initialUsername();
        const std::optional<std::string>& initialOrigin = editor.initialOrigin();
        payload = VaultGUIContract::makeCredentialMutationBuffer(
            {.add = false,
             .account = credential->account,
             .origin = input.origin,
             .username = input.username,
             .password = view(input.password),
             .totp = view(input.totp),
             .initialUsername =
                 initialUsername ? std::optional<std::string_view>(*initialUsername) : std::nullopt,
             .initialOrigin =
                 initialOrigin ? std::optional<std::string_view>(*initialOrigin) : std::nullopt});
    }
    if (!payload) {
        showVaultError(kInvalidCredentialData);
        return;
    }
    submitMutation(
        VaultGUIContract::credentialUpdateArguments(realmId_, realmCreatedAt_, credential->account),
        std::move(payload));
}

void VaultWindowController::deleteCredentialClicked() {
    if (invalidated_) {
        return;
    }
    const std::optional<VaultCredentialMetadata> credential = selectedCredential();
    if (!credential) {
        return;
    }
    const std::optional<AlertAnswer> answer = presentModal(
        {AlertStyle::warning,
         QStringLiteral("Supprimer « %1 » ?").arg(qt(credential->account)),
         QStringLiteral("Origine : %1\nCette suppression retire l'identifiant de cet espace.")
             .arg(qt(credential->origin)),
         {QStringLiteral("Supprimer"), QStringLiteral("Annuler")}});
    if (answer != AlertAnswer::primary) {
        return;
    }
    submitMutation(VaultGUIContract::credentialRemoveArguments(realmId_, realmCreatedAt_,
                                                               credential->account));
}

void VaultWindowController::removePasskeyClicked() {
    if (invalidated_) {
        return;
    }
    const std::optional<VaultPasskeyMetadata> passkey = selectedPasskey();
    if (!passkey) {
        return;
    }
    const QString site = passkey->rpId ? qt(*passkey->rpId) : QStringLiteral("site inconnu");
    const std::optional<AlertAnswer> answer = presentModal(
        {AlertStyle::warning,
         QStringLiteral("Retirer cette passkey de Quillmar ?"),
         QStringLiteral("Compte : %1\nSite : %2\n\nLa suppression est locale à Quillmar et ne "
                        "révoque pas nécessairement la passkey sur le site. La révocation "
                        "distante se fait dans les réglages du compte concerné.")
             .arg(qt(passkey->account), site),
         {QStringLiteral("Retirer de Quillmar"), QStringLiteral("Annuler")}});
    if (answer != AlertAnswer::primary) {
        return;
    }
    submitMutation(
        VaultGUIContract::passkeyRemoveArguments(realmId_, realmCreatedAt_, passkey->account));
}

void VaultWindowController::resolveCollisionClicked() {
    if (invalidated_) {
        return;
    }
    const std::optional<std::string> itemId = selectedItemId();
    if (!itemId) {
        return;
    }
    const std::optional<VaultCollisionGroup> group = collisionGroupOf(*itemId);
    if (!group) {
        return;
    }
    // The lists the plan is made from are those the dialog was opened on.
    const std::vector<VaultItemMetadata> items = vaultState_.items;
    const VaultGrantsSnapshot grants = vaultState_.grantsSnapshot;

    QComboBox variants;
    variants.setFixedSize(380, 26);
    for (std::size_t i = 0; i < group->items.size(); ++i) {
        variants.addItem(collisionVariantTitle(static_cast<int>(i) + 1, group->items[i]));
    }
    variants.setCurrentIndex(0);
    const std::optional<AlertAnswer> answer = presentModal(
        {AlertStyle::informational,
         QStringLiteral("Résolution de collision"),
         QStringLiteral("Plusieurs identifiants existent pour l'origine « %1 » et l'utilisateur "
                        "« %2 ».\n\nChoisissez la variante à conserver. Les autorisations des "
                        "realms seront transférées à celle-ci et les autres variantes seront "
                        "retirées.")
             .arg(qt(group->origin), group->username ? qt(*group->username) : QStringLiteral("—")),
         {QStringLiteral("Conserver cette variante"), QStringLiteral("Annuler")}},
        variants);
    if (answer != AlertAnswer::primary || invalidated_) {
        return;
    }
    const int chosen = variants.currentIndex();
    if (chosen < 0 || static_cast<std::size_t>(chosen) >= group->items.size()) {
        return;
    }
    const std::string& keep = group->items[static_cast<std::size_t>(chosen)].itemId;
    std::vector<std::string> discard;
    for (const VaultItemMetadata& item : group->items) {
        if (item.itemId != keep) {
            discard.push_back(item.itemId);
        }
    }
    const std::optional<VaultCollisionResolutionPlan> plan =
        GuiModel::resolveCollisionPlan(keep, discard, items, grants);
    if (!plan) {
        return;
    }
    runCollisionResolution(*plan);
}

void VaultWindowController::runCollisionResolution(const VaultCollisionResolutionPlan& plan) {
    std::vector<std::vector<std::string>> additions;
    for (const VaultGrantAddition& grant : plan.grantsToAdd) {
        if (VaultGUIContract::isSafeIdentifier(grant.realmId) &&
            GuiModel::isValidItemId(grant.itemId)) {
            additions.push_back(VaultGUIContract::grantsAddArguments(grant.realmId, grant.itemId));
        }
    }
    std::vector<std::vector<std::string>> removals;
    for (const std::string& itemId : plan.itemsToRemove) {
        if (GuiModel::isValidItemId(itemId)) {
            removals.push_back(VaultGUIContract::itemRemoveArguments(itemId));
        }
    }
    // Every realm that could use a discarded variant must reach the kept one before any variant
    // goes: a removal after a failed transfer would silently cut that realm off. So the first
    // failed transfer stops the whole resolution, and the duplicates stay for another try.
    pool_.submit(
        this, CommandKind::mutation,
        [paths = commandPaths_, additions = std::move(additions),
         removals = std::move(removals)](const ChildCancellation& cancellation) {
            const auto ran = [&](const std::vector<std::string>& arguments) {
                if (arguments.empty()) {
                    return false;
                }
                const BoundedVaultProcessResult result = VaultCommandRunner::run(
                    paths, arguments, nullptr, false, 0, VaultCommandRunner::defaultTimeoutSeconds,
                    cancellation);
                return result.status == 0 && !result.timedOut && !result.cancelled;
            };
            for (const std::vector<std::string>& arguments : additions) {
                if (!ran(arguments)) {
                    return false;
                }
            }
            // A variant that could not be removed is still shown by the refresh; the user may
            // resolve again.
            for (const std::vector<std::string>& arguments : removals) {
                ran(arguments);
            }
            return true;
        },
        [this](bool succeeded) { finishCollisionResolution(succeeded); });
}

void VaultWindowController::finishCollisionResolution(bool succeeded) {
    if (invalidated_) {
        return;
    }
    if (!succeeded) {
        setStatus(kUpdateFailed);
    }
    emit collisionResolutionHandled(succeeded);
    refreshVault();
}

// --- Reveal ----------------------------------------------------------------------------------

void VaultWindowController::revealCredentialClicked() {
    if (invalidated_) {
        return;
    }
    const std::optional<VaultCredentialMetadata> credential = selectedCredential();
    if (!credential) {
        return;
    }
    if (revealedAccount_ && *revealedAccount_ == credential->account) {
        purgeReveal();  // "Masquer"
        return;
    }
    purgeReveal();
    const std::uint64_t generation = revealFence_;
    const QPointer<VaultWindowController> guard(this);
    presence_.requestPresence(kPresenceReason, [guard, generation, account = credential->account](
                                                   UserPresenceOutcome outcome) {
        if (guard) {
            guard->userPresenceAnswered(generation, account, outcome);
        }
    });
}

void VaultWindowController::userPresenceAnswered(std::uint64_t generation,
                                                 const std::string& account,
                                                 UserPresenceOutcome outcome) {
    if (outcome == UserPresenceOutcome::notAvailable) {
        // Said even when the window moved on meanwhile: the user asked and must know why
        // nothing will come.
        if (!invalidated_) {
            showVaultError(QStringLiteral("La présence utilisateur locale n'est pas disponible."));
        }
        return;
    }
    if (outcome != UserPresenceOutcome::confirmed || invalidated_ || revealFence_ != generation) {
        return;
    }
    pool_.submit(
        this, CommandKind::readOnly,
        [paths = commandPaths_, realmId = realmId_, createdAt = realmCreatedAt_,
         account](const ChildCancellation&) {
            return VaultCommandRunner::reveal(paths, realmId, createdAt, account);
        },
        [this, generation, account](std::optional<VaultSecretBuffer> buffer) {
            revealArrived(generation, std::move(buffer), account);
        });
}

void VaultWindowController::revealArrived(std::uint64_t generation,
                                          std::optional<VaultSecretBuffer> buffer,
                                          const std::string& account) {
    if (!buffer) {
        emit revealHandled(generation, false);
        return;
    }
    if (invalidated_ || revealFence_ != generation) {
        buffer->zero();
        emit revealHandled(generation, false);
        return;
    }
    showRevealedPassword(std::move(*buffer), account);
    emit revealHandled(generation, revealBuffer_.has_value());
}

void VaultWindowController::showRevealedPassword(VaultSecretBuffer buffer,
                                                 const std::string& account) {
    if (invalidated_ || buffer.empty() || !unicode_text::isValidUtf8(buffer.view())) {
        buffer.zero();
        return;
    }
    // Both fields share this one string; the purge wipes it in place.
    const QString password =
        QString::fromUtf8(buffer.data(), static_cast<qsizetype>(buffer.size()));
    revealBuffer_ = std::move(buffer);
    revealedAccount_ = account;
    vaultState_.revealedAccount = account;
    layout_.secureRevealField->setText(password);
    layout_.visibleRevealField->setTextFormat(Qt::PlainText);
    layout_.visibleRevealField->setText(password);
    layout_.secureRevealField->hide();
    layout_.visibleRevealField->show();
    layout_.revealButton->setText(QStringLiteral("Masquer"));

    const std::uint64_t shownAt = revealFence_;
    QTimer::singleShot(revealPurgeDelay_, this, [this, shownAt] {
        if (!invalidated_ && revealFence_ == shownAt) {
            purgeReveal();
        }
    });
}

void VaultWindowController::setStatus(const QString& text) {
    layout_.statusLabel->setText(text);
}

void VaultWindowController::setBusy(bool busy) {
    if (busy) {
        layout_.busyIndicator->start();
    } else {
        layout_.busyIndicator->stop();
    }
}

bool VaultWindowController::isLoading() const {
    return layout_.busyIndicator->isAnimating();
}

void VaultWindowController::windowWillClose() {
    purgeReveal();
}

void VaultWindowController::windowDidResignKey() {
    purgeReveal();
}

bool VaultWindowController::eventFilter(QObject* watched, QEvent* event) {
    if (watched == window_.get()) {
        if (event->type() == QEvent::Close) {
            windowWillClose();
        } else if (event->type() == QEvent::WindowDeactivate) {
            windowDidResignKey();
        }
    }
    return QObject::eventFilter(watched, event);
}

}  // namespace quillmar
