// Desktop notifications against notification servers of the test's own on a private session bus
// (the suite runs under dbus-run-session): servers that appear late, restart, are replaced by one
// that reads bodies otherwise, or stall.

#include "platform/desktop_notifier.h"
#include "tests/support/qt_wait.h"
#include "tests/support/test_notification_server.h"

#include <QDBusConnection>

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

namespace quillmar {
namespace {

using testing::TestNotificationServer;
using Capabilities = TestNotificationServer::Capabilities;

const QString kText = QStringLiteral("Tom & Jerry <b>x</b>");
const QString kEscaped = QStringLiteral("Tom &amp; Jerry &lt;b&gt;x&lt;/b&gt;");
// Reads the same whether or not the server takes the body for markup.
const QString kNeutral = QString::fromUtf8("Tom ＆ Jerry ＜b＞x＜/b＞");

QString notifyLine(unsigned int replaces, const QString& body) {
    return QStringLiteral("Notify replaces=%1 urgency=1 \"%2\"").arg(replaces).arg(body);
}
QString closeLine(unsigned int id) {
    return QStringLiteral("CloseNotification %1").arg(id);
}
const QString kAsked = QStringLiteral("GetCapabilities");

class DesktopNotifierServers : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(QDBusConnection::sessionBus().isConnected())
            << "run this suite under dbus-run-session";
    }
};

// The launcher's side: replacing notifications, withdrawn in turn.
struct Client {
    DesktopNotifier notifier;

    void post(const QString& body) {
        notifier.post({QStringLiteral("Titre"), body, NotificationUrgency::normal, true});
    }
    void withdraw() { notifier.closeLastReplacing(); }
    // Every call has its answer: whatever was sent has reached a server, or no server exists.
    bool settle() {
        return testing::processEventsUntil([&] { return notifier.isIdle(); });
    }
};

