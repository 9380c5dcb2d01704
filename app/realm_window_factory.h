#pragma once

// The windows the realm menu opens, made for the router: a CAPTCHA settings window with a command
// runner of its own for each realm incarnation. Vault windows are not made yet (nullptr).

#include "app/realm_window_router.h"

#include <memory>

namespace quillmar {

class AlertPresenter;
class CancellationToken;

// `alerts` must outlive every window made. Cancelling `cancelOnQuit` (the command pool's root
// token) stops the windows' running commands, as quitting does to every other command.
RealmWindowRouter::Factory makeRealmWindowFactory(
    AlertPresenter& alerts, std::shared_ptr<const CancellationToken> cancelOnQuit = nullptr);

}  // namespace quillmar
