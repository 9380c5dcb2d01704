// Human-wait notifications on a private session bus (the suite runs under dbus-run-session), with
// a notification server of the test's own that logs every call it receives.

#include "app/app_delegate.h"
#include "platform/desktop_notifier.h"
#include "tests/app/delegate_fixture.h"
#include "tests/support/test_notification_server.h"

#include <QDBusConnection>
#include <QRegularExpression>

#include <gtest/gtest.h>

namespace quillmar {
namespace {

using testing::TestNotificationServer;

const QString kTitle = QString::fromUtf8("Quillmar Browser — action requise");
const QString kAsked = QStringLiteral("GetCapabilities");

QuillmarRealm realm(const std::string& id, const std::string& name,
                    std::optional<std::string> reason = std::nullopt,
                    std::optional<std::string> category = std::nullopt) {
    return QuillmarRealm(id, "2026-01-01T00:00:00Z", name, "local", std::nullopt, "", "running",
                         "running", "windowed", true, std::move(reason), std::move(category));
}

// The server's record of one wait notification: a new request plays the desktop's sound, an
// update of the one on screen asks for silence.
enum class Sound { newRequest, quiet };
QString waitCall(unsigned int replaces, const char* label, Sound sound = Sound::newRequest) {
    return QStringLiteral("Notify replaces=%1 urgency=2 %2 \"%3\"")
        .arg(replaces)
        .arg(sound == Sound::newRequest ? QStringLiteral("sound=message-new-instant")
                                        : QStringLiteral("suppress-sound"),
             QString::fromUtf8("Une session attend un geste humain : ") + QString::fromUtf8(label) +
                 QLatin1Char('.'));
}

QStringList notifyCalls(const QStringList& log) {
    return log.filter(QRegularExpression(QStringLiteral("^Notify ")));
}

class HumanWaitNotifications : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(QDBusConnection::sessionBus().isConnected())
            << "run this suite under dbus-run-session";
        startServer(TestNotificationServer::Capabilities::plainBody);
    }
    void startServer(TestNotificationServer::Capabilities capabilities) {
        server_ = std::make_unique<TestNotificationServer>(capabilities);
        ASSERT_TRUE(server_->start());
    }

    // Applies a refresh and waits until every call it caused has been answered, so the server has
    // seen all of them, extra ones too.
    void apply(const std::vector<QuillmarRealm>& rows, const std::set<std::string>& failed = {}) {
        delegate_.handleRefreshResult(rows, false, {}, failed);
        ASSERT_TRUE(testing::processEventsUntil([&] { return delegate_.notifier().isIdle(); }));
    }
    void apply(const std::vector<QuillmarRealm>& rows, std::size_t expectedNotifications) {
        apply(rows);
        EXPECT_EQ(notifyCalls(server_->log()).size(), expectedNotifications);
    }

    std::unique_ptr<TestNotificationServer> server_;
    testing::ScriptedAlertPresenter alerts_;
    CommandPool pool_;
    AppDelegate delegate_{pool_, alerts_};
};

TEST_F(HumanWaitNotifications, OnePerWaitingEpisodeWithTheExactTexts) {
    for (int i = 0; i < 5; ++i) {
        apply({realm("r1", "Ventes", "CAPTCHA")}, 1);
    }
    EXPECT_EQ(server_->log(), (QStringList{kAsked, waitCall(0, "Ventes : CAPTCHA à résoudre")}));
    ASSERT_EQ(server_->shown().count(100), 1u);
    EXPECT_EQ(server_->shown().at(100).appName, "Quillmar Browser");
    EXPECT_EQ(server_->shown().at(100).summary, kTitle);

    apply({realm("r1", "Ventes")}, 1);  // recovered
    apply({realm("r1", "Ventes", std::nullopt, "sms")}, 2);
    EXPECT_EQ(notifyCalls(server_->log()).last(), waitCall(0, "Ventes : vérification 2FA requise"));
    EXPECT_EQ(delegate_.waitNotifiedLabels(), (std::set<std::string>{"r1"}));
}

