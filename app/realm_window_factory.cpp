#include "app/realm_window_factory.h"

#include "captcha/captcha_command_runner.h"
#include "captcha/captcha_settings_window.h"
#include "process/cancellation_token.h"

namespace quillmar {

RealmWindowRouter::Factory makeRealmWindowFactory(
    AlertPresenter& alerts, std::shared_ptr<const CancellationToken> cancelOnQuit) {
    return [&alerts, cancelOnQuit = std::move(cancelOnQuit)](
               RealmWindowKind kind, const QuillmarRealm& realm,
               const ExecPaths& paths) -> std::shared_ptr<RealmWindowController> {
        switch (kind) {
            case RealmWindowKind::captcha:
                // Outcome messages go to alerts: the window has no handler of its own here.
                return std::make_shared<CaptchaSettingsWindowController>(
                    realm.realmId, realm.createdAt, realm.displayName, paths, alerts,
                    std::make_shared<CaptchaProcessCommandRunner>(cancelOnQuit));
            case RealmWindowKind::vault:
                return nullptr;
        }
        return nullptr;
    };
}

}  // namespace quillmar
