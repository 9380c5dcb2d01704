#include "platform/user_presence.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QMap>
#include <QObject>
#include <QVariantMap>

#include <unistd.h>

#include <charconv>
#include <cstdint>
#include <fstream>
#include <limits>
#include <string>
#include <utility>

namespace quillmar {

namespace {

const QString kService = QStringLiteral("org.freedesktop.PolicyKit1");
const QString kPath = QStringLiteral("/org/freedesktop/PolicyKit1/Authority");
const QString kInterface = QStringLiteral("org.freedesktop.PolicyKit1.Authority");
constexpr quint32 kAllowUserInteraction = 1;
// The user may leave the authentication dialog up as long as they like; a D-Bus time-out would
// report a failure while the dialog still waits for them. This value is libdbus's "no time-out".
constexpr int kNoTimeout = std::numeric_limits<int>::max();

// The kernel's start time of this process (field 22 of /proc/self/stat, clock ticks since boot).
// With the pid it names this process and not a later one that reuses the pid. The command name
// (field 2) sits in parentheses and may itself hold spaces and parentheses, so fields are counted
// from the last ')'. 0 when unreadable: the authority then looks the start time up itself.
quint64 processStartTime() {
    std::ifstream stat("/proc/self/stat");
    std::string line;
    if (!std::getline(stat, line)) {
        return 0;
    }
    const std::size_t commandEnd = line.rfind(')');
    if (commandEnd == std::string::npos) {
        return 0;
    }
    std::size_t position = commandEnd + 1;
    for (int field = 3; position < line.size(); ++field) {
        while (position < line.size() && line[position] == ' ') {
            ++position;
        }
        std::size_t end = line.find(' ', position);
        if (end == std::string::npos) {
            end = line.size();
        }
        if (field == 22) {
            std::uint64_t value = 0;
            const auto [stop, error] =
                std::from_chars(line.data() + position, line.data() + end, value);
            return error == std::errc() && stop == line.data() + end ? value : 0;
        }
        position = end;
    }
    return 0;
}

QDBusMessage checkAuthorizationCall() {
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface,
                                                       QStringLiteral("CheckAuthorization"));
    // polkit reads these keys with exactly these D-Bus types (u, t, i) and refuses others.
    const QVariantMap process{
        {QStringLiteral("pid"), QVariant::fromValue(static_cast<quint32>(::getpid()))},
        {QStringLiteral("start-time"), QVariant::fromValue(processStartTime())},
        {QStringLiteral("uid"), QVariant::fromValue(static_cast<qint32>(::getuid()))},
    };
    QDBusArgument subject;
    subject.beginStructure();
    subject << QStringLiteral("unix-process") << process;
    subject.endStructure();
    // Details must stay empty: an unprivileged caller that passes any is refused.
    QDBusArgument details;
    details << QMap<QString, QString>();
    call << QVariant::fromValue(subject) << QString::fromLatin1(kUserPresenceActionId)
         << QVariant::fromValue(details) << kAllowUserInteraction << QString();
    return call;
}

bool namesUnregisteredAction(const QString& text) {
    return text.contains(QLatin1String("not registered"), Qt::CaseInsensitive);
}

UserPresenceOutcome outcomeOfError(const QDBusMessage& reply) {
    const QString name = reply.errorName();
    // The bus could not reach an authority at all: none runs, none can be started, or the bus
    // itself went away.
    if (name == QLatin1String("org.freedesktop.DBus.Error.ServiceUnknown") ||
        name == QLatin1String("org.freedesktop.DBus.Error.NameHasNoOwner") ||
        name == QLatin1String("org.freedesktop.DBus.Error.Disconnected") ||
        name == QLatin1String("org.freedesktop.DBus.Error.NoServer") ||
        name.startsWith(QLatin1String("org.freedesktop.DBus.Error.Spawn."))) {
        return UserPresenceOutcome::notAvailable;
    }
    // Our policy file is not installed: "Action … is not registered".
    if (name.startsWith(QLatin1String("org.freedesktop.PolicyKit1.Error.")) &&
        namesUnregisteredAction(reply.errorMessage())) {
        return UserPresenceOutcome::notAvailable;
    }
    return UserPresenceOutcome::failedOrCancelled;
}

UserPresenceOutcome outcomeOf(const QDBusMessage& reply) {
    if (reply.type() == QDBusMessage::ErrorMessage) {
        return outcomeOfError(reply);
    }
    if (reply.type() != QDBusMessage::ReplyMessage ||
        reply.signature() != QLatin1String("(bba{ss})")) {
        return UserPresenceOutcome::failedOrCancelled;
    }
    bool authorized = false;
    bool challenge = false;
    QMap<QString, QString> details;
    const auto result = reply.arguments().constFirst().value<QDBusArgument>();
    result.beginStructure();
    result >> authorized >> challenge >> details;
    result.endStructure();
    if (authorized) {
        return UserPresenceOutcome::confirmed;
    }
    // We allow interaction, so the authority answers "a challenge is needed" only when it had no
    // authentication agent to put the question to: nobody on this desktop can be asked.
    if (challenge) {
        return UserPresenceOutcome::notAvailable;
    }
    for (const QString& value : std::as_const(details)) {
        if (namesUnregisteredAction(value)) {
            return UserPresenceOutcome::notAvailable;
        }
    }
    return UserPresenceOutcome::failedOrCancelled;
}

}  // namespace

PolkitUserPresence::PolkitUserPresence() : PolkitUserPresence(QDBusConnection::systemBus()) {}

PolkitUserPresence::PolkitUserPresence(const QDBusConnection& bus)
    : bus_(std::make_unique<QDBusConnection>(bus)), pending_(std::make_unique<QObject>()) {}

PolkitUserPresence::~PolkitUserPresence() = default;

void PolkitUserPresence::requestPresence(const QString& /*reasonText*/,
                                         UserPresenceCompletion completion) {
    if (!bus_->isConnected()) {
        QMetaObject::invokeMethod(
            pending_.get(),
            [completion = std::move(completion)] { completion(UserPresenceOutcome::notAvailable); },
            Qt::QueuedConnection);
        return;
    }
    auto* watcher = new QDBusPendingCallWatcher(
        bus_->asyncCall(checkAuthorizationCall(), kNoTimeout), pending_.get());
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, pending_.get(),
                     [completion = std::move(completion)](QDBusPendingCallWatcher* finished) {
                         finished->deleteLater();
                         completion(outcomeOf(finished->reply()));
                     });
}

namespace {

class UnavailableUserPresence final : public UserPresenceChecking {
  public:
    void requestPresence(const QString&, UserPresenceCompletion completion) override {
        QMetaObject::invokeMethod(
            &context_,
            [completion = std::move(completion)] { completion(UserPresenceOutcome::notAvailable); },
            Qt::QueuedConnection);
    }

  private:
    QObject context_;
};

}  // namespace

UserPresenceChecking& unavailableUserPresence() {
    static UnavailableUserPresence instance;
    return instance;
}

}  // namespace quillmar