// The body follows what the server that owns the name says it reads, asked again of each new
// owner; while nobody has said, it is written to read alike either way.
TEST_F(DesktopNotifierServers, BodyFollowsTheCapabilitiesOfWhicheverServerOwnsTheName) {
    enum class Change { startsLate, restarts, isReplaced };
    struct Case {
        const char* name;
        std::optional<Capabilities> first;  // absent: no server at first
        Change change;
        Capabilities second;
        QStringList firstLog;
        QStringList secondLog;
    };
    const Case cases[] = {
        {"no server, then one that reads markup",
         std::nullopt,
         Change::startsLate,
         Capabilities::markupBody,
         {},
         {kAsked, notifyLine(0, kEscaped)}},
        {"markup server replaced by a plain one",
         Capabilities::markupBody,
         Change::isReplaced,
         Capabilities::plainBody,
         {kAsked, notifyLine(0, kEscaped)},
         {kAsked, notifyLine(0, kText)}},
        {"plain server replaced by a markup one",
         Capabilities::plainBody,
         Change::isReplaced,
         Capabilities::markupBody,
         {kAsked, notifyLine(0, kText)},
         {kAsked, notifyLine(0, kEscaped)}},
        {"markup server restarted as one that cannot say",
         Capabilities::markupBody,
         Change::restarts,
         Capabilities::unanswered,
         {kAsked, notifyLine(0, kEscaped)},
         // Asked when it takes the name, and again before the next notification.
         {kAsked, kAsked, notifyLine(0, kNeutral)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Client client;
        TestNotificationServer first(c.first.value_or(Capabilities::plainBody));
        TestNotificationServer second(c.second);
        if (c.first) {
            ASSERT_TRUE(first.start(/*replaceable=*/true));
        }
        client.post(kText);
        ASSERT_TRUE(client.settle());
        switch (c.change) {
            case Change::startsLate:
                ASSERT_TRUE(second.start());
                break;
            case Change::restarts:
                first.stop();
                ASSERT_TRUE(second.start());
                break;
            case Change::isReplaced:
                ASSERT_TRUE(second.start(false, /*takeOver=*/true));
                break;
        }
        ASSERT_TRUE(second.waitForCalls(1));  // asked as soon as it owns the name
        ASSERT_TRUE(client.settle());
        client.post(kText);
        ASSERT_TRUE(client.settle());
        EXPECT_EQ(first.log(), c.firstLog);
        EXPECT_EQ(second.log(), c.secondLog);
    }
}

// After a restart or a replacement, the new server counts its ids from the start again and may
// have given ours to another application: we neither replace nor close that one.
TEST_F(DesktopNotifierServers, IdsOfAnEarlierServerAreForgotten) {
    for (const bool takeOver : {false, true}) {
        SCOPED_TRACE(takeOver ? "replaced" : "restarted");
        Client client;
        TestNotificationServer first;
        TestNotificationServer second;
        ASSERT_TRUE(first.start(/*replaceable=*/true));
        client.post(QStringLiteral("Alpha"));
        ASSERT_TRUE(client.settle());
        EXPECT_EQ(client.notifier.lastReplacingId(), 100u);

        if (!takeOver) {
            first.stop();
        }
        ASSERT_TRUE(second.start(false, takeOver));
        const unsigned int foreign = second.showForeign(QStringLiteral("Autre"));
        ASSERT_EQ(foreign, 100u);
        ASSERT_TRUE(second.waitForCalls(1));
        ASSERT_TRUE(client.settle());
        EXPECT_EQ(client.notifier.lastReplacingId(), 0u);

        client.post(QStringLiteral("Beta"));
        ASSERT_TRUE(client.settle());
        client.withdraw();
        ASSERT_TRUE(client.settle());

        EXPECT_EQ(first.log(), (QStringList{kAsked, notifyLine(0, QStringLiteral("Alpha"))}));
        EXPECT_EQ(second.log(),
                  (QStringList{kAsked, notifyLine(0, QStringLiteral("Beta")), closeLine(101)}));
        ASSERT_EQ(second.shown().size(), 1u);
        EXPECT_EQ(second.shown().begin()->first, foreign);
    }
}

// A server that stalls answers in the end, in order. What a reply creates for a notification that
// has been withdrawn or replaced meanwhile is withdrawn then; nothing is closed by guesswork
// before.
TEST_F(DesktopNotifierServers, StalledServerIsLeftShowingOnlyTheNewestRequest) {
    struct Case {
        const char* name;
        std::string steps;  // while stalled: B and G post "Beta" and "Gamma", x withdraws
        QStringList log;    // after the withdrawn "Alpha"
        std::map<unsigned int, QString> shown;
    };
    const Case cases[] = {
        {"a request posted and withdrawn", "Bx", {notifyLine(0, "Beta"), closeLine(101)}, {}},
        {"two posted, then withdrawn", "BGx", {notifyLine(0, "Beta"), closeLine(101)}, {}},
        {"one withdrawn, then another posted",
         "BxG",
         {notifyLine(0, "Beta"), closeLine(101), notifyLine(0, "Gamma")},
         {{102, "Gamma"}}},
        {"one replaced by the next",
         "BG",
         {notifyLine(0, "Beta"), notifyLine(101, "Gamma")},
         {{101, "Gamma"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Client client;
        TestNotificationServer server;
        ASSERT_TRUE(server.start());
        // An earlier request, shown and withdrawn: its id must not be reused by guesswork.
        client.post(QStringLiteral("Alpha"));
        ASSERT_TRUE(client.settle());
        client.withdraw();
        ASSERT_TRUE(client.settle());
        const int before = static_cast<int>(server.log().size());

        server.pause();
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            if (c.steps[i] == 'x') {
                client.withdraw();
            } else {
                client.post(c.steps[i] == 'B' ? QStringLiteral("Beta") : QStringLiteral("Gamma"));
            }
            if (i == 0) {
                ASSERT_TRUE(server.waitForCalls(before + 1));  // held by the stalled server
            }
        }
        server.resume();
        ASSERT_TRUE(client.settle());

        EXPECT_EQ(server.log().mid(before), c.log);
        std::map<unsigned int, QString> shown;
        for (const auto& [id, notification] : server.shown()) {
            shown[id] = notification.body;
        }
        EXPECT_EQ(shown, c.shown);
    }
}

// A stalled server that another one replaces never answers: the next request goes to the new
// server at once instead of waiting for that answer.
TEST_F(DesktopNotifierServers, ReplacingAStalledServerDoesNotHoldBackTheNextRequest) {
    Client client;
    TestNotificationServer stalled;
    TestNotificationServer next;
    ASSERT_TRUE(stalled.start(/*replaceable=*/true));
    client.post(QStringLiteral("Alpha"));
    ASSERT_TRUE(client.settle());
    stalled.pause();
    client.post(QStringLiteral("Beta"));
    ASSERT_TRUE(stalled.waitForCalls(3));

    ASSERT_TRUE(next.start(false, /*takeOver=*/true));
    ASSERT_TRUE(next.waitForCalls(1));
    client.post(QStringLiteral("Gamma"));
    ASSERT_TRUE(next.waitForCalls(2));
    stalled.resume();  // its late answer names its own id, not one of the new server's
    ASSERT_TRUE(client.settle());

    EXPECT_EQ(next.log(), (QStringList{kAsked, notifyLine(0, QStringLiteral("Gamma"))}));
    EXPECT_EQ(client.notifier.lastReplacingId(), 100u);
    ASSERT_EQ(next.shown().size(), 1u);
    EXPECT_EQ(next.shown().at(100).body, QStringLiteral("Gamma"));
}

}  // namespace
}  // namespace quillmar
