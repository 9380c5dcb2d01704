/*
 * Maps menu commands to realm actions, and turns each action into the control tool's argument
 * vector and the text of its failure alert. wordsOf is the one table that gives each action its
 * command word and its message prefix. realmActionArguments and realmActionFailureText both read
 * from it, so a new action needs a case there as well as in the enum.
 */
#include "app/realm_actions.h"

namespace quillmar {
namespace {

// What a realm action runs and how its failure is told.
struct RealmActionWords {
    std::string_view command;
    std::string_view failurePrefix;  // followed by the id, "' :\n" and the error
};

RealmActionWords wordsOf(RealmAction action) {
    switch (action) {
        case RealmAction::start:
            return {"start", "Échec du démarrage du realm '"};
        case RealmAction::stop:
            return {"stop", "Échec de l'arrêt du realm '"};
        case RealmAction::restart:
            return {"restart", "Échec du redémarrage du realm '"};
        // Both render actions share the word "set-render"; only the trailing argument added in
        // realmActionArguments tells them apart.
        case RealmAction::setRenderWindowed:
        case RealmAction::setRenderBackground:
            return {"set-render", "Échec du changement de rendu pour '"};
        case RealmAction::openVisible:
            return {"open-visible", "Échec de l'ouverture de la fenêtre pour '"};
        case RealmAction::hide:
            return {"hide", "Échec de la fermeture de la fenêtre pour '"};
        case RealmAction::remove:
            return {"remove", "Échec de la suppression du realm '"};
    }
    // Reached only for a value outside the enum, and it yields empty views.
    return {};
}

}  // namespace

std::optional<RealmAction> realmActionFor(MenuCommand command) {
    switch (command) {
        case MenuCommand::startRealm:
            return RealmAction::start;
        case MenuCommand::stopRealm:
            return RealmAction::stop;
        case MenuCommand::restartRealm:
            return RealmAction::restart;
        case MenuCommand::setRenderWindowed:
            return RealmAction::setRenderWindowed;
        case MenuCommand::setRenderBackground:
            return RealmAction::setRenderBackground;
        case MenuCommand::openVisibleRealm:
            return RealmAction::openVisible;
        case MenuCommand::hideRealm:
            return RealmAction::hide;
        case MenuCommand::removeRealm:
            return RealmAction::remove;
        // These entries open a window or quit, and AppDelegate::perform handles them itself, so
        // they map to no command.
        case MenuCommand::quit:
        case MenuCommand::manageVault:
        case MenuCommand::configureCaptcha:
            return std::nullopt;
    }
    return std::nullopt;
}

std::vector<std::string> realmActionArguments(RealmAction action, const std::string& controlPath,
                                              const std::string& realmId) {
    // For remove on id "work" with control path P, this gives {P, "realms", "remove", "work",
    // "--confirm", "work"}. For setRenderWindowed it gives {P, "realms", "set-render", "work",
    // "windowed"}.
    std::vector<std::string> args = {controlPath, "realms", std::string(wordsOf(action).command),
                                     realmId};
    switch (action) {
        case RealmAction::setRenderWindowed:
            args.emplace_back("windowed");
            break;
        case RealmAction::setRenderBackground:
            args.emplace_back("background");
            break;
        case RealmAction::remove:
            // The id stands twice: the tool wants the removal confirmed by name.
            args.emplace_back("--confirm");
            args.push_back(realmId);
            break;
        default:
            break;
    }
    return args;
}

std::string realmActionFailureText(RealmAction action, const std::string& realmId,
                                   const std::string& error) {
    // Plain concatenation: an id or error holding "%1" must come through as written.
    std::string text(wordsOf(action).failurePrefix);
    // For start, id "work" and error "timeout", this gives "Échec du démarrage du realm 'work'
    // :\ntimeout".
    text += realmId;
    text += "' :\n";
    text += error;
    return text;
}

}  // namespace quillmar
