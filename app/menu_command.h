#pragma once

// Every command an entry of the status menu can carry. The menu, the dispatch and the self-check
// all speak this one enum; a switch over it is checked by the compiler, so an entry can never run
// a command nobody wrote, and an unknown value never falls back to another command.

#include <optional>
#include <string_view>

namespace quillmar {

enum class MenuCommand {
    quit,
    startRealm,
    stopRealm,
    restartRealm,
    setRenderWindowed,
    setRenderBackground,
    openVisibleRealm,
    hideRealm,
    manageVault,
    configureCaptcha,
    removeRealm,
};

// The delegate action the command stands for ("startRealmClicked"…), which an entry also carries
// as a property so that the wiring can be inspected.
constexpr std::string_view menuCommandSelector(MenuCommand command) {
    switch (command) {
        case MenuCommand::quit:
            return "quitClicked";
        case MenuCommand::startRealm:
            return "startRealmClicked";
        case MenuCommand::stopRealm:
            return "stopRealmClicked";
        case MenuCommand::restartRealm:
            return "restartRealmClicked";
        case MenuCommand::setRenderWindowed:
            return "setRealmRenderWindowedClicked";
        case MenuCommand::setRenderBackground:
            return "setRealmRenderBackgroundClicked";
        case MenuCommand::openVisibleRealm:
            return "openVisibleRealmClicked";
        case MenuCommand::hideRealm:
            return "hideRealmClicked";
        case MenuCommand::manageVault:
            return "manageVaultClicked";
        case MenuCommand::configureCaptcha:
            return "configureCaptchaClicked";
        case MenuCommand::removeRealm:
            return "removeRealmClicked";
    }
    return {};
}

}  // namespace quillmar
