#include "app/app_delegate.h"

#include "app/human_wait_notifier.h"
#include "app/realm_action_controller.h"
#include "app/self_check.h"
#include "app/status_menu.h"
#include "app/status_refresh.h"
#include "pairing/pairing_flow.h"
#include "platform/alert_presenter.h"
#include "platform/command_pool.h"
#include "platform/desktop_notifier.h"
#include "platform/single_instance.h"
#include "platform/tray_item.h"
#include "process/secret_bytes.h"

#include <QAction>
#include <QApplication>
#include <QKeySequence>
#include <QMenu>
#include <QMenuBar>
#include <QTimer>
#include <QWidget>

#include <algorithm>

namespace quillmar {
namespace {

// The editing items act on whatever control has the focus, like a menu bar's Edit menu.
void sendToFocusedControl(const char* slot) {
    if (QWidget* focus = QApplication::focusWidget()) {
        QMetaObject::invokeMethod(focus, slot);
    }
}

}  // namespace

AppDelegate::AppDelegate(CommandPool& pool, AlertPresenter& alerts,
                         RealmWindowRouter::Factory windowFactory, QObject* parent)
    : QObject(parent),
      pool_(pool),
      alerts_(alerts),
      notifier_(new DesktopNotifier(this)),
      menu_(new StatusMenu(this)),
      refresh_(new StatusRefresh(pool, this)),
      waitNotifier_(new HumanWaitNotifier(*notifier_, this)),
      actions_(new RealmActionController(pool, alerts, this)),
      windows_(new RealmWindowRouter(std::move(windowFactory), this)),
      pairingFlow_(new PairingFlow(pool, alerts, this)),
      selfCheck_(new SelfCheck({}, this)) {
    connect(refresh_, &StatusRefresh::refreshed, this, &AppDelegate::handleRefreshResult);
    connect(menu_, &StatusMenu::commandChosen, this,
            [this](MenuCommand command, const QString& realmId) {
                perform(command, realmId.toStdString());
            });
    connect(actions_, &RealmActionController::commandFinished, this, [this] {
        refreshStatusAsync();
        emit realmCommandFinished();
    });
    connect(pairingFlow_, &PairingFlow::pairingSucceeded, this, &AppDelegate::refreshStatusAsync);
    // Links held back while an alert was open go once it has closed; queued, so that the code
    // that showed the alert finishes first.
    alerts_.setIdleHandler(
        [this] { QTimer::singleShot(0, this, [this] { handlePendingLinks(); }); });
}

AppDelegate::~AppDelegate() {
    alerts_.setIdleHandler({});
    wipePendingLinks();
}

// ---- start-up and quit -----------------------------------------------------------------------

void AppDelegate::applicationDidFinishLaunching() {
    setupMenuBar();
    setupStatusItem();
    if (isSelfCheckRun()) {
        selfCheck_->scheduleSelfCheck(statusItem_.get(),
                                      *menu_);  // instead of refreshes; it ends the process
        return;
    }
    refresh_->start();
}

void AppDelegate::setupMenuBar() {
    // A tray application shows no menu bar. The menus exist all the same so that the editing
    // commands are named in one place; the shortcuts are bound to the bar itself, which never
    // has focus, so they do not compete with the text fields' own Ctrl+X/C/V/A.
    mainMenu_ = std::make_unique<QMenuBar>();
    mainMenu_->addMenu(QStringLiteral("Quillmar Browser"));
    QMenu* editMenu = mainMenu_->addMenu(QStringLiteral("Édition"));
    struct EditItem {
        const char* title;
        QKeySequence::StandardKey key;
        const char* slot;
    };
    static const EditItem kEditItems[] = {
        {"Couper", QKeySequence::Cut, "cut"},
        {"Copier", QKeySequence::Copy, "copy"},
        {"Coller", QKeySequence::Paste, "paste"},
        {"Tout sélectionner", QKeySequence::SelectAll, "selectAll"},
    };
    for (const EditItem& item : kEditItems) {
        QAction* action = editMenu->addAction(QString::fromUtf8(item.title));
        action->setShortcut(QKeySequence(item.key));
        action->setShortcutContext(Qt::WidgetShortcut);
        const char* slot = item.slot;
        connect(action, &QAction::triggered, this, [slot] { sendToFocusedControl(slot); });
    }
}

void AppDelegate::setupStatusItem() {
    statusItem_ = std::make_unique<TrayItem>();
    const QIcon icon = TrayItem::statusBarIcon();
    if (icon.isNull()) {
        statusItem_->setTitleText(QStringLiteral(" Quillmar Browser"));
    } else {
        statusItem_->setIcon(icon);
    }
    statusItem_->setToolTip(QStringLiteral("Quillmar Browser"));
    // The notice has a notifier of its own, so that withdrawing it can never touch the
    // human-wait notifications.
    auto* trayNotice = new DesktopNotifier(statusItem_.get());
    connect(statusItem_.get(), &TrayItem::trayMissing, trayNotice, [trayNotice] {
        trayNotice->post(
            {QStringLiteral("Quillmar Browser"),
             QStringLiteral("Aucune zone de notification n'est disponible : l'icône de "
                            "Quillmar Browser ne peut pas s'afficher. Sous GNOME, "
                            "activez l'extension AppIndicator."),
             NotificationUrgency::normal, true, false});
    });
    // A tray came after all: the notice is no longer true.
    connect(statusItem_.get(), &TrayItem::trayFound, trayNotice,
            &DesktopNotifier::closeLastReplacing);
    statusItem_->setMenu(menu_->menu());
    statusItem_->show();
}

void AppDelegate::quitClicked() {
    if (quitting_) {
        return;
    }
    quitting_ = true;
    if (auto* timer = const_cast<QTimer*>(refresh_->timer())) {
        timer->stop();
    }
    // Links not yet handled are given up: their tickets go with them.
    wipePendingLinks();
    // Every event loop returns, a modal dialog's included.
    QCoreApplication::quit();
}

void AppDelegate::wipePendingLinks() {
    for (std::vector<std::string>& batch : pendingLinks_) {
        for (std::string& link : batch) {
            secureWipe(link);
        }
    }
    pendingLinks_.clear();
}

void AppDelegate::application(const std::vector<std::string>& urls) {
    if (quitting_ || urls.empty()) {
        return;
    }
    const std::size_t kept = std::min(urls.size(), kMaxLinksPerBatch);
    pendingLinks_.emplace_back(urls.begin(), urls.begin() + static_cast<std::ptrdiff_t>(kept));
    handlePendingLinks();
}

void AppDelegate::handlePendingLinks() {
    // A link that arrives while a dialog is open (a previous link's, or any other alert) waits
    // for its turn here instead of stacking a second dialog on top.
    if (handlingLinks_ || alerts_.isPresenting()) {
        return;
    }
    handlingLinks_ = true;
    while (!pendingLinks_.empty() && !quitting_) {
        std::vector<std::string> batch = std::move(pendingLinks_.front());
        pendingLinks_.pop_front();
        const bool anyInvalid =
            std::any_of(batch.begin(), batch.end(),
                        [](const std::string& link) { return !PairingFlow::isValidLink(link); });
        if (anyInvalid) {
            pairingFlow_->showInvalidURLError();  // once for the batch, not once per link
        }
        for (std::string& url : batch) {
            if (!quitting_ && PairingFlow::isValidLink(url)) {
                pairingFlow_->handleDeepLink(url);
            }
            secureWipe(url);  // it carried a one-time ticket
        }
    }
    handlingLinks_ = false;
}

// ---- refresh ---------------------------------------------------------------------------------

void AppDelegate::refreshStatusAsync() {
    if (!quitting_) {
        refresh_->refreshNow();
    }
}

std::int64_t AppDelegate::refreshFence() const {
    return refresh_->refreshFence();
}

const QTimer* AppDelegate::timer() const {
    // Running only once the refreshes have started (never in a self-check run).
    return refresh_->timer()->isActive() ? refresh_->timer() : nullptr;
}

void AppDelegate::handleRefreshResult(const std::vector<QuillmarRealm>& rows, bool listFailed,
                                      const std::string& error,
                                      const std::set<std::string>& statusFailed) {
    realms_ = rows;
    if (!listFailed) {
        windows_->prune(realms_);
    }
    waitNotifier_->observe(realms_, statusFailed);
    if (listFailed) {
        invalidateAllVaultWindows();
        updateMenuWithError(error.empty() ? "La commande de liste des realms a échoué." : error);
    } else {
        rebuildMenuFromRealms();
    }
    emit refreshApplied();
}

void AppDelegate::invalidateAllVaultWindows() {
    windows_->invalidateAll(RealmWindowKind::vault);
}

// ---- menus -----------------------------------------------------------------------------------

QMenu* AppDelegate::statusMenu() const {
    return menu_->menu();
}

void AppDelegate::rebuildMenuFromRealms() {
    menu_->showRealms(realms_);
}

void AppDelegate::updateMenuWithError(const std::string& message) {
    menu_->showError(message);
}

std::unique_ptr<QMenu> AppDelegate::makeRealmControlMenu(const QuillmarRealm& realm) {
    return menu_->makeRealmControlMenu(realm);
}

const std::set<std::string>& AppDelegate::waitNotifiedLabels() const {
    return waitNotifier_->waitNotifiedLabels();
}

// ---- actions ---------------------------------------------------------------------------------

void AppDelegate::perform(MenuCommand command, const std::string& realmId) {
    switch (command) {
        case MenuCommand::quit:
            quitClicked();
            return;
        case MenuCommand::manageVault:
            windows_->open(RealmWindowKind::vault, realmId, realms_);
            return;
        case MenuCommand::configureCaptcha:
            windows_->open(RealmWindowKind::captcha, realmId, realms_);
            return;
        case MenuCommand::startRealm:
        case MenuCommand::stopRealm:
        case MenuCommand::restartRealm:
        case MenuCommand::setRenderWindowed:
        case MenuCommand::setRenderBackground:
        case MenuCommand::openVisibleRealm:
        case MenuCommand::hideRealm:
        case MenuCommand::removeRealm:
            if (const auto action = realmActionFor(command)) {
                actions_->run(*action, realmId);
            }
            return;
    }
}

void AppDelegate::postHumanWaitNotification(const std::string& label) {
    waitNotifier_->postHumanWaitNotification(label);
}

}  // namespace quillmar
