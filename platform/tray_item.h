#pragma once

// The status item: a system-tray icon with the launcher's menu. Qt picks StatusNotifierItem over
// D-Bus where a host exists and an XEmbed tray otherwise. Where no tray exists yet (a desktop
// still starting, or stock GNOME without the AppIndicator extension) the item waits for one and
// says once, in a desktop notification, what is missing.

#include <QIcon>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QSystemTrayIcon>
#include <QTimer>

#include <functional>

class QMenu;

namespace quillmar {

class TrayItem : public QObject {
    Q_OBJECT
  public:
    // `trayMissingNotice` is called once when no tray has appeared after the first checks.
    explicit TrayItem(QObject* parent = nullptr);

    // The "StatusBarIcon" resource as a mask (template) image, or nullptr-equivalent null icon.
    static QIcon statusBarIcon();
    // What stands in for a missing icon resource: the text title drawn into an icon.
    static QIcon textIcon(const QString& text);

    void setMenu(QMenu* menu);
    void setToolTip(const QString& toolTip);
    // The status bar image; or, where it is missing, the title text drawn in its place (which is
    // not an image as far as the self-check is concerned).
    void setIcon(const QIcon& icon);
    void setTitleText(const QString& text);
    bool hasImage() const { return hasImage_; }
    bool imageIsTemplate() const { return hasImage_ && icon_.icon().isMask(); }
    // Shows the icon now if a tray is there, else keeps checking for one.
    void show();

    bool isVisible() const { return icon_.isVisible(); }
    QString toolTip() const { return icon_.toolTip(); }
    QSystemTrayIcon& systemTrayIcon() { return icon_; }

    void setTrayMissingNotice(std::function<void()> notice) {
        trayMissingNotice_ = std::move(notice);
    }

  private:
    void checkForTray();
    void activated(QSystemTrayIcon::ActivationReason reason);

    QSystemTrayIcon icon_;
    QPointer<QMenu> menu_;
    QTimer trayCheck_;
    int trayChecks_ = 0;
    bool noticeGiven_ = false;
    bool hasImage_ = false;
    std::function<void()> trayMissingNotice_;
};

}  // namespace quillmar
