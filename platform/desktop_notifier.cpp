#include "platform/desktop_notifier.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusServiceWatcher>
#include <QVariantMap>

#include <algorithm>
#include <limits>

namespace quillmar {

namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");
const QString kBusDaemon = QStringLiteral("org.freedesktop.DBus");

// A stalled server answers late, not never: its reply still tells us the id of what it showed,
// which we may have to withdraw. The bus itself answers for a server that leaves without replying.
constexpr int kNoTimeout = std::numeric_limits<int>::max();
// Notifications wait for this answer, so a server that does not give it is not waited for long.
constexpr int kCapabilitiesTimeoutMs = 5000;

QDBusMessage serverCall(const QString& method) {
    return QDBusMessage::createMethodCall(kService, kPath, kInterface, method);
}

bool announcesMarkup(const QDBusMessage& reply) {
    return !reply.arguments().isEmpty() &&
           reply.arguments().constFirst().toStringList().contains(QStringLiteral("body-markup"));
}

}  // namespace

// Servers that announce "body-markup" read the body as markup, so literal text is escaped for
// them. While we do not know, the characters that markup would take are written as their
// full-width forms, which read alike either way.
QString DesktopNotifier::bodyFor(const QString& text, BodyFormat format) {
    switch (format) {
        case BodyFormat::markup:
            return text.toHtmlEscaped();
        case BodyFormat::plain:
            return text;
        case BodyFormat::unknown:
            break;
    }
    QString neutral = text;
    neutral.replace(QLatin1Char('&'), QChar(0xFF06));
    neutral.replace(QLatin1Char('<'), QChar(0xFF1C));
    neutral.replace(QLatin1Char('>'), QChar(0xFF1E));
    return neutral;
}

QDBusMessage DesktopNotifier::notifyCall(const DesktopNotification& notification,
                                         unsigned int replacesId, BodyFormat format) {
    QDBusMessage call = serverCall(QStringLiteral("Notify"));
    QVariantMap hints;
    hints.insert(QStringLiteral("urgency"),
                 QVariant::fromValue(static_cast<unsigned char>(notification.urgency)));
    if (notification.playSound) {
        // The freedesktop sound theme's name for an incoming message: the desktop's default.
        hints.insert(QStringLiteral("sound-name"), QStringLiteral("message-new-instant"));
    }
    if (notification.suppressSound) {
        hints.insert(QStringLiteral("suppress-sound"), true);
    }
    call << QStringLiteral("Quillmar Browser") << replacesId << QString() << notification.summary
         << bodyFor(notification.body, format) << QStringList() << hints << -1;
    return call;
}

DesktopNotifier::DesktopNotifier(QObject* parent) : QObject(parent) {}

DesktopNotifier::~DesktopNotifier() = default;

void DesktopNotifier::postAndWait(const DesktopNotification& notification, int timeoutMs) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        return;
    }
    const QDBusMessage capabilities =
        bus.call(serverCall(QStringLiteral("GetCapabilities")), QDBus::Block, timeoutMs);
    const BodyFormat format = capabilities.type() != QDBusMessage::ReplyMessage
                                  ? BodyFormat::unknown
                              : announcesMarkup(capabilities) ? BodyFormat::markup
                                                              : BodyFormat::plain;
    bus.call(notifyCall(notification, 0, format), QDBus::Block, timeoutMs);
}

unsigned int DesktopNotifier::lastReplacingId() const {
    return lastReplacingId_;
}

void DesktopNotifier::startWatching() {
    if (watching_) {
        return;
    }
    watching_ = true;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        return;
    }
    auto* watcher =
        new QDBusServiceWatcher(kService, bus, QDBusServiceWatcher::WatchForOwnerChange, this);
    connect(watcher, &QDBusServiceWatcher::serviceOwnerChanged, this,
            [this](const QString&, const QString&, const QString& newOwner) {
                ownerChanged(newOwner);
            });
}

void DesktopNotifier::ownerChanged(const QString& owner) {
    if (ownerKnown_ && owner == owner_) {
        return;
    }
    ownerKnown_ = true;
    owner_ = owner;
    ++ownerChanges_;
    // Nothing we learnt from the previous server holds for this one: its ids may already belong
    // to another application's notifications there.
    format_ = BodyFormat::unknown;
    lastReplacingId_ = 0;
    // A reply the previous owner still owes means nothing to this one; the next replacing
    // notification does not wait for it.
    chainSerial_ = 0;
    if (!owner_.isEmpty()) {
        askCapabilities();
    }
    sendWaiting();
}

void DesktopNotifier::learnOwnerFrom(const QDBusMessage& reply) {
    if (ownerKnown_) {
        return;  // changes of owner have been reported since
    }
    const QString sender = reply.service();
    if (reply.type() == QDBusMessage::ErrorMessage && sender == kBusDaemon &&
        reply.errorName() == QStringLiteral("org.freedesktop.DBus.Error.ServiceUnknown")) {
        ownerKnown_ = true;  // nobody owns the name; a server that takes it will be reported
        owner_.clear();
    } else if (!sender.isEmpty() && sender != kBusDaemon) {
        ownerKnown_ = true;
        owner_ = sender;
    }
}

