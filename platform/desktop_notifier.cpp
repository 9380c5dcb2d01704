#include "platform/desktop_notifier.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QPointer>
#include <QVariantMap>

namespace quillmar {

namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");

QDBusMessage notifyCall(const DesktopNotification& notification, unsigned int replacesId,
                        bool markupBody) {
    QDBusMessage call =
        QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Notify"));
    QVariantMap hints;
    hints.insert(QStringLiteral("urgency"),
                 QVariant::fromValue(static_cast<unsigned char>(notification.urgency)));
    if (notification.playSound) {
        // The freedesktop sound theme's name for an incoming message: the desktop's default.
        hints.insert(QStringLiteral("sound-name"), QStringLiteral("message-new-instant"));
    }
    const QString body =
        markupBody ? notification.body.toHtmlEscaped() : notification.body;
    call << QStringLiteral("Quillmar Browser") << replacesId << QString() << notification.summary
         << body << QStringList() << hints << -1;
    return call;
}

bool announcesMarkup(const QDBusMessage& reply) {
    return reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty() &&
           reply.arguments().constFirst().toStringList().contains(QStringLiteral("body-markup"));
}

}  // namespace

DesktopNotifier::DesktopNotifier(QObject* parent) : QObject(parent) {}

void DesktopNotifier::postAndWait(const DesktopNotification& notification, int timeoutMs) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        return;
    }
    const QDBusMessage capabilities = bus.call(
        QDBusMessage::createMethodCall(kService, kPath, kInterface,
                                       QStringLiteral("GetCapabilities")),
        QDBus::Block, timeoutMs);
    bus.call(notifyCall(notification, 0, announcesMarkup(capabilities)), QDBus::Block, timeoutMs);
}

void DesktopNotifier::askCapabilities() {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        capabilities_ = Capabilities::plainBody;
        return;
    }
    capabilities_ = Capabilities::asking;
    auto* watcher = new QDBusPendingCallWatcher(
        bus.asyncCall(QDBusMessage::createMethodCall(kService, kPath, kInterface,
                                                     QStringLiteral("GetCapabilities"))),
        this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this](QDBusPendingCallWatcher* finished) {
                finished->deleteLater();
                capabilities_ = announcesMarkup(finished->reply()) ? Capabilities::markupBody
                                                                  : Capabilities::plainBody;
                std::deque<DesktopNotification> waiting;
                waiting.swap(waitingForCapabilities_);
                for (const DesktopNotification& notification : waiting) {
                    post(notification);
                }
            });
}

void DesktopNotifier::closeLastReplacing() {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || lastReplacingId_ == 0) {
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface,
                                                       QStringLiteral("CloseNotification"));
    call << lastReplacingId_;
    bus.asyncCall(call);
}

void DesktopNotifier::post(const DesktopNotification& notification) {
    if (capabilities_ == Capabilities::unknown) {
        askCapabilities();
    }
    if (capabilities_ == Capabilities::asking) {
        waitingForCapabilities_.push_back(notification);
        return;
    }
    if (notification.replacesPrevious && replacingInFlight_) {
        waitingReplacements_.push_back(notification);
        return;
    }
    send(notification);
}

void DesktopNotifier::send(const DesktopNotification& notification) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        return;
    }
    const unsigned int replacesId = notification.replacesPrevious ? lastReplacingId_ : 0u;
    const QDBusMessage call =
        notifyCall(notification, replacesId, capabilities_ == Capabilities::markupBody);
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), this);
    ++awaitingReplies_;
    const bool replacing = notification.replacesPrevious;
    replacingInFlight_ = replacingInFlight_ || replacing;
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, replacing](QDBusPendingCallWatcher* finished) {
                const QDBusPendingReply<unsigned int> reply = *finished;
                finished->deleteLater();
                --awaitingReplies_;
                if (!replacing) {
                    return;
                }
                if (reply.isValid()) {
                    lastReplacingId_ = reply.value();
                }
                replacingInFlight_ = false;
                if (!waitingReplacements_.empty()) {
                    const DesktopNotification next = waitingReplacements_.front();
                    waitingReplacements_.pop_front();
                    post(next);
                }
            });
}

}  // namespace quillmar
