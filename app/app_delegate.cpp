#include "app/app_delegate.h"

#include "platform/single_instance.h"

#include <QAction>
#include <QApplication>
#include <QKeySequence>
#include <QWidget>

namespace quillmar {
namespace {

// The editing items act on whatever control has the focus, like a menu bar's Edit menu.
void sendToFocusedControl(const char* slot) {
    if (QWidget* focus = QApplication::focusWidget()) {
        QMetaObject::invokeMethod(focus, slot);
    }
}

}  // namespace

AppDelegate::AppDelegate(AlertPresenter& alerts, QObject* parent)
    : QObject(parent), alerts_(alerts), notifier_(this) {}

AppDelegate::~AppDelegate() = default;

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
    QMenu* appMenu = mainMenu_->addMenu(QStringLiteral("Quillmar Browser"));
    appMenu->setTitle(QStringLiteral("Quillmar Browser"));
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
    statusItem_->setMenu(statusMenu_.get());
    statusItem_->show();
}

void AppDelegate::quitClicked() { QCoreApplication::quit(); }

void AppDelegate::refreshClicked() { refreshStatusAsync(); }

void AppDelegate::refreshStatusAsync() {
    // Each refresh is a generation; only the newest one's result will be applied.
    ++refreshFence_;
}

}  // namespace quillmar
