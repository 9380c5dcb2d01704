/*
 * Builds the factory the window router calls to make a realm's window. One lambda handles both
 * window kinds, and the three public overloads only choose what it captures. A CAPTCHA window
 * always gets a command runner of its own, stopped by the captured token. A vault window is made
 * only when a pool was given, and it gets the presence check only when one was.
 */
#include "app/realm_window_factory.h"

#include "captcha/captcha_command_runner.h"
#include "captcha/captcha_settings_window.h"
#include "platform/command_pool.h"
#include "process/cancellation_token.h"
#include "vault_window/vault_window_controller.h"

namespace quillmar {
namespace {

RealmWindowRouter::Factory makeFactory(AlertPresenter& alerts, CommandPool* pool,
                                       std::shared_ptr<const CancellationToken> cancelOnQuit,
                                       UserPresenceChecking* presence = nullptr) {
    // `alerts` is captured by reference, and `pool` and `presence` as raw pointers, so all three
    // must outlive the factory and every window it makes; the token is moved in and shared by
    // every runner the lambda creates.
    return [&alerts, pool, presence, cancelOnQuit = std::move(cancelOnQuit)](
               RealmWindowKind kind, const QuillmarRealm& realm,
               const ExecPaths& paths) -> std::shared_ptr<RealmWindowController> {
        switch (kind) {
            case RealmWindowKind::captcha:
                // Outcome messages go to alerts: the window has no handler of its own here.
                return std::make_shared<CaptchaSettingsWindowController>(
                    realm.realmId, realm.createdAt, realm.displayName, paths, alerts,
                    std::make_shared<CaptchaProcessCommandRunner>(cancelOnQuit));
            case RealmWindowKind::vault:
                // The vault window runs its commands on the application's pool.
                if (pool == nullptr) {
                    return nullptr;
                }
                if (presence != nullptr) {
                    return std::make_shared<VaultWindowController>(realm.realmId, realm.createdAt,
                                                                   realm.displayName, paths, *pool,
                                                                   alerts, *presence);
                }
                return std::make_shared<VaultWindowController>(
                    realm.realmId, realm.createdAt, realm.displayName, paths, *pool, alerts);
        }
        // Reached only by a kind value outside the enum's two cases, and the router then makes no
        // window.
        return nullptr;
    };
}

}  // namespace

RealmWindowRouter::Factory makeRealmWindowFactory(
    AlertPresenter& alerts, std::shared_ptr<const CancellationToken> cancelOnQuit) {
    return makeFactory(alerts, nullptr, std::move(cancelOnQuit));
}

RealmWindowRouter::Factory makeRealmWindowFactory(AlertPresenter& alerts, CommandPool& pool) {
    return makeFactory(alerts, &pool, pool.rootToken());
}

RealmWindowRouter::Factory makeRealmWindowFactory(AlertPresenter& alerts, CommandPool& pool,
                                                  UserPresenceChecking& presence) {
    return makeFactory(alerts, &pool, pool.rootToken(), &presence);
}

}  // namespace quillmar
