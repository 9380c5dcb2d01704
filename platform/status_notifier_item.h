#pragma once

// StatusNotifierItem: the launcher's icon as an org.kde.StatusNotifierItem on the session bus,
// with its menu exported as com.canonical.dbusmenu. Hosts (KDE Plasma, GNOME's AppIndicator
// extension, waybar) draw both themselves, so the menu opens where the host puts it, on X11 and on
// Wayland alike.
//
// The host can come late or restart: the item watches org.kde.StatusNotifierWatcher and registers
// with every watcher that appears, for as long as it exists.

#include <QByteArray>
#include <QDBusConnection>
#include <QDBusObjectPath>
#include <QIcon>
#include <QList>
#include <QObject>
#include <QPoint>
#include <QString>

class QDBusArgument;
class QDBusServiceWatcher;
class QMenu;

namespace quillmar {

class DBusMenuExporter;

// One image of the icon: width, height and ARGB32 pixels in network byte order, (iiay).
struct StatusNotifierPixmap {
    int width = 0;
    int height = 0;
    QByteArray argb;
};
using StatusNotifierPixmapList = QList<StatusNotifierPixmap>;

// (sa(iiay)ss): icon name, icon images, title, text.
struct StatusNotifierToolTip {
    QString iconName;
    StatusNotifierPixmapList pixmaps;
    QString title;
    QString text;
};

QDBusArgument& operator<<(QDBusArgument& argument, const StatusNotifierPixmap& pixmap);
const QDBusArgument& operator>>(const QDBusArgument& argument, StatusNotifierPixmap& pixmap);
QDBusArgument& operator<<(QDBusArgument& argument, const StatusNotifierToolTip& toolTip);
const QDBusArgument& operator>>(const QDBusArgument& argument, StatusNotifierToolTip& toolTip);

class StatusNotifierItem : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierItem")
    Q_PROPERTY(QString Category READ category)
    Q_PROPERTY(QString Id READ id)
    Q_PROPERTY(QString Title READ title)
    Q_PROPERTY(QString Status READ status)
    Q_PROPERTY(int WindowId READ windowId)
    Q_PROPERTY(QString IconName READ iconName)
    Q_PROPERTY(quillmar::StatusNotifierPixmapList IconPixmap READ iconPixmap)
    Q_PROPERTY(QString IconThemePath READ iconThemePath)
    Q_PROPERTY(QString OverlayIconName READ emptyName)
    Q_PROPERTY(quillmar::StatusNotifierPixmapList OverlayIconPixmap READ noPixmaps)
    Q_PROPERTY(QString AttentionIconName READ emptyName)
    Q_PROPERTY(quillmar::StatusNotifierPixmapList AttentionIconPixmap READ noPixmaps)
    Q_PROPERTY(QString AttentionMovieName READ emptyName)
    Q_PROPERTY(quillmar::StatusNotifierToolTip ToolTip READ toolTip)
    Q_PROPERTY(bool ItemIsMenu READ itemIsMenu)
    Q_PROPERTY(QDBusObjectPath Menu READ menuPath)

  public:
    static constexpr const char* kWatcherService = "org.kde.StatusNotifierWatcher";
    static constexpr const char* kObjectPath = "/StatusNotifierItem";

    explicit StatusNotifierItem(QObject* parent = nullptr);
    ~StatusNotifierItem() override;

    // The item appears on the bus and in every watcher from now on (nothing without a bus).
    void publish();
    // The bus name hosts know the item by.
    QString serviceName() const { return serviceName_; }
    bool isPublished() const { return published_; }
    // A watcher is on the bus (whether or not it has taken the item yet).
    bool isWatcherPresent() const { return watcherPresent_; }
    // A watcher has taken the item and says a host shows its items.
    bool isHosted() const { return hosted_; }

    void setMenu(QMenu* menu);
    DBusMenuExporter* menuExporter() const { return exporter_; }
    // `themeName` is used by hosts that find it in the icon theme; `icon` is drawn by the others.
    void setIcon(const QString& themeName, const QIcon& icon);
    void setTitle(const QString& title);
    void setToolTip(const QString& text);

    QString category() const { return QStringLiteral("ApplicationStatus"); }
    QString id() const { return QStringLiteral("quillmar-launcher"); }
    QString title() const { return title_; }
    QString status() const { return QStringLiteral("Active"); }
    int windowId() const { return 0; }
    QString iconName() const { return iconName_; }
    StatusNotifierPixmapList iconPixmap() const { return pixmaps_; }
    QString iconThemePath() const { return {}; }
    QString emptyName() const { return {}; }
    StatusNotifierPixmapList noPixmaps() const { return {}; }
    StatusNotifierToolTip toolTip() const;
    // The host shows the menu on a primary click too: only it can place a menu on Wayland.
    bool itemIsMenu() const { return true; }
    QDBusObjectPath menuPath() const;

  public slots:
    Q_SCRIPTABLE void Activate(int x, int y);
    Q_SCRIPTABLE void SecondaryActivate(int x, int y);
    Q_SCRIPTABLE void ContextMenu(int x, int y);
    Q_SCRIPTABLE void Scroll(int delta, const QString& orientation);

  signals:
    // Whether a host shows the item changed.
    void hostedChanged(bool hosted);
    // A host asked the application to show its menu at `position` (screen coordinates), which
    // hosts do when they cannot draw the exported menu themselves.
    void menuRequested(const QPoint& position);

    Q_SCRIPTABLE void NewTitle();
    Q_SCRIPTABLE void NewIcon();
    Q_SCRIPTABLE void NewToolTip();
    Q_SCRIPTABLE void NewStatus(const QString& status);

  private slots:
    void hostRegistered();
    void hostUnregistered();

  private:
    void watcherAppeared();
    void watcherVanished();
    void registerWithWatcher();
    void askWhetherHosted();
    void setHosted(bool hosted);

    QDBusConnection bus_;
    QString serviceName_;
    bool published_ = false;
    bool watcherPresent_ = false;
    bool registered_ = false;
    bool hosted_ = false;
    // Replies that come back after the watcher they were for has gone are ignored.
    quint64 watcherGeneration_ = 0;
    QDBusServiceWatcher* watcher_ = nullptr;
    DBusMenuExporter* exporter_ = nullptr;
    QString title_;
    QString toolTip_;
    QString iconName_;
    StatusNotifierPixmapList pixmaps_;
};

}  // namespace quillmar

Q_DECLARE_METATYPE(quillmar::StatusNotifierPixmap)
Q_DECLARE_METATYPE(quillmar::StatusNotifierToolTip)
