#pragma once

// VaultWindowController: the vault window of one realm. Two tabs, passwords and passkeys, each a
// table with its buttons; a one-shot reveal row; a notice about access grants; a status line.
//
// The controller wires the window to its parts and keeps what the window shows current:
// - a refresh loads the five lists on a worker of the command pool (loadVaultLists) and applies
//   them only while refreshFence still has the value the refresh started with: every refresh,
//   accepted mutation and invalidation advances it, so a late result never overwrites a newer one;
// - changes go through the VaultMutationPipeline (the dialogs of VaultEditDialogs ask for them)
//   and are followed by a refresh;
// - the VaultRevealSession shows a password under its own fence, purged on any change of view;
// - VaultTableSelection says which record a selected row stands for, or why there is none;
// - the VaultStatusLine says what is under way, and what came of a change once the refresh after
//   it has been applied.
//
// All of it belongs to the main thread. Completions hold their receivers weakly (the pool drops
// them once they are gone) and do nothing once the controller is invalidated.

#include "model/vault_records.h"
#include "platform/realm_window.h"
#include "process/exec_paths.h"
#include "vault/vault_secret_buffer.h"
#include "vault_window/vault_list_loader.h"
#include "vault_window/vault_refresh_state.h"
#include "vault_window/vault_window_layout.h"

#include <QObject>
#include <QString>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QTableView;

namespace quillmar {

class AlertPresenter;
class CancellationToken;
class CommandPool;
class UserPresenceChecking;
class VaultDialogPresenting;
class VaultMutationPipeline;
class VaultRevealSession;
class VaultStatusLine;
class VaultTableModel;
class VaultTableSelection;
enum class AlertAnswer;
struct AlertRequest;
struct VaultDialogResult;

enum class VaultWindowTab { passwords, passkeys };

class VaultWindowController : public QObject, public RealmWindowController {
    Q_OBJECT
  public:
    using RefreshLists = VaultRefreshLists;

    // Builds the window, not shown; runs nothing. `pool`, `alerts`, `presence` and `dialogs` must
    // outlive the controller; without `dialogs` the window shows real dialogs of its own.
    // `commandPaths` are the control tool's: the Node.js runtime and the script.
    VaultWindowController(std::string realmId, std::string realmCreatedAt, std::string displayName,
                          ExecPaths commandPaths, CommandPool& pool, AlertPresenter& alerts,
                          UserPresenceChecking& presence, VaultDialogPresenting* dialogs = nullptr);
    // A window that has no way to ask for the user's presence: it never reveals a password.
    VaultWindowController(std::string realmId, std::string realmCreatedAt, std::string displayName,
                          ExecPaths commandPaths, CommandPool& pool, AlertPresenter& alerts);
    ~VaultWindowController() override;

    // RealmWindowController.
    bool isBound(const std::string& createdAt) const override;
    void updateDisplayName(const std::string& displayName) override;
    void showAndRefresh() override;
    void invalidateRealm() override;

    // Loads the five lists afresh; the status line says so meanwhile.
    void refreshVault();
    // Runs one vault command with `input` (a JSON payload, or nothing) on its standard input, then
    // refreshes. Refused (input wiped, nothing else) when invalidated or `arguments` is empty.
    void submitMutation(std::vector<std::string> arguments,
                        std::optional<VaultSecretBuffer> input = std::nullopt);
    // Hides a revealed password and wipes it; cancels a reveal still under way.
    void purgeReveal();
    // Shows the password of `account` (UTF-8, not empty) until the next purge; a buffer that
    // cannot be shown is wiped. Called by the reveal's completion.
    void showRevealedPassword(VaultSecretBuffer buffer, const std::string& account);
    // Tests shorten the time a password stays shown.
    void setRevealPurgeDelay(std::chrono::milliseconds delay);
    // A modal alert "Coffre indisponible" with `message` and one button "OK".
    void showVaultError(const QString& message);
    // The item selected in the current tab's table, while the tables show items.
    std::optional<std::string> selectedItemId() const;
    // Enables, disables, shows and hides the buttons for the current state and selection.
    void updateActionState();

    // The per-realm records the buttons act on: the one record the selected row stands for, or
    // nothing (no selection, another tab, or a selected item that no single record matches).
    std::optional<VaultCredentialMetadata> selectedCredential() const;
    std::optional<VaultPasskeyMetadata> selectedPasskey() const;

