/*
 * Publishes a tray item on the session bus under the StatusNotifierItem protocol and tracks
 * whether a watcher and a host will show it. publish exports the object, takes a pid-based service
 * name and follows the watcher's bus name. Each appearance of a watcher starts a registration,
 * then a query of whether a host is registered, and hostedChanged reports the outcome.
 * watcherGeneration_ is bumped on every change of watcher, so replies that belong to an earlier
 * one are discarded.
 */
#include "platform/status_notifier_item.h"

#include "platform/dbus_menu_exporter.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QImage>
#include <QMenu>
#include <QPixmap>

namespace quillmar {
namespace {

const QString kWatcherPath = QStringLiteral("/StatusNotifierWatcher");
const QString kWatcherInterface = QStringLiteral("org.kde.StatusNotifierWatcher");

// Hosts pick the image nearest to the size they draw.
constexpr int kPixmapSizes[] = {16, 22, 24, 32, 48, 64};

// ARGB32 holds each pixel as a native 32-bit value. The shifts write it as alpha, red, green, blue
// bytes whatever the machine's byte order, so 0x80FF0000, a half-transparent red, becomes the
// bytes 80 FF 00 00.
StatusNotifierPixmap toPixmap(const QImage& source) {
    const QImage image = source.convertToFormat(QImage::Format_ARGB32);
    StatusNotifierPixmap pixmap{image.width(), image.height(), {}};
    pixmap.argb.reserve(static_cast<qsizetype>(image.width()) * image.height() * 4);
    for (int y = 0; y < image.height(); ++y) {
        const auto* line = reinterpret_cast<const quint32*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const quint32 argb = line[x];
            pixmap.argb.append(static_cast<char>((argb >> 24) & 0xff));
            pixmap.argb.append(static_cast<char>((argb >> 16) & 0xff));
            pixmap.argb.append(static_cast<char>((argb >> 8) & 0xff));
            pixmap.argb.append(static_cast<char>(argb & 0xff));
        }
    }
    return pixmap;
}

}  // namespace

// The fields go into one structure in the order width, height, bytes; the reader below must use
// the same order.
QDBusArgument& operator<<(QDBusArgument& argument, const StatusNotifierPixmap& pixmap) {
    argument.beginStructure();
    argument << pixmap.width << pixmap.height << pixmap.argb;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, StatusNotifierPixmap& pixmap) {
    argument.beginStructure();
    argument >> pixmap.width >> pixmap.height >> pixmap.argb;
    argument.endStructure();
    return argument;
}

// Icon name, pixmaps, title and text, in that order, make up the tool-tip structure.
QDBusArgument& operator<<(QDBusArgument& argument, const StatusNotifierToolTip& toolTip) {
    argument.beginStructure();
    argument << toolTip.iconName << toolTip.pixmaps << toolTip.title << toolTip.text;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, StatusNotifierToolTip& toolTip) {
    argument.beginStructure();
    argument >> toolTip.iconName >> toolTip.pixmaps >> toolTip.title >> toolTip.text;
    argument.endStructure();
    return argument;
}

StatusNotifierItem::StatusNotifierItem(QObject* parent)
    : QObject(parent),
      bus_(QDBusConnection::sessionBus()),
      // Our own suffix: Qt's tray names its items "-<pid>-<n>" and must never take ours.
      serviceName_(QStringLiteral("org.kde.StatusNotifierItem-%1-quillmar")
                       .arg(QCoreApplication::applicationPid())) {
    // A function-local static runs the lambda once per process, so several items register the
    // types only once, and before any of them is marshalled.
    static const bool registered = [] {
        qDBusRegisterMetaType<StatusNotifierPixmap>();
        qDBusRegisterMetaType<StatusNotifierPixmapList>();
        qDBusRegisterMetaType<StatusNotifierToolTip>();
        qRegisterMetaType<StatusNotifierPixmapList>("quillmar::StatusNotifierPixmapList");
        return true;
    }();
    (void)registered;
}

StatusNotifierItem::~StatusNotifierItem() {
    // Only a successful publish registered anything, so an unpublished item has nothing to
    // unregister.
    if (published_) {
        bus_.unregisterObject(QString::fromLatin1(kObjectPath));
        bus_.unregisterService(serviceName_);
    }
}

void StatusNotifierItem::publish() {
    // A second call, or a call without a session bus connection, returns at once.
    if (published_ || !bus_.isConnected()) {
        return;
    }
    if (!bus_.registerObject(QString::fromLatin1(kObjectPath), this,
                             QDBusConnection::ExportScriptableSlots |
                                 QDBusConnection::ExportScriptableSignals |
                                 QDBusConnection::ExportAllProperties) ||
        !bus_.registerService(serviceName_)) {
        // If the service name cannot be taken, the object registered just before is removed and
        // published_ stays false, so publish can be tried again.
        bus_.unregisterObject(QString::fromLatin1(kObjectPath));
        return;
    }
    published_ = true;

    const QString watcherService = QString::fromLatin1(kWatcherService);
    watcher_ = new QDBusServiceWatcher(watcherService, bus_,
                                       QDBusServiceWatcher::WatchForOwnerChange, this);
    connect(watcher_, &QDBusServiceWatcher::serviceOwnerChanged, this,
            [this](const QString&, const QString&, const QString& newOwner) {
                // An empty new owner means the watcher's name was released.
                if (newOwner.isEmpty()) {
                    watcherVanished();
                } else {
                    watcherAppeared();  // a new watcher, or another process took over the name
                }
            });
    // Matched by name, so they follow the name to whichever watcher owns it.
    bus_.connect(watcherService, kWatcherPath, kWatcherInterface,
                 QStringLiteral("StatusNotifierHostRegistered"), this, SLOT(hostRegistered()));
    bus_.connect(watcherService, kWatcherPath, kWatcherInterface,
                 QStringLiteral("StatusNotifierHostUnregistered"), this, SLOT(hostUnregistered()));
    // The owner-change signal reports only later changes, so a watcher that is already running is
    // registered with here.
    if (bus_.interface() != nullptr && bus_.interface()->isServiceRegistered(watcherService)) {
        watcherAppeared();
    }
}

