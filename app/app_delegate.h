#pragma once

// AppDelegate: the application controller, one per process. A thin facade: it owns one part per
// concern and wires them together — the status menu, the status refresh, the realm actions, the
// human-wait notifier, the realm-window router, the pairing flow and the self-check — and keeps the
// realm rows of the last applied refresh. Every field belongs to the main thread.

#include "app/menu_command.h"
#include "app/realm_window_router.h"
#include "model/quillmar_realm.h"
#include "platform/realm_window.h"

#include <QObject>
#include <QString>

#include <cstdint>
#include <deque>
#include <memory>
#include <set>
#include <string>
#include <vector>

class QAction;
class QMenu;
class QMenuBar;
class QTimer;

namespace quillmar {

class AlertPresenter;
class CommandPool;
class DesktopNotifier;
class HumanWaitNotifier;
class PairingFlow;
class RealmActionController;
class SelfCheck;
class StatusMenu;
class StatusRefresh;
class TrayItem;

class AppDelegate : public QObject {
    Q_OBJECT
  public:
    AppDelegate(CommandPool& pool, AlertPresenter& alerts,
                RealmWindowRouter::Factory windowFactory = {}, QObject* parent = nullptr);
    ~AppDelegate() override;

    // Called once the event loop runs: menus, status item, then the first refresh and the
    // repeating timer (a self-check run starts neither).
    void applicationDidFinishLaunching();

    void setupMenuBar();
    void setupStatusItem();

    // Begins an orderly quit: no more refreshes or links, then the event loop ends. The command
    // pool's bounded shutdown follows in main().
    void quitClicked();
    bool isQuitting() const { return quitting_; }

    // Links opened with the application (its own arguments, or forwarded by a second launch), as
    // one batch. Links are handled one after the other, each through its pre-check and consent
    // dialog before the next begins; links that arrive while any alert of ours is open wait until
    // it has closed. A batch's invalid links are reported by one alert.
    void application(const std::vector<std::string>& urls);
    // The most links one batch may bring; the rest are dropped.
    static constexpr std::size_t kMaxLinksPerBatch = 16;

    // Refresh: an explicit refresh supersedes the one in flight.
    void refreshStatusAsync();
    void handleRefreshResult(const std::vector<QuillmarRealm>& rows, bool listFailed,
                             const std::string& error,
                             const std::set<std::string>& statusFailed = {});
    void rebuildMenuFromRealms();
    void updateMenuWithError(const std::string& message);
    // A new submenu for one realm; the caller owns it.
    std::unique_ptr<QMenu> makeRealmControlMenu(const QuillmarRealm& realm);
    void invalidateAllVaultWindows();

    // Runs what a menu entry carries (quit, open a realm's window, or a realm command) for the
    // realm id it carries; the status menu's entries come here and nowhere else.
    void perform(MenuCommand command, const std::string& realmId);

    void postHumanWaitNotification(const std::string& label);

    // Read access for tests and the self-check.
    QMenu* statusMenu() const;
    QMenuBar* mainMenu() const { return mainMenu_.get(); }
    TrayItem* statusItem() const { return statusItem_.get(); }
    const QTimer* timer() const;
    std::int64_t refreshFence() const;
    const std::vector<QuillmarRealm>& realms() const { return realms_; }
    const std::set<std::string>& waitNotifiedLabels() const;
    RealmWindowTable& vaultWindows() { return windows_->table(RealmWindowKind::vault); }
    RealmWindowTable& captchaWindows() { return windows_->table(RealmWindowKind::captcha); }
    DesktopNotifier& notifier() { return *notifier_; }
    PairingFlow& pairingFlow() { return *pairingFlow_; }
    StatusRefresh& statusRefresh() { return *refresh_; }
    StatusMenu& statusMenuPart() { return *menu_; }
    SelfCheck& selfCheck() { return *selfCheck_; }

  signals:
    // A refresh result has been applied (for tests and the e2e harness).
    void refreshApplied();
    // A realm command has finished and its alert, if any, was dismissed.
    void realmCommandFinished();

  private:
    void wipePendingLinks();
    void handlePendingLinks();

    CommandPool& pool_;
    AlertPresenter& alerts_;
    DesktopNotifier* notifier_ = nullptr;
    StatusMenu* menu_ = nullptr;
    StatusRefresh* refresh_ = nullptr;
    HumanWaitNotifier* waitNotifier_ = nullptr;
    RealmActionController* actions_ = nullptr;
    RealmWindowRouter* windows_ = nullptr;
    PairingFlow* pairingFlow_ = nullptr;
    SelfCheck* selfCheck_ = nullptr;

    std::unique_ptr<QMenuBar> mainMenu_;
    std::unique_ptr<TrayItem> statusItem_;
    std::vector<QuillmarRealm> realms_;
    std::deque<std::vector<std::string>> pendingLinks_;  // batches, oldest first
    bool handlingLinks_ = false;
    bool quitting_ = false;
};

}  // namespace quillmar
