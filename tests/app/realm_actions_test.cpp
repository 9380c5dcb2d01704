#include "app/realm_actions.h"

#include <gtest/gtest.h>

namespace quillmar {
namespace {

using Args = std::vector<std::string>;

TEST(RealmActions, ArgumentVectorsAndFailureTexts) {
    struct Case {
        RealmAction action;
        std::string selector;
        Args args;
        std::string failure;
    };
    const Case cases[] = {
        {RealmAction::start,
         "startRealmClicked",
         {"/c.mjs", "realms", "start", "r1"},
         "Échec du démarrage du realm 'r1' :\nboom"},
        {RealmAction::stop,
         "stopRealmClicked",
         {"/c.mjs", "realms", "stop", "r1"},
         "Échec de l'arrêt du realm 'r1' :\nboom"},
        {RealmAction::restart,
         "restartRealmClicked",
         {"/c.mjs", "realms", "restart", "r1"},
         "Échec du redémarrage du realm 'r1' :\nboom"},
        {RealmAction::setRenderWindowed,
         "setRealmRenderWindowedClicked",
         {"/c.mjs", "realms", "set-render", "r1", "windowed"},
         "Échec du changement de rendu pour 'r1' :\nboom"},
        {RealmAction::setRenderBackground,
         "setRealmRenderBackgroundClicked",
         {"/c.mjs", "realms", "set-render", "r1", "background"},
         "Échec du changement de rendu pour 'r1' :\nboom"},
        {RealmAction::openVisible,
         "openVisibleRealmClicked",
         {"/c.mjs", "realms", "open-visible", "r1"},
         "Échec de l'ouverture de la fenêtre pour 'r1' :\nboom"},
        {RealmAction::hide,
         "hideRealmClicked",
         {"/c.mjs", "realms", "hide", "r1"},
         "Échec de la fermeture de la fenêtre pour 'r1' :\nboom"},
        {RealmAction::remove,
         "removeRealmClicked",
         {"/c.mjs", "realms", "remove", "r1", "--confirm", "r1"},
         "Échec de la suppression du realm 'r1' :\nboom"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(realmActionSelector(c.action), c.selector);
        EXPECT_EQ(realmActionForSelector(c.selector), c.action);
        EXPECT_EQ(realmActionArguments(c.action, "/c.mjs", "r1"), c.args) << c.selector;
        EXPECT_EQ(realmActionFailureText(c.action, "r1", "boom"), c.failure);
    }
    EXPECT_EQ(realmActionForSelector("quitClicked"), std::nullopt);
}

TEST(RealmActions, TextsAreTakenLiterally) {
    // Ids and errors are inserted as written, never read as format directives.
    EXPECT_EQ(realmActionFailureText(RealmAction::start, "%1", "%2 50% done"),
              "Échec du démarrage du realm '%1' :\n%2 50% done");
}

}  // namespace
}  // namespace quillmar
