#include "app/realm_actions.h"

#include <array>

namespace quillmar {
namespace {

struct ActionSpec {
    RealmAction action;
    std::string_view selector;
    std::string_view command;
    std::string_view failurePrefix;  // followed by the id, "' :\n" and the error
};

constexpr std::array<ActionSpec, 8> kActions = {{
    {RealmAction::start, "startRealmClicked", "start", "Échec du démarrage du realm '"},
    {RealmAction::stop, "stopRealmClicked", "stop", "Échec de l'arrêt du realm '"},
    {RealmAction::restart, "restartRealmClicked", "restart", "Échec du redémarrage du realm '"},
    {RealmAction::setRenderWindowed, "setRealmRenderWindowedClicked", "set-render",
     "Échec du changement de rendu pour '"},
    {RealmAction::setRenderBackground, "setRealmRenderBackgroundClicked", "set-render",
     "Échec du changement de rendu pour '"},
    {RealmAction::openVisible, "openVisibleRealmClicked", "open-visible",
     "Échec de l'ouverture de la fenêtre pour '"},
    {RealmAction::hide, "hideRealmClicked", "hide", "Échec de la fermeture de la fenêtre pour '"},
    {RealmAction::remove, "removeRealmClicked", "remove", "Échec de la suppression du realm '"},
}};

const ActionSpec& specOf(RealmAction action) {
    for (const ActionSpec& spec : kActions) {
        if (spec.action == action) {
            return spec;
        }
    }
    return kActions.front();
}

}  // namespace

std::string_view realmActionSelector(RealmAction action) {
    return specOf(action).selector;
}

std::optional<RealmAction> realmActionForSelector(std::string_view selector) {
    for (const ActionSpec& spec : kActions) {
        if (spec.selector == selector) {
            return spec.action;
        }
    }
    return std::nullopt;
}

std::vector<std::string> realmActionArguments(RealmAction action, const std::string& controlPath,
                                              const std::string& realmId) {
    std::vector<std::string> args = {controlPath, "realms", std::string(specOf(action).command),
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
    std::string text(specOf(action).failurePrefix);
    text += realmId;
    text += "' :\n";
    text += error;
    return text;
}

}  // namespace quillmar
