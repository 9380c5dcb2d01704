// The polkit user-presence check against a stand-in authority on a private bus (the suite runs
// under dbus-run-session). The real authority lives on the system bus; the check is pointed at the
// private session bus through its connection parameter.

#include "platform/user_presence.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QFile>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <unistd.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace quillmar {

// The fake claims these names on the session bus, so a checker given that connection reaches it
// just as it would reach the real authority.
const QString kAuthorityService = QStringLiteral("org.freedesktop.PolicyKit1");
const QString kAuthorityPath = QStringLiteral("/org/freedesktop/PolicyKit1/Authority");
const QString kAuthorityInterface = QStringLiteral("org.freedesktop.PolicyKit1.Authority");

using PolkitDetails = QMap<QString, QString>;

// One CheckAuthorization call as the authority saw it.
struct ReceivedCheck {
    // Set even when decode gives up, so a test can assert the call's D-Bus signature before
    // relying on the other fields.
    QString signature;
    QString subjectKind;
    QVariantMap subject;
    QString actionId;
    PolkitDetails details;
    uint flags = 0;
    QString cancellationId;
};

// Answers CheckAuthorization as `respond` says; no answer (nullopt) keeps the call waiting in
// `held`, as a real authority does while its dialog is up.
class FakeAuthority : public QDBusVirtualObject {
    Q_OBJECT
  public:
    // handleMessage calls this for every CheckAuthorization, so each test sets it before asking;
    // returning nullopt holds the call instead of answering it.
    std::function<std::optional<QDBusMessage>(const QDBusMessage&)> respond;
    std::vector<ReceivedCheck> received;
    // Calls left unanswered, in arrival order; a test can later answer one itself through the
    // server connection.
    std::vector<QDBusMessage> held;

    QString introspect(const QString& /*path*/) const override { return {}; }

    // Any other interface or member returns false, so the connection treats the message as not
    // handled here; each check is recorded before respond runs, so received grows even for held
    // calls.
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        if (message.interface() != kAuthorityInterface ||
            message.member() != QLatin1String("CheckAuthorization")) {
            return false;
        }
        received.push_back(decode(message));
        std::optional<QDBusMessage> reply = respond(message);
        if (reply) {
            connection.send(*reply);
        } else {
            held.push_back(message);
            // Emitted after the push, so a spy waiting on it finds held already filled.
            emit callHeld();
        }
        return true;
    }

  signals:
    void callHeld();

  private:
    // Arguments are unpacked only when the signature is exactly polkit's (subject struct, action
    // id, details, flags, cancellation id); for any other shape only signature is filled, which
    // keeps at() and the QDBusArgument reads away from arguments that are not there.
    static ReceivedCheck decode(const QDBusMessage& message) {
        ReceivedCheck check;
        check.signature = message.signature();
        if (check.signature != QLatin1String("(sa{sv})sa{ss}us")) {
            return check;
        }
        const QList<QVariant> arguments = message.arguments();
        // The subject is a D-Bus struct of a kind string and a string-to-variant map, so it is
        // read back through QDBusArgument between beginStructure and endStructure.
        const auto subject = arguments.at(0).value<QDBusArgument>();
        subject.beginStructure();
        subject >> check.subjectKind >> check.subject;
        subject.endStructure();
        check.actionId = arguments.at(1).toString();
        arguments.at(2).value<QDBusArgument>() >> check.details;
        check.flags = arguments.at(3).toUInt();
        check.cancellationId = arguments.at(4).toString();
        return check;
    }
};

// Catches completions as a signal, so that tests wait on it.
class OutcomeCatcher : public QObject {
    Q_OBJECT
  public:
    std::vector<UserPresenceOutcome> outcomes;
    // The returned function captures this, so the catcher must outlive any request it was handed
    // to; each call appends, so a doubled answer shows up as two outcomes.
    UserPresenceCompletion completion() {
        return [this](UserPresenceOutcome outcome) {
            outcomes.push_back(outcome);
            emit arrived();
        };
    }

  signals:
    void arrived();
};

