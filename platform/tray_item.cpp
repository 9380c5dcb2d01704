#include "platform/tray_item.h"

#include <QCursor>
#include <QFile>
#include <QFont>
#include <QMenu>
#include <QPainter>
#include <QPixmap>

namespace quillmar {
namespace {

constexpr int kTrayCheckIntervalMs = 2000;
// Notice after about ten seconds without a tray; keep looking for two minutes in all, then every
// thirty seconds, because a user may install or enable a tray long after logging in.
constexpr int kChecksBeforeNotice = 5;
constexpr int kFastChecks = 60;
constexpr int kSlowCheckIntervalMs = 30000;

}  // namespace

TrayItem::TrayItem(QObject* parent) : QObject(parent) {
    trayCheck_.setInterval(kTrayCheckIntervalMs);
    connect(&trayCheck_, &QTimer::timeout, this, &TrayItem::checkForTray);
    connect(&icon_, &QSystemTrayIcon::activated, this, &TrayItem::activated);
}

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
    icon_.setContextMenu(menu);
}

void TrayItem::setToolTip(const QString& toolTip) {
    icon_.setToolTip(toolTip);
}

void TrayItem::setIcon(const QIcon& icon) {
    icon_.setIcon(icon);
    hasImage_ = !icon.isNull();
}

void TrayItem::setTitleText(const QString& text) {
    icon_.setIcon(textIcon(text));
    hasImage_ = false;
}

void TrayItem::show() {
    if (QSystemTrayIcon::isSystemTrayAvailable()) {
        trayCheck_.stop();
        icon_.show();
        return;
    }
    trayChecks_ = 0;
    trayCheck_.setInterval(kTrayCheckIntervalMs);
    trayCheck_.start();
}

void TrayItem::checkForTray() {
    if (QSystemTrayIcon::isSystemTrayAvailable()) {
        trayCheck_.stop();
        icon_.show();
        return;
    }
    ++trayChecks_;
    if (trayChecks_ == kChecksBeforeNotice && !noticeGiven_) {
        noticeGiven_ = true;
        if (trayMissingNotice_) {
            trayMissingNotice_();
        }
    }
    if (trayChecks_ == kFastChecks) {
        trayCheck_.setInterval(kSlowCheckIntervalMs);
    }
}

void TrayItem::activated(QSystemTrayIcon::ActivationReason reason) {
    // Most Linux trays send a left click as Trigger and keep the context menu for the right
    // button; a tray application's one menu is what a left click should open too.
    if (reason == QSystemTrayIcon::Trigger && menu_ != nullptr && !menu_->isVisible()) {
        menu_->popup(QCursor::pos());
    }
}

}  // namespace quillmar
