#include "platform/desktop_notifier.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QPointer>
#include <QVariantMap>

namespace quillmar {

DesktopNotifier::DesktopNotifier(QObject* parent) : QObject(parent) {}

void DesktopNotifier::post(const DesktopNotification& notification) {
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
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.Notifications"),
        QStringLiteral("/org/freedesktop/Notifications"),
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
    QVariantMap hints;
    hints.insert(QStringLiteral("urgency"),
                 QVariant::fromValue(static_cast<unsigned char>(notification.urgency)));
    if (notification.playSound) {
        // The freedesktop sound theme's name for an incoming message: the desktop's default.
        hints.insert(QStringLiteral("sound-name"), QStringLiteral("message-new-instant"));
    }
    const unsigned int replacesId = notification.replacesPrevious ? lastReplacingId_ : 0u;
    call << QStringLiteral("Quillmar Browser") << replacesId << QString() << notification.summary
         << notification.body << QStringList() << hints << -1;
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
