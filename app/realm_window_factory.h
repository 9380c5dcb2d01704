#pragma once

// The windows the realm menu opens, made for the router: a CAPTCHA settings window with a command
// runner of its own for each realm incarnation, and a vault window whose commands run on the
// application's command pool.

#include "app/realm_window_router.h"

#include <memory>

namespace quillmar {

class AlertPresenter;
class CancellationToken;
class CommandPool;
class UserPresenceChecking;

// `alerts` and `pool` must outlive every window made. Quitting (the pool's shutdown) stops the
// windows' running commands, as it does every other command.
RealmWindowRouter::Factory makeRealmWindowFactory(AlertPresenter& alerts, CommandPool& pool);
// The same, with the check of the user's presence that vault windows ask before they show a
// password (the two-argument form makes windows that cannot show one). `presence` must outlive
// every window made.
RealmWindowRouter::Factory makeRealmWindowFactory(AlertPresenter& alerts, CommandPool& pool,
                                                  UserPresenceChecking& presence);

// Without a pool: CAPTCHA windows only (no vault window is made). Cancelling `cancelOnQuit`
// stops the CAPTCHA windows' running commands.
RealmWindowRouter::Factory makeRealmWindowFactory(
    AlertPresenter& alerts, std::shared_ptr<const CancellationToken> cancelOnQuit = nullptr);

}  // namespace quillmar