namespace {

// Builds polkit's result struct (authorized, challenge, details) as the reply to call, which ties
// it to that pending call on the client side.
QDBusMessage authorizationResult(const QDBusMessage& call, bool authorized, bool challenge,
                                 const PolkitDetails& details = {}) {
    QDBusArgument result;
    result.beginStructure();
    result << authorized << challenge << details;
    result.endStructure();
    return call.createReply(QVariant::fromValue(result));
}

// Asks once and waits for the answer, which must not come from inside the request.
std::optional<UserPresenceOutcome> askOnce(UserPresenceChecking& presence) {
    OutcomeCatcher catcher;
    // The spy is attached before the request, so an answer arriving before wait() starts is still
    // counted.
    QSignalSpy arrived(&catcher, &OutcomeCatcher::arrived);
    presence.requestPresence(
        QStringLiteral("Afficher le mot de passe de l'identifiant sélectionné"),
        catcher.completion());
    // Checked before waiting: the completion must be deferred to the event loop, not run
    // synchronously inside requestPresence.
    EXPECT_TRUE(catcher.outcomes.empty()) << "answered from inside the request";
    // Waits at most 10 s; the size check also fails when more than one answer has arrived by then.
    if (!arrived.wait(10000) || catcher.outcomes.size() != 1) {
        ADD_FAILURE() << "expected exactly one answer";
        return std::nullopt;
    }
    return catcher.outcomes.front();
}

// The start time the kernel reports for this process, read independently of the code under test.
quint64 ownStartTime() {
    // Returns 0 when /proc cannot be read, which the test's comparison against a nonzero start
    // time then reports as a mismatch.
    QFile stat(QStringLiteral("/proc/self/stat"));
    if (!stat.open(QIODevice::ReadOnly)) {
        return 0;
    }
    const QString line = QString::fromLatin1(stat.readAll());
    // The command name in parentheses may contain spaces or ')', so splitting starts two
    // characters after the last ')'; for "1234 (my app) S 1 …" index 0 is "S", field 3, so index
    // 19 is field 22, the start time.
    const QStringList afterCommand =
        line.mid(line.lastIndexOf(QLatin1Char(')')) + 2).split(QLatin1Char(' '));
    return afterCommand.value(19).toULongLong();  // field 22; field 3 is index 0
}

class PolkitUserPresenceTest : public ::testing::Test {
  protected:
    // The fake is served from a second, named connection to the same session bus, so it and the
    // checker talk over the bus as separate peers; the object path is registered before the name
    // is claimed, so the path is in place once the name becomes visible.
    void SetUp() override {
        ASSERT_TRUE(QDBusConnection::sessionBus().isConnected())
            << "run this suite under dbus-run-session";
        server_ = QDBusConnection::connectToBus(QDBusConnection::SessionBus, kServerName);
        ASSERT_TRUE(server_.registerVirtualObject(kAuthorityPath, &authority_));
        ASSERT_TRUE(server_.registerService(kAuthorityService));
    }
    // Disconnecting by name drops the named connection, so the next test's connectToBus with the
    // same name gets a new one instead of reusing this.
    void TearDown() override {
        server_.unregisterService(kAuthorityService);
        server_.unregisterObject(kAuthorityPath);
        QDBusConnection::disconnectFromBus(kServerName);
    }

