#include "app/app_delegate.h"

#include "platform/background.h"
#include "platform/single_instance.h"
#include "process/error_sanitizer.h"
#include "process/exec_paths.h"
#include "process/run_subprocess.h"
#include "process/secure_wipe.h"

#include <QApplication>
#include <QKeySequence>
#include <QThreadPool>
#include <QWidget>

namespace quillmar {
namespace {

QString qt(const std::string& text) {
    return QString::fromStdString(text);
}

// The editing items act on whatever control has the focus, like a menu bar's Edit menu.
void sendToFocusedControl(const char* slot) {
    if (QWidget* focus = QApplication::focusWidget()) {
        QMetaObject::invokeMethod(focus, slot);
    }
}

// The realm id an entry applies to: its data() when that is a string, otherwise empty.
std::string realmIdOf(const QAction* sender) {
    if (sender == nullptr || sender->data().typeId() != QMetaType::QString) {
        return {};
    }
    return sender->data().toString().toStdString();
}

constexpr const char* kVaultMenuTitle = "Gérer les mots de passe…";
constexpr const char* kCaptchaMenuTitle = "Configurer CAPTCHA…";

}  // namespace

AppDelegate::AppDelegate(AlertPresenter& alerts, QObject* parent)
    : QObject(parent),
      alerts_(alerts),
      notifier_(this),
      pairingFlow_(
          alerts, [this] { refreshStatusAsync(); }, this) {}

AppDelegate::~AppDelegate() {
    // The submenus hang off actions of the status menu; drop them before it.
    if (statusMenu_) {
        statusMenu_->clear();
    }
    realmSubmenus_.clear();
}

// ---- start-up --------------------------------------------------------------------------------

void AppDelegate::applicationDidFinishLaunching() {
    setupMenuBar();
    setupStatusItem();
    if (isSelfCheckRun()) {
        return;  // the self-check runs instead of refreshes
    }
    refreshStatusAsync();
    timer_ = std::make_unique<QTimer>();
    timer_->setInterval(kRefreshIntervalMs);
    // The timer belongs to the delegate, so a tick can never outlive it.
    connect(timer_.get(), &QTimer::timeout, this, &AppDelegate::refreshStatusAsync);
    timer_->start();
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
    statusItem_->setIcon(icon.isNull() ? TrayItem::textIcon(QStringLiteral(" Quillmar Browser"))
                                       : icon);
    statusItem_->setToolTip(QStringLiteral("Quillmar Browser"));
    statusItem_->setTrayMissingNotice([this] {
        notifier_.post({QStringLiteral("Quillmar Browser"),
                        QStringLiteral("Aucune zone de notification n'est disponible : l'icône de "
                                       "Quillmar Browser ne peut pas s'afficher. Sous GNOME, "
                                       "activez l'extension AppIndicator."),
                        NotificationUrgency::normal, false, false});
    });

    statusMenu_ = std::make_unique<QMenu>();
    QAction* loading =
        statusMenu_->addAction(QStringLiteral("Chargement des realms de Quillmar Browser…"));
    loading->setEnabled(false);
    // A menu rebuilt under the pointer would close the submenu being read; a result that arrives
    // while the menu is open is laid out once it closes. Queued: the entry that closed the menu
    // is still being activated at this point.
    // Open and closed are tracked from the show and hide signals, which Qt also emits for a
    // menu that the panel draws itself (StatusNotifierItem), where isVisible() stays false.
    connect(statusMenu_.get(), &QMenu::aboutToShow, this, [this] { statusMenuOpen_ = true; });
    connect(statusMenu_.get(), &QMenu::aboutToHide, this, [this] {
        statusMenuOpen_ = false;
        QTimer::singleShot(0, this, [this] {
            if (!rebuildPending_) {
                return;
            }
            rebuildPending_ = false;
            if (pendingError_) {
                const std::string message = *pendingError_;
                pendingError_.reset();
                updateMenuWithError(message);
            } else {
                rebuildMenuFromRealms();
            }
        });
    });
    statusItem_->setMenu(statusMenu_.get());
    statusItem_->show();
}

void AppDelegate::quitClicked() {
    QCoreApplication::quit();
}

void AppDelegate::refreshClicked() {
    refreshStatusAsync();
}

void AppDelegate::application(const std::vector<std::string>& urls) {
    pendingLinks_.insert(pendingLinks_.end(), urls.begin(), urls.end());
    // A link that arrives while a dialog of the previous one is open waits for its turn here
    // instead of stacking a second dialog on top.
    if (handlingLinks_) {
        return;
    }
    handlingLinks_ = true;
    while (!pendingLinks_.empty()) {
        std::string url = std::move(pendingLinks_.front());
        pendingLinks_.pop_front();
        pairingFlow_.handleDeepLink(url);
        secureWipe(url);  // it carried a one-time ticket
    }
    handlingLinks_ = false;
}

// ---- refresh ---------------------------------------------------------------------------------

void AppDelegate::refreshStatusAsync() {
    const std::int64_t generation = ++refreshFence_;
    latestRefresh_->store(generation);
    const ExecPaths paths = resolveExecPaths();
    runInBackground(
        this,
        [paths, generation, latest = latestRefresh_] {
            return runRefreshWorker(paths, [&] { return latest->load() == generation; });
        },
        [this, generation](RefreshOutcome outcome) { applyRefreshOutcome(generation, outcome); });
}

void AppDelegate::applyRefreshOutcome(std::int64_t generation, const RefreshOutcome& outcome) {
    if (generation != refreshFence_) {
        return;  // a newer refresh has started: this result is stale
    }
    if (outcome.listResult.status != 0) {
        handleRefreshResult({}, true, outcome.listResult.error);
    } else if (outcome.rows) {
        handleRefreshResult(*outcome.rows, false, {});
    } else {
        // Unparsable list or a status that contradicts it: try again shortly, unless another
        // refresh has started by then.
        QTimer::singleShot(kInconsistentRetryDelayMs, this, [this, generation] {
            if (generation == refreshFence_) {
                refreshStatusAsync();
            }
        });
        return;
    }
    emit refreshApplied();
}

void AppDelegate::handleRefreshResult(const std::vector<QuillmarRealm>& rows, bool listFailed,
                                      const std::string& error) {
    realms_ = rows;

    if (!listFailed) {
        const auto prune = [this](RealmWindowTable& windows) {
            for (auto it = windows.begin(); it != windows.end();) {
                const auto row =
                    std::find_if(realms_.begin(), realms_.end(),
                                 [&](const QuillmarRealm& r) { return r.realmId == it->first; });
                if (row != realms_.end() && it->second->isBound(row->createdAt)) {
                    ++it;
                } else {
                    it->second->invalidateRealm();
                    it = windows.erase(it);
                }
            }
        };
        prune(vaultWindows_);
        prune(captchaWindows_);
    }

    for (const QuillmarRealm& realm : realms_) {
        if (!realm.isWaiting()) {
            waitNotifiedLabels_.erase(realm.realmId);
        } else if (waitNotifiedLabels_.insert(realm.realmId).second) {
            postHumanWaitNotification(realm.displayName + " : " +
                                      humanWaitLabel(realm.waitReason, realm.waitCategory));
        }
    }

    if (listFailed) {
        invalidateAllVaultWindows();
        updateMenuWithError(error.empty() ? "La commande de liste des realms a échoué." : error);
    } else {
        rebuildMenuFromRealms();
    }
}

void AppDelegate::invalidateAllVaultWindows() {
    for (auto& [realmId, window] : vaultWindows_) {
        window->invalidateRealm();
    }
    vaultWindows_.clear();
}

// ---- menus -----------------------------------------------------------------------------------

void AppDelegate::clearStatusMenu() {
    statusMenu_->clear();
    realmSubmenus_.clear();
}

QAction* AppDelegate::addActionEntry(QMenu& menu, const QString& title, const char* selector,
                                     const QString& realmId) {
    QAction* action = menu.addAction(title);
    action->setProperty(kActionProperty, QString::fromLatin1(selector));
    if (!realmId.isNull()) {
        action->setData(realmId);
    }
    // The action runs once the click has been fully handled: it may open a modal dialog, during
    // which a refresh may rebuild the menu and delete this very entry and its submenu.
    connect(action, &QAction::triggered, this, [this, action] {
        const std::string chosen = action->property(kActionProperty).toString().toStdString();
        const std::string id = realmIdOf(action);
        QTimer::singleShot(0, this, [this, chosen, id] { runMenuAction(chosen, id); });
    });
    return action;
}

void AppDelegate::rebuildMenuFromRealms() {
    if (!statusMenu_) {
        return;
    }
    if (statusMenuOpen_) {
        rebuildPending_ = true;
        pendingError_.reset();
        return;
    }
    clearStatusMenu();
    statusMenu_->addAction(QStringLiteral("REALMS (Quillmar Browser)"))->setEnabled(false);
    if (realms_.empty()) {
        statusMenu_->addAction(QStringLiteral("  (Aucun realm)"))->setEnabled(false);
    }
    for (const QuillmarRealm& realm : realms_) {
        std::unique_ptr<QMenu> submenu = makeRealmControlMenu(realm);
        QAction* row = statusMenu_->addMenu(submenu.get());
        row->setText(qt(realm.rowTitle()));
        row->setData(qt(realm.realmId));
        realmSubmenus_.push_back(std::move(submenu));
    }
    statusMenu_->addSeparator();
    QAction* quit =
        addActionEntry(*statusMenu_, QStringLiteral("Quitter"), "quitClicked", QString());
    quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
}

void AppDelegate::updateMenuWithError(const std::string& message) {
    if (!statusMenu_) {
        return;
    }
    if (statusMenuOpen_) {
        rebuildPending_ = true;
        pendingError_ = message;
        return;
    }
    clearStatusMenu();
    statusMenu_->addAction(qt("État indisponible : " + sanitizeError(message)))->setEnabled(false);
    statusMenu_->addSeparator();
    QAction* quit =
        addActionEntry(*statusMenu_, QStringLiteral("Quitter"), "quitClicked", QString());
    quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
}

std::unique_ptr<QMenu> AppDelegate::makeRealmControlMenu(const QuillmarRealm& realm) {
    auto menu = std::make_unique<QMenu>(qt(realm.displayName));
    const QString id = qt(realm.realmId);
    const std::string& observed = realm.observedState;

    addActionEntry(*menu, QStringLiteral("Démarrer"), "startRealmClicked", id)
        ->setEnabled(observed == "stopped" || observed == "crashed");
    addActionEntry(*menu, QStringLiteral("Arrêter"), "stopRealmClicked", id)
        ->setEnabled(observed == "running" || observed == "starting");
    addActionEntry(*menu, QStringLiteral("Redémarrer"), "restartRealmClicked", id);
    menu->addSeparator();
    QAction* windowed =
        addActionEntry(*menu, QStringLiteral("Visible"), "setRealmRenderWindowedClicked", id);
    windowed->setCheckable(true);
    windowed->setChecked(realm.render == "windowed");
    QAction* background =
        addActionEntry(*menu, QStringLiteral("Invisible"), "setRealmRenderBackgroundClicked", id);
    background->setCheckable(true);
    background->setChecked(realm.render == "background");
    addActionEntry(*menu, QStringLiteral("Ouvrir une fenêtre (temporaire)"),
                   "openVisibleRealmClicked", id)
        ->setEnabled(observed == "running");
    addActionEntry(*menu, QStringLiteral("Refermer la fenêtre"), "hideRealmClicked", id)
        ->setEnabled(observed == "running");
    menu->addSeparator();
    addActionEntry(*menu, QString::fromUtf8(kVaultMenuTitle), "manageVaultClicked", id);
    addActionEntry(*menu, QString::fromUtf8(kCaptchaMenuTitle), "configureCaptchaClicked", id);
    menu->addSeparator();
    addActionEntry(*menu, QStringLiteral("Supprimer…"), "removeRealmClicked", id);
    return menu;
}

// ---- actions ---------------------------------------------------------------------------------

void AppDelegate::performMenuAction(const QAction* sender) {
    if (sender == nullptr) {
        return;
    }
    runMenuAction(sender->property(kActionProperty).toString().toStdString(), realmIdOf(sender));
}

void AppDelegate::runMenuAction(const std::string& selector, const std::string& realmId) {
    if (selector == "quitClicked") {
        quitClicked();
    } else if (selector == "manageVaultClicked") {
        openVaultWindow(realmId);
    } else if (selector == "configureCaptchaClicked") {
        openCaptchaWindow(realmId);
    } else if (selector == "removeRealmClicked") {
        confirmAndRemoveRealm(realmId);
    } else if (const auto action = realmActionForSelector(selector)) {
        if (!realmId.empty()) {
            runRealmCommand(*action, realmId);
        }
    }
}

void AppDelegate::startRealmClicked(const QAction* sender) {
    performMenuAction(sender);
}
void AppDelegate::stopRealmClicked(const QAction* sender) {
    performMenuAction(sender);
}
void AppDelegate::restartRealmClicked(const QAction* sender) {
    performMenuAction(sender);
}
void AppDelegate::setRealmRenderWindowedClicked(const QAction* sender) {
    performMenuAction(sender);
}
void AppDelegate::setRealmRenderBackgroundClicked(const QAction* sender) {
    performMenuAction(sender);
}
void AppDelegate::openVisibleRealmClicked(const QAction* sender) {
    performMenuAction(sender);
}
void AppDelegate::hideRealmClicked(const QAction* sender) {
    performMenuAction(sender);
}
void AppDelegate::removeRealmClicked(const QAction* sender) {
    performMenuAction(sender);
}
void AppDelegate::manageVaultClicked(const QAction* sender) {
    performMenuAction(sender);
}
void AppDelegate::configureCaptchaClicked(const QAction* sender) {
    performMenuAction(sender);
}

void AppDelegate::confirmAndRemoveRealm(const std::string& realmId) {
    if (realmId.empty()) {
        return;
    }
    if (realmId == "local") {
        alerts_.present(errorAlert(
            QStringLiteral("Le realm 'local' est obligatoire et ne peut pas être supprimé.")));
        return;
    }
    const AlertRequest confirmation{
        AlertStyle::critical,
        qt("Supprimer le realm '" + realmId + "' ?"),
        qt("Toutes les ressources et données associées au realm '" + realmId +
           "' seront définitivement supprimées. Cette action est irréversible."),
        {QStringLiteral("Supprimer"), QStringLiteral("Annuler")}};
    if (alerts_.present(confirmation) != 0) {
        return;
    }
    runRealmCommand(RealmAction::remove, realmId);
}

void AppDelegate::openVaultWindow(const std::string& /*realmId*/) {
    // The vault window is not part of this build yet.
}

void AppDelegate::openCaptchaWindow(const std::string& /*realmId*/) {
    // The CAPTCHA settings window is not part of this build yet.
}

void AppDelegate::runRealmCommand(RealmAction action, const std::string& realmId) {
    const ExecPaths paths = resolveExecPaths();
    const std::vector<std::string> args = realmActionArguments(action, paths.controlPath, realmId);
    runInBackground(
        this, [paths, args] { return runSubprocess(paths.nodePath, args); },
        [this, action, realmId](ProcessResult result) {
            if (result.status != 0) {
                alerts_.present(
                    errorAlert(qt(realmActionFailureText(action, realmId, result.error))));
            }
            // Whatever happened, the menu should show the realm as it now is.
            refreshStatusAsync();
            emit realmCommandFinished();
        });
}

// ---- notifications ---------------------------------------------------------------------------

void AppDelegate::postHumanWaitNotification(const std::string& label) {
    // Critical urgency: desktops that ignore expiry times keep a request for a human on screen.
    notifier_.post({QStringLiteral("Quillmar Browser — action requise"),
                    qt("Une session attend un geste humain : " + label + "."),
                    NotificationUrgency::critical, true, true});
}

}  // namespace quillmar
