#pragma once

// The application controller: one per process, created at start-up and kept until exit. It owns
// the status item and its menu, the main menu, the refresh timer, the last realm rows, the window
// tables and the notification memory. Every field belongs to the main thread; background results
// come back through a generation fence.

#include "app/realm_actions.h"
#include "app/realm_window.h"
#include "app/refresh_worker.h"
#include "model/quillmar_realm.h"
#include "pairing/pairing_flow.h"
#include "platform/alert_presenter.h"
#include "platform/desktop_notifier.h"
#include "platform/tray_item.h"

#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <QObject>
#include <QTimer>

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace quillmar {

class AppDelegate : public QObject {
    Q_OBJECT
  public:
    static constexpr int kRefreshIntervalMs = 10000;
    // After an inconsistent snapshot the refresh is retried after this pause, so a control tool
    // that keeps answering garbage cannot make us spawn processes back to back.
    static constexpr int kInconsistentRetryDelayMs = 1000;

    // The property of a menu entry that names the delegate action it runs; its data() is the
    // realm id the action applies to. Kept as data so the wiring can be inspected.
    static constexpr const char* kActionProperty = "quillmarAction";

    explicit AppDelegate(AlertPresenter& alerts, QObject* parent = nullptr);
    ~AppDelegate() override;

    // Called once the event loop runs: menus, status item, then either the self-check or the
    // first refresh and the repeating timer.
    void applicationDidFinishLaunching();

    void setupMenuBar();
    void setupStatusItem();

    void quitClicked();
    void refreshClicked();

    // Links opened with the application (its own arguments, or forwarded by a second launch).
    // They are handled one after the other, each through its pre-check and consent dialog before
    // the next begins, even when more arrive while a dialog is open.
    void application(const std::vector<std::string>& urls);

    // Refresh (one generation per call; only the newest result is applied).
    void refreshStatusAsync();
    void handleRefreshResult(const std::vector<QuillmarRealm>& rows, bool listFailed,
                             const std::string& error);
    void rebuildMenuFromRealms();
    void updateMenuWithError(const std::string& message);
    // A new submenu for one realm; the caller owns it.
    std::unique_ptr<QMenu> makeRealmControlMenu(const QuillmarRealm& realm);
    void invalidateAllVaultWindows();

    // Menu actions; the sender is the chosen entry, whose data() is the realm id.
    void startRealmClicked(const QAction* sender);
    void stopRealmClicked(const QAction* sender);
    void restartRealmClicked(const QAction* sender);
    void setRealmRenderWindowedClicked(const QAction* sender);
    void setRealmRenderBackgroundClicked(const QAction* sender);
    void openVisibleRealmClicked(const QAction* sender);
    void hideRealmClicked(const QAction* sender);
    void removeRealmClicked(const QAction* sender);
    void manageVaultClicked(const QAction* sender);
    void configureCaptchaClicked(const QAction* sender);

    // Runs whatever action the entry names (its kActionProperty) for the realm id it carries.
    void performMenuAction(const QAction* sender);
    void runMenuAction(const std::string& selector, const std::string& realmId);

    void postHumanWaitNotification(const std::string& label);

    // Read access for tests and the self-check.
    QMenu* statusMenu() const { return statusMenu_.get(); }
    QMenuBar* mainMenu() const { return mainMenu_.get(); }
    TrayItem* statusItem() const { return statusItem_.get(); }
    const QTimer* timer() const { return timer_.get(); }
    std::int64_t refreshFence() const { return refreshFence_; }
    const std::vector<QuillmarRealm>& realms() const { return realms_; }
    const std::set<std::string>& waitNotifiedLabels() const { return waitNotifiedLabels_; }
    RealmWindowTable& vaultWindows() { return vaultWindows_; }
    RealmWindowTable& captchaWindows() { return captchaWindows_; }
    DesktopNotifier& notifier() { return notifier_; }
    PairingFlow& pairingFlow() { return pairingFlow_; }

  signals:
    // Emitted after a refresh result has been applied (for tests and the e2e harness).
    void refreshApplied();
    // Emitted when a realm command has finished and its alert, if any, was dismissed.
    void realmCommandFinished();

  private:
    void applyRefreshOutcome(std::int64_t generation, const RefreshOutcome& outcome);
    void runRealmCommand(RealmAction action, const std::string& realmId);
    void confirmAndRemoveRealm(const std::string& realmId);
    void openVaultWindow(const std::string& realmId);
    void openCaptchaWindow(const std::string& realmId);
    void clearStatusMenu();
    QAction* addActionEntry(QMenu& menu, const QString& title, const char* selector,
                            const QString& realmId);

    AlertPresenter& alerts_;
    DesktopNotifier notifier_;
    PairingFlow pairingFlow_;
    std::deque<std::string> pendingLinks_;
    bool handlingLinks_ = false;
    std::unique_ptr<QMenuBar> mainMenu_;

    // Fields of the delegate proper.
    std::unique_ptr<TrayItem> statusItem_;
    std::unique_ptr<QMenu> statusMenu_;
    std::vector<QuillmarRealm> realms_;
    RealmWindowTable vaultWindows_;
    RealmWindowTable captchaWindows_;
    std::unique_ptr<QTimer> timer_;
    std::int64_t refreshFence_ = 0;
    // The newest generation, shared with running workers so that stale ones stop early.
    std::shared_ptr<std::atomic<std::int64_t>> latestRefresh_ =
        std::make_shared<std::atomic<std::int64_t>>(0);
    std::set<std::string> waitNotifiedLabels_;  // realm ids, despite the name

    // Submenus of the current status menu; QMenu::clear() removes actions but not these.
    std::vector<std::unique_ptr<QMenu>> realmSubmenus_;
    // A rebuild that arrived while the menu was open waits until it closes.
    bool rebuildPending_ = false;
    bool statusMenuOpen_ = false;
    std::optional<std::string> pendingError_;
};

}  // namespace quillmar