bool DesktopNotifier::isFromOwner(const QDBusMessage& reply) const {
    return ownerKnown_ && !owner_.isEmpty() && reply.service() == owner_;
}

void DesktopNotifier::askCapabilities() {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        return;
    }
    ++capabilityQuestions_;
    auto* watcher = new QDBusPendingCallWatcher(
        bus.asyncCall(serverCall(QStringLiteral("GetCapabilities")), kCapabilitiesTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this](QDBusPendingCallWatcher* finished) {
                finished->deleteLater();
                --capabilityQuestions_;
                capabilitiesAnswered(finished->reply());
            });
}

void DesktopNotifier::capabilitiesAnswered(const QDBusMessage& reply) {
    learnOwnerFrom(reply);
    if (reply.type() == QDBusMessage::ReplyMessage && isFromOwner(reply)) {
        format_ = announcesMarkup(reply) ? BodyFormat::markup : BodyFormat::plain;
    }
    sendWaiting();
}

void DesktopNotifier::post(const DesktopNotification& notification) {
    startWatching();
    const bool nobodyToAsk = ownerKnown_ && owner_.isEmpty();
    if (format_ == BodyFormat::unknown && capabilityQuestions_ == 0 && !nobodyToAsk) {
        askCapabilities();
    }
    waiting_.push_back(notification);
    sendWaiting();
}

void DesktopNotifier::sendWaiting() {
    while (!waiting_.empty()) {
        if (format_ == BodyFormat::unknown && capabilityQuestions_ > 0) {
            return;  // the answer is on its way
        }
        if (waiting_.front().replacesPrevious && chainSerial_ != 0) {
            return;  // it needs the id of the one before
        }
        const DesktopNotification next = waiting_.front();
        waiting_.pop_front();
        send(next);
    }
}

void DesktopNotifier::send(const DesktopNotification& notification) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        return;
    }
    std::uint64_t serial = 0;
    unsigned int replacesId = 0;
    if (notification.replacesPrevious) {
        serial = ++lastReplacingSerial_;
        chainSerial_ = serial;
        replacesId = lastReplacingId_;
    }
    auto* watcher = new QDBusPendingCallWatcher(
        bus.asyncCall(notifyCall(notification, replacesId, format_), kNoTimeout), this);
    ++awaitingReplies_;
    const std::uint64_t ownerChangesAtSend = ownerChanges_;
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, serial, replacesId, ownerChangesAtSend](QDBusPendingCallWatcher* finished) {
                finished->deleteLater();
                --awaitingReplies_;
                const QDBusMessage reply = finished->reply();
                learnOwnerFrom(reply);
                if (serial != 0) {
                    replacingAnswered(serial, replacesId, ownerChangesAtSend, reply);
                }
                sendWaiting();
            });
}

void DesktopNotifier::replacingAnswered(std::uint64_t serial, unsigned int replacedId,
                                        std::uint64_t ownerChangesAtSend,
                                        const QDBusMessage& reply) {
    if (chainSerial_ == serial) {
        chainSerial_ = 0;
    }
    if (!isFromOwner(reply)) {
        return;  // the server has gone or been replaced: whatever it showed went with it
    }
    const bool answered =
        reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty();
    if (serial == lastReplacingSerial_ && serial > withdrawnThrough_) {
        if (answered) {
            lastReplacingId_ = reply.arguments().constFirst().toUInt();
        }
        return;
    }
    // Withdrawn, or overtaken by a newer one, while the server was busy: take back what it shows
    // for it (what it created, or what it failed to replace).
    const unsigned int shown = answered ? reply.arguments().constFirst().toUInt()
                               : ownerChangesAtSend == ownerChanges_ ? replacedId
                                                                     : 0u;
    if (shown != 0) {
        sendClose(shown);
    }
}

void DesktopNotifier::closeLastReplacing() {
    // Replacing notifications not sent yet are older than this withdrawal.
    waiting_.erase(
        std::remove_if(waiting_.begin(), waiting_.end(),
                       [](const DesktopNotification& waiting) { return waiting.replacesPrevious; }),
        waiting_.end());
    withdrawnThrough_ = lastReplacingSerial_;
    // With a replacing notification still unanswered, its reply names what to withdraw: closing
    // the id it replaces now would leave a server that gives a new id showing the new one.
    if (chainSerial_ == 0 && lastReplacingId_ != 0) {
        sendClose(lastReplacingId_);
    }
    lastReplacingId_ = 0;
}

void DesktopNotifier::sendClose(unsigned int id) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        return;
    }
    QDBusMessage call = serverCall(QStringLiteral("CloseNotification"));
    call << id;
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, kNoTimeout), this);
    ++awaitingReplies_;
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this](QDBusPendingCallWatcher* finished) {
                finished->deleteLater();
                --awaitingReplies_;
            });
}

}  // namespace quillmar
