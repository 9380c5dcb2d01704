// Human-wait notifications on a private session bus (the suite runs under dbus-run-session) with
// a stand-in notification server registered on its own connection.

#include "app/app_delegate.h"
#include "platform/desktop_notifier.h"
#include "tests/app/delegate_fixture.h"
#include "tests/support/fake_notification_server.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMetaType>
#include <QVariantMap>

#include <gtest/gtest.h>

namespace quillmar {

namespace {

QuillmarRealm realm(const std::string& id, const std::string& name,
                    std::optional<std::string> reason = std::nullopt,
                    std::optional<std::string> category = std::nullopt) {
    return QuillmarRealm(id, "2026-01-01T00:00:00Z", name, "local", std::nullopt, "", "running",
                         "running", "windowed", true, std::move(reason), std::move(category));
}

class HumanWaitNotifications : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(QDBusConnection::sessionBus().isConnected())
            << "run this suite under dbus-run-session";
        server_ = QDBusConnection::connectToBus(QDBusConnection::SessionBus, "notification-server");
        ASSERT_TRUE(server_.registerObject("/org/freedesktop/Notifications", &fake_,
                                           QDBusConnection::ExportAllSlots));
        ASSERT_TRUE(server_.registerService("org.freedesktop.Notifications"));
    }
    void TearDown() override {
        if (!server_.isConnected()) {
            return;
        }
        server_.unregisterService("org.freedesktop.Notifications");
        server_.unregisterObject("/org/freedesktop/Notifications");
        QDBusConnection::disconnectFromBus("notification-server");
    }

    void apply(const std::vector<QuillmarRealm>& rows, std::size_t expectedTotal) {
        delegate_.handleRefreshResult(rows, false, {});
        // Once every call has its reply, the server has seen every notification, extra ones too.
        ASSERT_TRUE(testing::processEventsUntil([&] { return delegate_.notifier().isIdle(); }));
        EXPECT_EQ(fake_.received.size(), expectedTotal);
    }

    FakeNotificationServer fake_;
    QDBusConnection server_{QString()};
    testing::ScriptedAlertPresenter alerts_;
    CommandPool pool_;
    AppDelegate delegate_{pool_, alerts_};
};

TEST_F(HumanWaitNotifications, OnePerWaitingEpisodeWithTheExactTexts) {
    for (int i = 0; i < 5; ++i) {
        apply({realm("r1", "Ventes", "CAPTCHA")}, 1);
    }
    ASSERT_EQ(fake_.received.size(), 1u);
    const ReceivedNotification& n = fake_.received[0];
    EXPECT_EQ(n.appName, "Quillmar Browser");
    EXPECT_EQ(n.summary, QString::fromUtf8("Quillmar Browser — action requise"));
    EXPECT_EQ(n.body, QString::fromUtf8(
                          "Une session attend un geste humain : Ventes : CAPTCHA à résoudre."));
    EXPECT_EQ(n.hints.value("urgency").toInt(), 2);  // critical
    EXPECT_TRUE(n.hints.contains("sound-name"));

    apply({realm("r1", "Ventes")}, 1);  // recovered
    apply({realm("r1", "Ventes", std::nullopt, "sms")}, 2);
    ASSERT_EQ(fake_.received.size(), 2u);
    EXPECT_EQ(fake_.received[1].body,
              QString::fromUtf8(
                  "Une session attend un geste humain : Ventes : vérification 2FA requise."));
    EXPECT_EQ(delegate_.waitNotifiedLabels(), (std::set<std::string>{"r1"}));
}

TEST_F(HumanWaitNotifications, EachReplacesThePreviousInRowOrder) {
    apply({realm("a", "Alpha", "login"), realm("b", "Beta", "")}, 2);
    ASSERT_EQ(fake_.received.size(), 2u);
    EXPECT_EQ(fake_.received[0].replacesId, 0u);
    EXPECT_TRUE(fake_.received[0].body.contains("Alpha : connexion manuelle requise"));
    // The second names the id the server gave the first, so it takes its place.
    EXPECT_EQ(fake_.received[1].replacesId, 100u);
    EXPECT_TRUE(fake_.received[1].body.contains("Beta : intervention humaine requise"));
}

TEST_F(HumanWaitNotifications, ListFailureChangesNothingAndVanishedRealmsAreRemembered) {
    apply({realm("a", "Alpha", "captcha")}, 1);
    delegate_.handleRefreshResult({}, true, "boom");
    apply({}, 1);  // the realm vanished from the list
    apply({realm("a", "Alpha", "captcha")}, 1);
    EXPECT_EQ(fake_.received.size(), 1u);
}

TEST_F(HumanWaitNotifications, BodyIsEscapedForAServerThatReadsMarkup) {
    fake_.capabilities << QStringLiteral("body-markup");
    apply({realm("a", "R&D <b>x</b>", "captcha")}, 1);
    ASSERT_EQ(fake_.received.size(), 1u);
    EXPECT_EQ(fake_.received[0].body,
              QString::fromUtf8("Une session attend un geste humain : R&amp;D &lt;b&gt;x&lt;/b&gt; "
                                ": CAPTCHA à résoudre."));
}

TEST_F(HumanWaitNotifications, RequestIsWithdrawnWhenItsRealmStopsWaiting) {
    apply({realm("a", "Alpha", "captcha"), realm("b", "Beta")}, 1);
    apply({realm("a", "Alpha", "captcha"), realm("b", "Beta")}, 1);
    EXPECT_TRUE(fake_.closed.empty());
    apply({realm("a", "Alpha"), realm("b", "Beta")}, 1);
    ASSERT_TRUE(testing::processEventsUntil([&] { return !fake_.closed.empty(); }, 5000));
    EXPECT_EQ(fake_.closed, (std::vector<uint>{100}));
}

TEST(HumanWaitNotificationsWithoutServer, NothingIsReportedAndTheEpisodeIsStillRecorded) {
    testing::ScriptedAlertPresenter alerts;
    CommandPool pool;
    AppDelegate delegate(pool, alerts);
    delegate.handleRefreshResult({realm("a", "Alpha", "captcha")}, false, {});
    ASSERT_TRUE(testing::processEventsUntil([&] { return delegate.notifier().isIdle(); }));
    EXPECT_EQ(delegate.waitNotifiedLabels(), (std::set<std::string>{"a"}));
    EXPECT_TRUE(alerts.requests().empty());
}

}  // namespace
}  // namespace quillmar
