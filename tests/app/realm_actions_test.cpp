/*
 * Checks the realm-action table for each realm menu command: the action it maps to, the argument
 * vector handed to the control script, and the French failure message built from a realm id and an
 * error text. Commands outside the realm set map to no action. Ids and errors containing percent
 * signs pass through unchanged.
 */
#include "app/realm_actions.h"

#include <gtest/gtest.h>

namespace quillmar {
namespace {

using Args = std::vector<std::string>;

TEST(RealmActions, ArgumentVectorsAndFailureTexts) {
    struct Case {
        RealmAction action;
        MenuCommand command;
        Args args;
        std::string failure;
    };
    // Both set-render actions share one failure text and differ only in the trailing mode word.
    // Remove is the only case that repeats the realm id, after --confirm.
    const Case cases[] = {
        {RealmAction::start,
         MenuCommand::startRealm,
         {"/c.mjs", "realms", "start", "r1"},
         "Échec du démarrage du realm 'r1' :\nboom"},
        {RealmAction::stop,
         MenuCommand::stopRealm,
         {"/c.mjs", "realms", "stop", "r1"},
         "Échec de l'arrêt du realm 'r1' :\nboom"},
        {RealmAction::restart,
         MenuCommand::restartRealm,
         {"/c.mjs", "realms", "restart", "r1"},
         "Échec du redémarrage du realm 'r1' :\nboom"},
        {RealmAction::setRenderWindowed,
         MenuCommand::setRenderWindowed,
         {"/c.mjs", "realms", "set-render", "r1", "windowed"},
         "Échec du changement de rendu pour 'r1' :\nboom"},
        {RealmAction::setRenderBackground,
         MenuCommand::setRenderBackground,
         {"/c.mjs", "realms", "set-render", "r1", "background"},
         "Échec du changement de rendu pour 'r1' :\nboom"},
        {RealmAction::openVisible,
         MenuCommand::openVisibleRealm,
         {"/c.mjs", "realms", "open-visible", "r1"},
         "Échec de l'ouverture de la fenêtre pour 'r1' :\nboom"},
        {RealmAction::hide,
         MenuCommand::hideRealm,
         {"/c.mjs", "realms", "hide", "r1"},
         "Échec de la fermeture de la fenêtre pour 'r1' :\nboom"},
        {RealmAction::remove,
         MenuCommand::removeRealm,
         {"/c.mjs", "realms", "remove", "r1", "--confirm", "r1"},
         "Échec de la suppression du realm 'r1' :\nboom"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(realmActionFor(c.command), c.action);
        // The script path passed as the second parameter always comes first, ahead of the realms
        // subcommand. Streaming the command as an int tells which row failed.
        EXPECT_EQ(realmActionArguments(c.action, "/c.mjs", "r1"), c.args)
            << static_cast<int>(c.command);
        EXPECT_EQ(realmActionFailureText(c.action, "r1", "boom"), c.failure);
    }
    // Vault and captcha commands carry a realm id in the menu, yet they are not realm actions, so
    // like quit they map to nullopt.
    for (const MenuCommand other :
         {MenuCommand::quit, MenuCommand::manageVault, MenuCommand::configureCaptcha}) {
        EXPECT_EQ(realmActionFor(other), std::nullopt) << static_cast<int>(other);
    }
}

TEST(RealmActions, TextsAreTakenLiterally) {
    // Ids and errors are inserted as written, never read as format directives.
    EXPECT_EQ(realmActionFailureText(RealmAction::start, "%1", "%2 50% done"),
              "Échec du démarrage du realm '%1' :\n%2 50% done");
}

}  // namespace
}  // namespace quillmar
