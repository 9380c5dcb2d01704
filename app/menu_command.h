#pragma once

// Every command an entry of the status menu can carry. The menu, the dispatch and the self-check
// all speak this one enum; a switch over it is checked by the compiler, so an entry can never run
// a command nobody wrote, and an unknown value never falls back to another command.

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

}  // namespace quillmar
