// Realm actions through the real delegate against the development control tool, with alerts
// answered by the scripted presenter.

#include "tests/app/delegate_fixture.h"

#include <gmock/gmock.h>

namespace quillmar {
namespace {

using testing::DelegateWithControlTool;
using Commands = std::vector<std::vector<std::string>>;

using RealmActionsTest = DelegateWithControlTool;

// Every entry's argument vector is checked by the realm action table; here a click and a
// confirmed removal go all the way to the control tool and back into the menu.
TEST_F(RealmActionsTest, AClickAndAConfirmedRemovalRunTheirCommandsThenRefresh) {
    refreshAndWait();
    control({"dev", "clear-commands"});
    clickAndWait("local", "Invisible");
    alerts_.queueAnswer(AlertAnswer::primary);  // "Supprimer"
    clickAndWait("archives", "Supprimer…");

    EXPECT_EQ(actionCommands(),
              (Commands{{"realms", "set-render", "local", "background"},
                        {"realms", "remove", "archives", "--confirm", "archives"}}));
    ASSERT_EQ(alerts_.requests().size(), 1u);
    const AlertRequest& confirm = alerts_.requests().front();
    EXPECT_EQ(confirm.style, AlertStyle::critical);
    EXPECT_EQ(confirm.messageText, "Supprimer le realm 'archives' ?");
    EXPECT_EQ(confirm.informativeText,
              "Toutes les ressources et données associées au realm 'archives' seront "
              "définitivement supprimées. Cette action est irréversible.");
    EXPECT_EQ(confirm.buttons, (QStringList{"Supprimer", "Annuler"}));
    EXPECT_EQ(submenuOf("archives"), nullptr);  // the refresh after removal no longer lists it
}

TEST_F(RealmActionsTest, StartShowsStartingThenRunning) {
    refreshAndWait();
    clickAndWait("archives", "Démarrer");
    EXPECT_THAT(testing::titlesOf(delegate_->statusMenu()),
                ::testing::Contains("Archives — Démarrage"));
    refreshAndWait();
    EXPECT_EQ(testing::titlesOf(delegate_->statusMenu())[1], "Archives — Actif");
}

TEST_F(RealmActionsTest, RemovingLocalIsRefusedWithoutACommand) {
    refreshAndWait();
    control({"dev", "clear-commands"});
    const std::int64_t fence = delegate_->refreshFence();
    alerts_.queueAnswer(AlertAnswer::primary);  // "OK"
    submenuEntry("local", "Supprimer…")->trigger();
    ASSERT_TRUE(testing::processEventsUntil([&] { return !alerts_.requests().empty(); }));
    ASSERT_EQ(alerts_.requests().size(), 1u);
    EXPECT_EQ(alerts_.requests()[0], errorAlert("Le realm 'local' est obligatoire et ne peut pas "
                                                "être supprimé."));
    EXPECT_EQ(delegate_->refreshFence(), fence);
    ASSERT_TRUE(pool_.waitForIdle(20000));
    EXPECT_TRUE(testing::receivedCommands(home_.str()).empty());
}

TEST_F(RealmActionsTest, CancelledRemovalRunsNothing) {
    refreshAndWait();
    control({"dev", "clear-commands"});
    const std::int64_t fence = delegate_->refreshFence();
    alerts_.queueAnswer(AlertAnswer::secondary);  // "Annuler"
    submenuEntry("archives", "Supprimer…")->trigger();
    ASSERT_TRUE(testing::processEventsUntil([&] { return !alerts_.requests().empty(); }));
    EXPECT_EQ(alerts_.requests().size(), 1u);
    EXPECT_EQ(delegate_->refreshFence(), fence);
    ASSERT_TRUE(pool_.waitForIdle(20000));
    EXPECT_TRUE(testing::receivedCommands(home_.str()).empty());
}

TEST_F(RealmActionsTest, FailedStartShowsTheCleanedErrorThenRefreshes) {
    refreshAndWait();
    control({"dev", "fail-command", "start", "1", "1", "moteur indisponible\n"});
    const std::int64_t fence = delegate_->refreshFence();
    alerts_.queueAnswer(AlertAnswer::primary);  // "OK"
    clickAndWait("archives", "Démarrer");
    ASSERT_EQ(alerts_.requests().size(), 1u);
    EXPECT_EQ(alerts_.requests()[0],
              errorAlert("Échec du démarrage du realm 'archives' :\nmoteur indisponible"));
    EXPECT_GT(delegate_->refreshFence(), fence);
}

// What reaches the dispatch without a realm id (an entry of ours always carries one) runs nothing.
TEST_F(RealmActionsTest, CommandsWithoutARealmIdAreIgnored) {
    refreshAndWait();
    control({"dev", "clear-commands"});
    for (const MenuCommand command : {MenuCommand::startRealm, MenuCommand::removeRealm,
                                      MenuCommand::manageVault, MenuCommand::configureCaptcha}) {
        emit delegate_->statusMenuPart().commandChosen(command, QString());
    }
    ASSERT_TRUE(pool_.waitForIdle(20000));
    EXPECT_TRUE(testing::receivedCommands(home_.str()).empty());
    EXPECT_TRUE(alerts_.requests().empty());
    EXPECT_TRUE(delegate_->vaultWindows().empty());
    EXPECT_TRUE(delegate_->captchaWindows().empty());
}

}  // namespace
}  // namespace quillmar

namespace quillmar {
namespace {

TEST_F(RealmActionsTest, MenuRebuiltWhileTheConfirmationIsOpenIsHarmless) {
    refreshAndWait();
    control({"dev", "clear-commands"});
    // A click only schedules the action: the entry's own handling is over before any dialog.
    QAction* entry = submenuEntry("archives", "Supprimer…");
    ASSERT_NE(entry, nullptr);
    alerts_.setOnPresent([this](const AlertRequest&) {
        // A refresh result arriving during the modal dialog rebuilds the whole menu.
        delegate_->handleRefreshResult(delegate_->realms(), false, {});
    });
    alerts_.queueAnswer(AlertAnswer::secondary);  // "Annuler"
    entry->trigger();
    EXPECT_TRUE(alerts_.requests().empty());
    ASSERT_TRUE(testing::processEventsUntil([&] { return !alerts_.requests().empty(); }));
    EXPECT_EQ(alerts_.requests()[0].messageText, "Supprimer le realm 'archives' ?");
    EXPECT_NE(submenuOf("archives"), nullptr);
    EXPECT_TRUE(actionCommands().empty());
}

}  // namespace
}  // namespace quillmar
