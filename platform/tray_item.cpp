#include "platform/tray_item.h"

#include "platform/status_notifier_item.h"

#include <QCursor>
#include <QFile>
#include <QFont>
#include <QGuiApplication>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QStandardPaths>
#include <QSystemTrayIcon>
#include <QTimer>

namespace quillmar {
namespace {

// Qt reports no event when an XEmbed tray appears, so its arrival is looked for: every two
// seconds for two minutes, then every thirty seconds, because a user may start or enable a tray
// long after logging in.
constexpr int kXEmbedCheckIntervalMs = 2000;
constexpr int kFastXEmbedChecks = 60;
constexpr int kSlowXEmbedCheckIntervalMs = 30000;

// XEmbed and menus placed by the application exist only on X11; elsewhere the host places them.
bool onX11() {
    return QGuiApplication::platformName() == QLatin1String("xcb");
}

// Hosts look the name up in the icon theme and show a missing-image icon where it is not there:
// the name is given only when the package or the user install put the icon in place.
QString installedThemeIconName() {
    const QString file = QStringLiteral("icons/hicolor/scalable/apps/%1.svg")
                             .arg(QLatin1String(TrayItem::kThemeIconName));
    return QStandardPaths::locate(QStandardPaths::GenericDataLocation, file).isEmpty()
               ? QString()
               : QString::fromLatin1(TrayItem::kThemeIconName);
}

}  // namespace

TrayItem::TrayItem(QObject* parent)
    : QObject(parent),
      item_(new StatusNotifierItem(this)),
      noticeDeadline_(new QTimer(this)),
      xembedCheck_(new QTimer(this)) {
    item_->setTitle(QStringLiteral("Quillmar Browser"));
    connect(item_, &StatusNotifierItem::hostedChanged, this, &TrayItem::choosePath);
    connect(item_, &StatusNotifierItem::menuRequested, this, &TrayItem::popUpMenu);
    noticeDeadline_->setSingleShot(true);
    noticeDeadline_->setInterval(kNoticeDeadlineMs);
    connect(noticeDeadline_, &QTimer::timeout, this, [this] {
        if (!isVisible() && !noticeGiven_) {
            noticeGiven_ = true;
            emit trayMissing();
        }
    });
    connect(xembedCheck_, &QTimer::timeout, this, &TrayItem::checkXEmbed);
}

TrayItem::~TrayItem() = default;

QIcon TrayItem::statusBarIcon() {
    if (!QFile::exists(QStringLiteral(":/StatusBarIcon"))) {
        return {};
    }
    QIcon icon(QStringLiteral(":/StatusBarIcon"));
    icon.setIsMask(true);  // a template image: hosts that tint tray icons may recolour it
    return icon;
}

QIcon TrayItem::textIcon(const QString& text) {
    QPixmap pixmap(22 * 8, 22);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    QFont font = painter.font();
    font.setPixelSize(13);
    painter.setFont(font);
    painter.setPen(QColor(0x80, 0x80, 0x80));
    painter.drawText(pixmap.rect(), Qt::AlignLeft | Qt::AlignVCenter, text);
    painter.end();
    return QIcon(pixmap);
}

void TrayItem::setMenu(QMenu* menu) {
    menu_ = menu;
    item_->setMenu(menu);
    if (xembed_) {
        xembed_->setContextMenu(menu);
    }
}

QMenu* TrayItem::menu() const {
    return menu_.data();
}

void TrayItem::setToolTip(const QString& toolTip) {
    toolTip_ = toolTip;
    item_->setToolTip(toolTip);
    if (xembed_) {
        xembed_->setToolTip(toolTip);
    }
}

void TrayItem::setIcon(const QIcon& icon) {
    icon_ = icon;
    hasImage_ = !icon.isNull();
    item_->setIcon(hasImage_ ? installedThemeIconName() : QString(), icon);
    if (xembed_) {
        xembed_->setIcon(icon);
    }
}

void TrayItem::setTitleText(const QString& text) {
    icon_ = textIcon(text);
    hasImage_ = false;
    item_->setIcon({}, icon_);
    if (xembed_) {
        xembed_->setIcon(icon_);
    }
}

void TrayItem::setNoticeDeadlineForTesting(int milliseconds) {
    noticeDeadline_->setInterval(milliseconds);
}

void TrayItem::show() {
    if (shown_) {
        return;
    }
    shown_ = true;
    item_->publish();
    noticeDeadline_->start();
    choosePath();
}

bool TrayItem::isVisible() const {
    return path_ == Path::statusNotifier || (path_ == Path::xembed && xembedDocked_);
}

bool TrayItem::isTrayPresent() const {
    if (item_->isHosted()) {
        return true;
    }
    return onX11() && !item_->isWatcherPresent() && QSystemTrayIcon::isSystemTrayAvailable();
}

void TrayItem::choosePath() {
    if (!shown_) {
        return;
    }
    Path next = Path::none;
    if (item_->isHosted()) {
        next = Path::statusNotifier;
    } else if (onX11() && !item_->isWatcherPresent()) {
        // With a watcher on the bus the item is about to be (or will again be) shown by its host;
        // an XEmbed icon beside it would show the launcher twice.
        next = Path::xembed;
    }
    useXEmbed(next == Path::xembed);
    if (next != path_) {
        path_ = next;
        emit pathChanged(path_);
    }
    visibilityMayHaveChanged();
}

void TrayItem::useXEmbed(bool use) {
    if (!use) {
        xembedCheck_->stop();
        xembedDocked_ = false;
        if (xembed_) {
            xembed_->hide();
        }
        return;
    }
    if (!xembed_) {
        xembed_ = std::make_unique<QSystemTrayIcon>();
        xembed_->setIcon(icon_);
        xembed_->setToolTip(toolTip_);
        xembed_->setContextMenu(menu_);
        connect(xembed_.get(), &QSystemTrayIcon::activated, this,
                [this](QSystemTrayIcon::ActivationReason reason) {
                    // Most Linux trays send a left click as Trigger and keep the context menu for
                    // the right button; a tray application's one menu is what a left click should
                    // open too.
                    if (reason == QSystemTrayIcon::Trigger) {
                        popUpMenu(QCursor::pos());
                    }
                });
    }
    // Qt docks the icon as soon as an XEmbed tray is there, and again when the tray restarts.
    xembed_->show();
    xembedChecks_ = 0;
    xembedCheck_->setInterval(kXEmbedCheckIntervalMs);
    checkXEmbed();
}

void TrayItem::checkXEmbed() {
    xembedDocked_ = xembed_ && xembed_->isVisible() && QSystemTrayIcon::isSystemTrayAvailable();
    if (xembedDocked_) {
        xembedCheck_->stop();
    } else {
        if (++xembedChecks_ == kFastXEmbedChecks) {
            xembedCheck_->setInterval(kSlowXEmbedCheckIntervalMs);
        }
        if (!xembedCheck_->isActive()) {
            xembedCheck_->start();
        }
    }
    visibilityMayHaveChanged();
}

void TrayItem::visibilityMayHaveChanged() {
    const bool visible = isVisible();
    if (visible == wasVisible_) {
        return;
    }
    wasVisible_ = visible;
    if (visible && noticeGiven_) {
        noticeGiven_ = false;
        emit trayFound();
    }
}

void TrayItem::popUpMenu(const QPoint& position) {
    // A window placed by the application exists only on X11: on Wayland a menu popped up here
    // would become a toplevel window that the compositor tiles. There the host shows the
    // exported menu itself.
    if (!onX11() || menu_ == nullptr || menu_->isVisible()) {
        return;
    }
    menu_->popup(position.isNull() ? QCursor::pos() : position);
}

}  // namespace quillmar