TEST_F(HumanWaitNotifications, EachReplacesThePreviousInRowOrder) {
    apply({realm("a", "Alpha", "login"), realm("b", "Beta", "")}, 2);
    // The second names the id the server gave the first, so it takes its place.
    EXPECT_EQ(notifyCalls(server_->log()),
              (QStringList{waitCall(0, "Alpha : connexion manuelle requise"),
                           waitCall(100, "Beta : intervention humaine requise")}));
}

TEST_F(HumanWaitNotifications, ListFailureChangesNothingAndVanishedRealmsAreRemembered) {
    apply({realm("a", "Alpha", "captcha")}, 1);
    delegate_.handleRefreshResult({}, true, "boom");
    apply({}, 1);  // the realm vanished from the list
    apply({realm("a", "Alpha", "captcha")}, 1);
    EXPECT_EQ(notifyCalls(server_->log()).size(), 1);
}

TEST_F(HumanWaitNotifications, BodyIsEscapedForAServerThatReadsMarkup) {
    startServer(TestNotificationServer::Capabilities::markupBody);
    apply({realm("a", "R&D <b>x</b>", "captcha")}, 1);
    EXPECT_EQ(notifyCalls(server_->log()),
              (QStringList{waitCall(0, "R&amp;D &lt;b&gt;x&lt;/b&gt; : CAPTCHA à résoudre")}));
}

TEST_F(HumanWaitNotifications, RequestIsWithdrawnWhenItsRealmStopsWaiting) {
    apply({realm("a", "Alpha", "captcha"), realm("b", "Beta")}, 1);
    apply({realm("a", "Alpha", "captcha"), realm("b", "Beta")}, 1);
    apply({realm("a", "Alpha"), realm("b", "Beta")}, 1);
    EXPECT_EQ(server_->log().last(), QStringLiteral("CloseNotification 100"));
    EXPECT_TRUE(server_->shown().empty());
}

