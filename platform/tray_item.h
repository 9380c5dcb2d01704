#pragma once

// The status item: the launcher's icon and menu in whichever tray the desktop has.
//
// - A StatusNotifierItem host (KDE Plasma, GNOME with the AppIndicator extension, waybar and other
//   Wayland bars) gets our own item and exported menu; the host draws the menu and places it.
// - On X11 without such a host, an XEmbed tray (trayer, stalonetray, older panels) gets Qt's tray
//   icon, which docks as soon as the tray is there.
// Either may come after the launcher or restart: the item follows them for as long as it lives.
// When neither has taken the icon by a deadline after show(), trayMissing() is emitted once, and
// trayFound() when one takes it later.

#include <QIcon>
#include <QObject>
#include <QPointer>
#include <QString>

#include <memory>

class QMenu;
class QPoint;
class QSystemTrayIcon;
class QTimer;

namespace quillmar {

class StatusNotifierItem;

class TrayItem : public QObject {
    Q_OBJECT
  public:
    enum class Path { none, statusNotifier, xembed };

    // The tray icon's name in the desktop's icon theme: desktops may tint a symbolic icon to suit
    // their panel. Where it is not installed, hosts draw our own images instead.
    static constexpr const char* kThemeIconName = "quillmar-launcher-symbolic";
    static constexpr int kNoticeDeadlineMs = 10000;

    explicit TrayItem(QObject* parent = nullptr);
    ~TrayItem() override;

    // The "StatusBarIcon" resource as a mask (template) image, or a null icon where it is missing.
    static QIcon statusBarIcon();
    // What stands in for a missing icon resource: the text title drawn into an icon.
    static QIcon textIcon(const QString& text);

    void setMenu(QMenu* menu);
    QMenu* menu() const;
    void setToolTip(const QString& toolTip);
    QString toolTip() const { return toolTip_; }
    // The status bar image; or, where it is missing, the title text drawn in its place (which is
    // not an image as far as the self-check is concerned).
    void setIcon(const QIcon& icon);
    void setTitleText(const QString& text);
    bool hasImage() const { return hasImage_; }
    bool imageIsTemplate() const { return hasImage_ && icon_.isMask(); }

    // Puts the icon in a tray now if there is one, and in any that appears later.
    void show();
    // The icon sits in a tray.
    bool isVisible() const;
    // Some tray exists for the icon, whether or not it has taken it yet.
    bool isTrayPresent() const;
    Path path() const { return path_; }
    StatusNotifierItem& statusNotifierItem() { return *item_; }

    void setNoticeDeadlineForTesting(int milliseconds);

  signals:
    // No tray has taken the icon by the deadline after show().
    void trayMissing();
    // A tray took the icon after trayMissing().
    void trayFound();
    // The tray the icon sits in (or waits for) changed.
    void pathChanged(quillmar::TrayItem::Path path);

  private:
    void choosePath();
    void useXEmbed(bool use);
    void checkXEmbed();
    void popUpMenu(const QPoint& position);
    void visibilityMayHaveChanged();

    StatusNotifierItem* item_ = nullptr;
    // Made when first needed: Qt decides between its own D-Bus item and XEmbed when it is made.
    std::unique_ptr<QSystemTrayIcon> xembed_;
    QPointer<QMenu> menu_;
    QIcon icon_;
    QString toolTip_;
    Path path_ = Path::none;
    bool shown_ = false;
    bool hasImage_ = false;
    bool xembedDocked_ = false;
    bool wasVisible_ = false;
    bool noticeGiven_ = false;
    QTimer* noticeDeadline_ = nullptr;
    QTimer* xembedCheck_ = nullptr;
    int xembedChecks_ = 0;
};

}  // namespace quillmar