    const QString kServerName = QStringLiteral("fake-polkit-authority");
    FakeAuthority authority_;
    // Starts unconnected and is replaced in SetUp.
    QDBusConnection server_{QString()};
    PolkitUserPresence presence_{QDBusConnection::sessionBus()};
};

// Checks the call the checker sends, not only the outcome it reports.
TEST_F(PolkitUserPresenceTest, AsksForThisProcessAndOurActionWithInteractionAllowed) {
    authority_.respond = [](const QDBusMessage& call) {
        return authorizationResult(call, true, false);
    };
    EXPECT_EQ(askOnce(presence_), UserPresenceOutcome::confirmed);

    ASSERT_EQ(authority_.received.size(), 1u);
    const ReceivedCheck& check = authority_.received.front();
    ASSERT_EQ(check.signature, QStringLiteral("(sa{sv})sa{ss}us"));
    EXPECT_EQ(check.actionId, QString::fromLatin1(kUserPresenceActionId));
    EXPECT_EQ(check.subjectKind, QStringLiteral("unix-process"));
    // polkit refuses a subject whose values have other D-Bus types than u, t and i.
    const QVariant pid = check.subject.value(QStringLiteral("pid"));
    const QVariant startTime = check.subject.value(QStringLiteral("start-time"));
    const QVariant uid = check.subject.value(QStringLiteral("uid"));
    // The D-Bus types u, t and i arrive as uint, qulonglong and int, so the meta types show which
    // wire types the checker used.
    EXPECT_EQ(pid.metaType(), QMetaType::fromType<uint>());
    EXPECT_EQ(startTime.metaType(), QMetaType::fromType<qulonglong>());
    EXPECT_EQ(uid.metaType(), QMetaType::fromType<int>());
    EXPECT_EQ(pid.toUInt(), static_cast<uint>(::getpid()));
    EXPECT_EQ(uid.toInt(), static_cast<int>(::getuid()));
    EXPECT_NE(startTime.toULongLong(), 0u);
    EXPECT_EQ(startTime.toULongLong(), ownStartTime());
    // Exactly pid, start-time and uid, with no other keys.
    EXPECT_EQ(check.subject.size(), 3);
    EXPECT_TRUE(check.details.isEmpty());  // an unprivileged caller with details is refused
    EXPECT_EQ(check.flags, 1u);            // AllowUserInteraction
    EXPECT_TRUE(check.cancellationId.isEmpty());
}

TEST_F(PolkitUserPresenceTest, AnswersOfTheAuthority) {
    const QString unregistered = QStringLiteral("Action %1 is not registered")
                                     .arg(QString::fromLatin1(kUserPresenceActionId));
    struct Case {
        const char* name;
        std::function<QDBusMessage(const QDBusMessage&)> reply;
        UserPresenceOutcome expected;
    };
    // Only three rows expect notAvailable: a challenge with polkit.result auth_self, and the "not
    // registered" message as an error or in polkit.error; the same error name with other text
    // expects failedOrCancelled, so the outcome rests on the message, not only the error name.
    const std::vector<Case> cases = {
        {"authorized", [](auto& call) { return authorizationResult(call, true, false); },
         UserPresenceOutcome::confirmed},
        {"wrong password", [](auto& call) { return authorizationResult(call, false, false); },
         UserPresenceOutcome::failedOrCancelled},
        {"dialog dismissed",
         [](auto& call) {
             return authorizationResult(
                 call, false, false,
                 {{QStringLiteral("polkit.dismissed"), QStringLiteral("true")}});
         },
         UserPresenceOutcome::failedOrCancelled},
        {"no authentication agent in the session",
         [](auto& call) {
             return authorizationResult(
                 call, false, true,
                 {{QStringLiteral("polkit.result"), QStringLiteral("auth_self")}});
         },
         UserPresenceOutcome::notAvailable},
        {"action not installed, as an error",
         [&](auto& call) {
             return call.createErrorReply(QStringLiteral("org.freedesktop.PolicyKit1.Error.Failed"),
                                          unregistered);
         },
         UserPresenceOutcome::notAvailable},
        {"action not installed, in the details",
         [&](auto& call) {
             return authorizationResult(call, false, false,
                                        {{QStringLiteral("polkit.error"), unregistered}});
         },
         UserPresenceOutcome::notAvailable},
        {"another failure of the authority",
         [](auto& call) {
             return call.createErrorReply(QStringLiteral("org.freedesktop.PolicyKit1.Error.Failed"),
                                          QStringLiteral("stat() failed for /proc/1234"));
         },
         UserPresenceOutcome::failedOrCancelled},
        {"refused caller",
         [](auto& call) {
             return call.createErrorReply(
                 QStringLiteral("org.freedesktop.PolicyKit1.Error.NotAuthorized"),
                 QStringLiteral("Only trusted callers (e.g. uid 0 or an action owner) can use "
                                "CheckAuthorization() and pass details"));
         },
         UserPresenceOutcome::failedOrCancelled},
        {"reply of another shape", [](auto& call) { return call.createReply(QVariant(true)); },
         UserPresenceOutcome::failedOrCancelled},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Captures the loop's c by reference; it is used only while askOnce for this case runs.
        authority_.respond = [&](const QDBusMessage& call) {
            return std::optional<QDBusMessage>(c.reply(call));
        };
        EXPECT_EQ(askOnce(presence_), c.expected);
    }
}

TEST_F(PolkitUserPresenceTest, ACheckerDestroyedWhileTheDialogIsUpNeverAnswers) {
    // Every call is held, as while a dialog is up.
    authority_.respond = [](const QDBusMessage&) { return std::optional<QDBusMessage>(); };
    QSignalSpy held(&authority_, &FakeAuthority::callHeld);
    OutcomeCatcher early;
    auto doomed = std::make_unique<PolkitUserPresence>(QDBusConnection::sessionBus());
    doomed->requestPresence(QStringLiteral("x"), early.completion());
    // Ensures the fake actually holds the call before the checker is destroyed.
    ASSERT_TRUE(held.wait(10000));
    doomed.reset();
    // Answers the held call after its checker is gone, through the fake's own connection.
    server_.send(authorizationResult(authority_.held.front(), true, false));

    // Replies reach the client in the order they were sent: once a later request is answered,
    // the held reply has been delivered too.
    authority_.respond = [](const QDBusMessage& call) {
        return std::optional<QDBusMessage>(authorizationResult(call, true, false));
    };
    EXPECT_EQ(askOnce(presence_), UserPresenceOutcome::confirmed);
    // The first request's completion must never run once its checker was destroyed.
    EXPECT_TRUE(early.outcomes.empty());
}

TEST(PolkitUserPresenceWithoutAuthority, NotAvailable) {
    ASSERT_TRUE(QDBusConnection::sessionBus().isConnected())
        << "run this suite under dbus-run-session";
    {
        SCOPED_TRACE("no authority on the bus");
        // No fake is registered in this test, so nothing owns the authority name on the session
        // bus.
        PolkitUserPresence presence(QDBusConnection::sessionBus());
        EXPECT_EQ(askOnce(presence), UserPresenceOutcome::notAvailable);
    }
    {
        SCOPED_TRACE("no bus");
        // A socket path that does not exist yields a connection that is not connected; removing it
        // by name afterwards keeps the name free.
        const QDBusConnection nowhere = QDBusConnection::connectToBus(
            QStringLiteral("unix:path=/nonexistent/quillmar-test-bus"), QStringLiteral("nowhere"));
        ASSERT_FALSE(nowhere.isConnected());
        PolkitUserPresence presence(nowhere);
        EXPECT_EQ(askOnce(presence), UserPresenceOutcome::notAvailable);
        QDBusConnection::disconnectFromBus(QStringLiteral("nowhere"));
    }
}

}  // namespace
}  // namespace quillmar

#include "user_presence_test.moc"