// Only the newest request is on screen. When the realm it names stops waiting while others still
// wait, the most recent of those takes its place, quietly; it goes only when nobody waits.
TEST_F(HumanWaitNotifications, TheMostRecentStillWaitingTakesThePlaceOfTheOneThatEnded) {
    const QuillmarRealm alpha = realm("a", "Alpha", "captcha");
    const QuillmarRealm beta = realm("b", "Beta", "login");
    const QuillmarRealm gamma = realm("c", "Gamma", std::nullopt, "sms");
    const QuillmarRealm delta = realm("d", "Delta", "captcha");
    const QuillmarRealm alphaDone = realm("a", "Alpha");
    const QuillmarRealm betaDone = realm("b", "Beta");
    const QuillmarRealm gammaDone = realm("c", "Gamma");
    const QuillmarRealm deltaDone = realm("d", "Delta");
    struct Step {
        const char* what;
        std::vector<QuillmarRealm> rows;
        QStringList calls;
    };
    const Step steps[] = {
        {"Alpha waits",
         {alpha, betaDone, gammaDone, deltaDone},
         {kAsked, waitCall(0, "Alpha : CAPTCHA à résoudre")}},
        {"Beta waits",
         {alpha, beta, gammaDone, deltaDone},
         {waitCall(100, "Beta : connexion manuelle requise")}},
        {"Gamma waits",
         {alpha, beta, gamma, deltaDone},
         {waitCall(100, "Gamma : vérification 2FA requise")}},
        {"Gamma, on screen, is done: Beta is the most recent still waiting",
         {alpha, beta, gammaDone, deltaDone},
         {waitCall(100, "Beta : connexion manuelle requise", Sound::quiet)}},
        {"Alpha, not on screen, is done", {alphaDone, beta, gammaDone, deltaDone}, {}},
        {"Beta is done as Delta begins: Delta's new request replaces it",
         {alphaDone, betaDone, gammaDone, delta},
         {waitCall(100, "Delta : CAPTCHA à résoudre")}},
        {"Delta is done and nobody waits",
         {alphaDone, betaDone, gammaDone, deltaDone},
         {QStringLiteral("CloseNotification 100")}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        const qsizetype before = server_->log().size();
        apply(step.rows);
        EXPECT_EQ(server_->log().mid(before), step.calls);
    }
    EXPECT_TRUE(server_->shown().empty());
    EXPECT_TRUE(delegate_.waitNotifiedLabels().empty());
}

// A realm whose status command failed has a row from the list alone, which says nothing about
// waiting: that refresh neither ends its episode nor begins one.
TEST_F(HumanWaitNotifications, AFailedStatusNeitherEndsNorBeginsAnEpisode) {
    apply({realm("a", "Alpha", "captcha"), realm("b", "Beta")});
    apply({realm("a", "Alpha"), realm("b", "Beta")}, {"a", "b"});
    apply({realm("a", "Alpha", "captcha"), realm("b", "Beta", "login")}, {"b"});
    EXPECT_EQ(server_->log(), (QStringList{kAsked, waitCall(0, "Alpha : CAPTCHA à résoudre")}));
    EXPECT_EQ(delegate_.waitNotifiedLabels(), (std::set<std::string>{"a"}));
}

// Direction controls and line breaks of a name do not reach past it into the fixed text; the rest
// of the name is kept as written.
TEST_F(HumanWaitNotifications, ANameCannotReorderOrBreakTheTextAfterIt) {
    struct Case {
        const char* name;
        const char* displayName;
        const char* shown;
    };
    const Case cases[] = {
        {"right-to-left override", "\u202Egnp.exe", "gnp.exe"},
        {"isolate left open", "Ventes \u2067 2024", "Ventes  2024"},
        {"directional marks", "\u200FNom\u200E", "Nom"},
        {"line break and tab", "Ligne\nSuite\tFin", "Ligne Suite Fin"},
        {"joiners, accents and markup characters kept", "👩\u200D💻 Équipe <R&D>",
         "👩\u200D💻 Équipe <R&D>"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        apply({realm("r" + std::to_string(n++), c.displayName, "captcha")});
        ASSERT_EQ(server_->shown().count(100), 1u);
        EXPECT_EQ(server_->shown().at(100).body,
                  QString::fromUtf8("Une session attend un geste humain : ") +
                      QString::fromUtf8(c.shown) + QString::fromUtf8(" : CAPTCHA à résoudre."));
    }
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

// The whole way from the control tool: one failed status command in a refresh does not withdraw
// the request, and the next refresh does not post it again.
class WaitNotificationsFromTheControlTool : public testing::DelegateWithControlTool {
  protected:
    void SetUp() override {
        DelegateWithControlTool::SetUp();
        ASSERT_TRUE(server_.start());
        // One realm, so that the one failed status is surely its own.
        for (const char* other : {"equipe-ventes", "archives", "collecte", "partenaire"}) {
            ASSERT_EQ(control({"dev", "drop", other}).status, 0) << other;
        }
    }
    void refreshAndSettle() {
        refreshAndWait();
        ASSERT_TRUE(testing::processEventsUntil([&] { return delegate_->notifier().isIdle(); }));
    }

    TestNotificationServer server_;
};

TEST_F(WaitNotificationsFromTheControlTool, OneFailedStatusCommandIsNoNewEpisode) {
    control({"dev", "wait-human", "local", "captcha"});
    refreshAndSettle();
    const QStringList posted{kAsked, waitCall(0, "Local : CAPTCHA à résoudre")};
    // The tray notice of a machine without a tray is not what this test is about.
    EXPECT_EQ(server_.log(kTitle), posted);

    control({"dev", "fail-command", "status", "1", "1"});
    refreshAndSettle();
    ASSERT_EQ(delegate_->realms().size(), 1u);
    EXPECT_FALSE(delegate_->realms().front().isWaiting());  // the row came from the list alone
    EXPECT_EQ(server_.log(kTitle), posted);

    refreshAndSettle();
    EXPECT_EQ(server_.log(kTitle), posted);

    control({"dev", "clear-wait", "local"});
    refreshAndSettle();
    EXPECT_EQ(server_.log(kTitle), posted + QStringList{QStringLiteral("CloseNotification 100")});
}

}  // namespace
}  // namespace quillmar
