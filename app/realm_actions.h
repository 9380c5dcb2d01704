#pragma once

// The realm commands of the submenu: their argument vectors and the alert text of a failure.
// Qt-free so that the exact vectors can be checked without a menu.

#include "app/menu_command.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillmar {

enum class RealmAction {
    start,
    stop,
    restart,
    setRenderWindowed,
    setRenderBackground,
    openVisible,
    hide,
    remove,
};

// The realm command a menu command runs; none for the entries that open a window or quit.
std::optional<RealmAction> realmActionFor(MenuCommand command);

// controlPath, "realms", the command word, the id, and what the command needs after it.
std::vector<std::string> realmActionArguments(RealmAction action, const std::string& controlPath,
                                              const std::string& realmId);

// "Échec du démarrage du realm '{realmId}' :\n{error}" and its siblings.
std::string realmActionFailureText(RealmAction action, const std::string& realmId,
                                   const std::string& error);

}  // namespace quillmar