void StatusNotifierItem::setMenu(QMenu* menu) {
    // Any previous exporter is deleted first, so only one menu is exported at a time.
    delete exporter_;
    exporter_ = new DBusMenuExporter(bus_, menu, this);
}

void StatusNotifierItem::setIcon(const QString& themeName, const QIcon& icon) {
    iconName_ = themeName;
    pixmaps_.clear();
    if (!icon.isNull()) {
        // One image is made for each size in kPixmapSizes at scale 1.0, and null images are
        // skipped. A null icon leaves only the theme name.
        for (const int size : kPixmapSizes) {
            const QImage image = icon.pixmap(QSize(size, size), 1.0).toImage();
            if (!image.isNull()) {
                pixmaps_.append(toPixmap(image));
            }
        }
    }
    // NewIcon, like NewTitle and NewToolTip below, tells hosts to read the property again.
    emit NewIcon();
}

void StatusNotifierItem::setTitle(const QString& title) {
    title_ = title;
    emit NewTitle();
}

void StatusNotifierItem::setToolTip(const QString& text) {
    toolTip_ = text;
    emit NewToolTip();
}

StatusNotifierToolTip StatusNotifierItem::toolTip() const {
    // Only the title part carries the text; the icon name, pixmaps and body are empty.
    return StatusNotifierToolTip{{}, {}, toolTip_, {}};
}

QDBusObjectPath StatusNotifierItem::menuPath() const {
    return QDBusObjectPath(exporter_ != nullptr ? QString::fromLatin1(DBusMenuExporter::kObjectPath)
                                                : QStringLiteral("/NO_DBUSMENU"));
}

// Activation and the context-menu request both ask for the menu at the given point.
// SecondaryActivate and Scroll are accepted and ignored.
void StatusNotifierItem::Activate(int x, int y) {
    emit menuRequested(QPoint(x, y));
}

void StatusNotifierItem::SecondaryActivate(int, int) {}

void StatusNotifierItem::ContextMenu(int x, int y) {
    emit menuRequested(QPoint(x, y));
}

void StatusNotifierItem::Scroll(int, const QString&) {}

void StatusNotifierItem::watcherAppeared() {
    // Registration and hosting are reset because they belonged to the previous watcher. The new
    // generation makes that watcher's pending replies stale.
    ++watcherGeneration_;
    watcherPresent_ = true;
    registered_ = false;
    setHosted(false);
    registerWithWatcher();
}

void StatusNotifierItem::watcherVanished() {
    ++watcherGeneration_;
    watcherPresent_ = false;
    registered_ = false;
    setHosted(false);
}

void StatusNotifierItem::registerWithWatcher() {
    QDBusMessage call = QDBusMessage::createMethodCall(
        QString::fromLatin1(kWatcherService), kWatcherPath, kWatcherInterface,
        QStringLiteral("RegisterStatusNotifierItem"));
    call << serviceName_;
    // The call is asynchronous, so the event loop keeps running while the watcher answers. The
    // captured generation ties the reply to this watcher.
    auto* pending = new QDBusPendingCallWatcher(bus_.asyncCall(call), this);
    const quint64 generation = watcherGeneration_;
    connect(pending, &QDBusPendingCallWatcher::finished, this,
            [this, generation](QDBusPendingCallWatcher* finished) {
                finished->deleteLater();
                if (generation != watcherGeneration_ || finished->isError()) {
                    return;  // that watcher is gone; the next one gets its own registration
                }
                // hosted stays false here until the reply to askWhetherHosted arrives.
                registered_ = true;
                askWhetherHosted();
            });
}

void StatusNotifierItem::askWhetherHosted() {
    QDBusMessage call = QDBusMessage::createMethodCall(
        QString::fromLatin1(kWatcherService), kWatcherPath,
        QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    // Reads the watcher's IsStatusNotifierHostRegistered property through the standard
    // Properties.Get call.
    call << kWatcherInterface << QStringLiteral("IsStatusNotifierHostRegistered");
    auto* pending = new QDBusPendingCallWatcher(bus_.asyncCall(call), this);
    const quint64 generation = watcherGeneration_;
    connect(pending, &QDBusPendingCallWatcher::finished, this,
            [this, generation](QDBusPendingCallWatcher* finished) {
                finished->deleteLater();
                // A reply that arrives after the watcher changed, or before registration
                // succeeded, is ignored.
                if (generation != watcherGeneration_ || !registered_) {
                    return;
                }
                const QDBusPendingReply<QDBusVariant> reply = *finished;
                // A watcher that cannot say is taken at its word that it serves a host.
                setHosted(!reply.isValid() || reply.value().variant().toBool());
            });
}

void StatusNotifierItem::hostRegistered() {
    // Host signals count only once this item is registered; before that, the answer to
    // askWhetherHosted decides.
    if (registered_) {
        setHosted(true);
    }
}

void StatusNotifierItem::hostUnregistered() {
    if (registered_) {
        askWhetherHosted();  // other hosts may remain
    }
}

void StatusNotifierItem::setHosted(bool hosted) {
    // hostedChanged is emitted only on a real change, so repeated confirmations stay silent.
    if (hosted_ == hosted) {
        return;
    }
    hosted_ = hosted;
    emit hostedChanged(hosted);
}

}  // namespace quillmar