    // Controls of the window.
    void tabChanged(int segment);
    void credentialAccessCheckboxToggled(int row);
    void passkeyAccessCheckboxToggled(int row);
    void refreshClicked();
    void addCredentialClicked();
    void editCredentialClicked();
    void deleteCredentialClicked();
    void resolveCollisionClicked();
    void revealCredentialClicked();
    void removePasskeyClicked();

    // Grants the item to this realm, or revokes it when it is granted.
    void toggleItemGrant(const std::string& itemId);

    // The main-thread half of refreshVault: applies `lists` when `generation` is still current.
    // Public for the benchmark, which applies prepared lists without running the tool.
    void handleRefreshResult(std::uint64_t generation, RefreshLists lists);

    // Read access for tests and the router.
    const std::string& realmId() const { return realmId_; }
    const std::string& realmCreatedAt() const { return realmCreatedAt_; }
    const std::string& displayName() const { return displayName_; }
    const ExecPaths& commandPaths() const { return commandPaths_; }
    bool isInvalidated() const { return invalidated_; }
    const std::optional<std::string>& revealedAccount() const;
    std::uint64_t refreshFence() const { return refreshFence_; }
    std::uint64_t revealFence() const;
    VaultWindowTab currentTab() const { return currentTab_; }
    const VaultRefreshState& vaultState() const { return vaultState_; }
    // A refresh or mutation started and its outcome is not shown yet.
    bool isLoading() const;

    QWidget* window() const { return window_.get(); }
    const VaultWindowLayout& controls() const { return layout_; }
    VaultTableModel* passwordModel() const { return passwordModel_; }
    VaultTableModel* passkeyModel() const { return passkeyModel_; }

  signals:
    // A refresh's results reached the main thread; `applied` is false when they were dropped
    // (a newer refresh or mutation had started, or the realm was invalidated).
    void refreshHandled(quint64 generation, bool applied);
    // A mutation's completion reached the main thread; `current` is false when a newer refresh
    // or mutation had started, and its outcome was therefore not shown.
    void mutationHandled(quint64 generation, bool current, bool succeeded);
    // A collision resolution's commands have run; `succeeded` is false when a grant transfer
    // failed and nothing was removed.
    void collisionResolutionHandled(bool succeeded);
    // The control tool's answer to a reveal reached the main thread; `shown` tells whether the
    // password is now on screen.
    void revealHandled(quint64 generation, bool shown);

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void configureWindow();
    void applyTitle();
    void reloadTables();
    void syncRefreshStateContext();
    void tableViewSelectionDidChange();
    void accessCheckboxToggled(VaultTableModel& model, int row);
    void finishMutation(std::uint64_t generation, bool succeeded, const QString& errorText);
    void finishCollisionResolution(bool succeeded, const QString& errorText);
    // Shows the editing dialogs as modals of this window; see presentModal.
    std::function<std::optional<AlertAnswer>(const AlertRequest&, QWidget*)> dialogPresenter();
    // Runs what a dialog asked for, or shows its error.
    void submitDialogResult(VaultDialogResult result);
    bool passkeysTab() const { return currentTab_ == VaultWindowTab::passkeys; }
    // Nothing when the controller was destroyed while the alert was up.
    std::optional<AlertAnswer> presentModal(const AlertRequest& request,
                                            QWidget* accessory = nullptr);

    const std::string realmId_;
    const std::string realmCreatedAt_;
    const ExecPaths commandPaths_;
    std::string displayName_;
    CommandPool& pool_;
    AlertPresenter& alerts_;
    // The dialogs' presenter: the one given, or ownDialogs_.
    std::unique_ptr<VaultDialogPresenting> ownDialogs_;
    VaultDialogPresenting* dialogs_ = nullptr;

    bool invalidated_ = false;
    std::uint64_t refreshFence_ = 0;
    VaultWindowTab currentTab_ = VaultWindowTab::passwords;
    VaultRefreshState vaultState_;
    // Lets a newer refresh stop the commands of the one it supersedes.
    std::shared_ptr<CancellationToken> refreshToken_;
    bool applyingResults_ = false;
    int modalDepth_ = 0;

    std::unique_ptr<QWidget> window_;
    VaultTableModel* passwordModel_ = nullptr;
    VaultTableModel* passkeyModel_ = nullptr;
    VaultWindowLayout layout_;
    std::unique_ptr<VaultTableSelection> selection_;
    std::unique_ptr<VaultStatusLine> status_;
    VaultMutationPipeline* mutations_ = nullptr;
    VaultRevealSession* reveal_ = nullptr;
};

}  // namespace quillmar
