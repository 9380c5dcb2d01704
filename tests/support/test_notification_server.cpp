/*
 * Implements a D-Bus notification server used by tests. Each exported slot passes receive a log
 * line and a closure that builds its reply from the captured message. receive turns on delayed
 * replies, logs the call, then either sends the reply at once or holds it while paused, and resume
 * later sends the held replies in arrival order. Replies to Notify and CloseNotification update
 * shown_ when they are sent, and nextId_ is shared with showForeign so ids never collide.
 */
#include "tests/support/test_notification_server.h"

#include <QDBusConnectionInterface>
#include <QDBusReply>
#include <QSignalSpy>

#include <atomic>

namespace quillmar::testing {
namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");

// The urgency defaults to 0 when absent. For example, urgency 2 with suppress-sound set gives
// "urgency=2 suppress-sound".
QString describeHints(const QVariantMap& hints) {
    QString text = QStringLiteral("urgency=%1").arg(hints.value(QStringLiteral("urgency")).toInt());
    if (hints.contains(QStringLiteral("sound-name"))) {
        text += QStringLiteral(" sound=") + hints.value(QStringLiteral("sound-name")).toString();
    }
    if (hints.value(QStringLiteral("suppress-sound")).toBool()) {
        text += QStringLiteral(" suppress-sound");
    }
    return text;
}

}  // namespace

TestNotificationServer::TestNotificationServer(Capabilities capabilities)
    : capabilities_(capabilities) {
    // Each server gets its own connection name, because connectToBus with a name already in use
    // returns that existing connection. With distinct names several servers can coexist, and each
    // one's stop closes only its own connection.
    static std::atomic<int> servers{0};
    connectionName_ = QStringLiteral("test-notification-server-%1").arg(++servers);
}

TestNotificationServer::~TestNotificationServer() {
    stop();
}

bool TestNotificationServer::start(bool replaceable, bool takeOver) {
    bus_ = QDBusConnection::connectToBus(QDBusConnection::SessionBus, connectionName_);
    if (!bus_.isConnected() || !bus_.registerObject(kPath, this, QDBusConnection::ExportAllSlots)) {
        return false;
    }
    // DontQueueService makes registration fail at once when the name is already taken, instead of
    // waiting in line for it.
    const QDBusReply<QDBusConnectionInterface::RegisterServiceReply> reply =
        bus_.interface()->registerService(
            kService,
            takeOver ? QDBusConnectionInterface::ReplaceExistingService
                     : QDBusConnectionInterface::DontQueueService,
            replaceable ? QDBusConnectionInterface::AllowReplacement
                        : QDBusConnectionInterface::DontAllowReplacement);
    return reply.isValid() && reply.value() == QDBusConnectionInterface::ServiceRegistered;
}

void TestNotificationServer::stop() {
    if (!bus_.isConnected()) {
        return;
    }
    bus_.unregisterObject(kPath);
    // Resetting bus_ makes isConnected() false, so replies released by a later resume are dropped
    // instead of being sent.
    bus_ = QDBusConnection(QString());
    QDBusConnection::disconnectFromBus(connectionName_);
}

void TestNotificationServer::pause() {
    paused_ = true;
}

void TestNotificationServer::resume() {
    paused_ = false;
    // held_ is emptied before any held reply runs, and the replies then run in the order the calls
    // arrived.
    std::vector<std::function<void()>> held;
    held.swap(held_);
    for (const auto& answer : held) {
        answer();
    }
}

unsigned int TestNotificationServer::showForeign(const QString& body) {
    const unsigned int id = nextId_++;
    shown_[id] = {QStringLiteral("Autre application"), QStringLiteral("Message"), body};
    return id;
}

QStringList TestNotificationServer::log(const QString& summary) const {
    QStringList out;
    for (const Call& call : calls_) {
        // Calls other than Notify are logged with a null summary, so they stay in the result under
        // any filter.
        if (summary.isEmpty() || call.summary.isNull() || call.summary == summary) {
            out << call.text;
        }
    }
    return out;
}

QString TestNotificationServer::uniqueName() const {
    return bus_.baseService();
}

bool TestNotificationServer::waitForCalls(int count, int timeoutMs) {
    // The spy is created before the first check, so a call that arrives in between is not missed.
    // Each wait may take up to timeoutMs, so the total wait can be longer than that.
    QSignalSpy spy(this, &TestNotificationServer::called);
    while (calls_.size() < static_cast<std::size_t>(count)) {
        if (!spy.wait(timeoutMs)) {
            break;
        }
    }
    return calls_.size() >= static_cast<std::size_t>(count);
}

void TestNotificationServer::receive(const QString& summary, const QString& text,
                                     std::function<QDBusMessage(const QDBusMessage&)> answer) {
    calls_.push_back({summary, text});
    // With a delayed reply, Qt does not send the slot's return value. The `message()` is captured
    // because it is only valid during the call, and it is used to build the real reply later.
    setDelayedReply(true);
    auto reply = [this, call = message(), answer = std::move(answer)] {
        if (bus_.isConnected()) {
            bus_.send(answer(call));
        }
    };
    if (paused_) {
        held_.push_back(std::move(reply));
    } else {
        reply();
    }
    emit called();
}

QStringList TestNotificationServer::GetCapabilities() {
    receive({}, QStringLiteral("GetCapabilities"), [this](const QDBusMessage& call) {
        switch (capabilities_) {
            case Capabilities::plainBody:
                return call.createReply(QStringList{QStringLiteral("body")});
            case Capabilities::markupBody:
                return call.createReply(
                    QStringList{QStringLiteral("body"), QStringLiteral("body-markup")});
            case Capabilities::unanswered:
                break;
        }
        // The unanswered setting falls through to here, so GetCapabilities gets a NotSupported
        // error reply rather than a list.
        return call.createErrorReply(QDBusError::NotSupported, QStringLiteral("no capabilities"));
    });
    return {};
}

unsigned int TestNotificationServer::Notify(const QString& appName, unsigned int replacesId,
                                            const QString& /*icon*/, const QString& summary,
                                            const QString& body, const QStringList& /*actions*/,
                                            const QVariantMap& hints, int /*timeout*/) {
    receive(summary,
            QStringLiteral("Notify replaces=%1 %2 \"%3\"")
                .arg(replacesId)
                .arg(describeHints(hints), body),
            [this, appName, replacesId, summary, body](const QDBusMessage& call) {
                // An id we do not show (any more) is not replaced: a new notification is made.
                const unsigned int id = shown_.count(replacesId) != 0 ? replacesId : nextId_++;
                shown_[id] = {appName, summary, body};
                return call.createReply(QVariant::fromValue(id));
            });
    return 0;
}

void TestNotificationServer::CloseNotification(unsigned int id) {
    receive({}, QStringLiteral("CloseNotification %1").arg(id),
            [this, id](const QDBusMessage& call) {
                // Erasing an id that is not shown does nothing, and the call still gets an empty
                // reply.
                shown_.erase(id);
                return call.createReply();
            });
}

}  // namespace quillmar::testing
