#pragma once

// RealmWindowRouter: at most one vault window and one CAPTCHA window per realm, reused only while
// it belongs to the same incarnation (creation stamp) of its realm. The windows themselves are
// made by an injected factory, so the routing is tested without them.

#include "model/quillmar_realm.h"
#include "platform/realm_window.h"
#include "process/exec_paths.h"

#include <QObject>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace quillmar {

enum class RealmWindowKind { vault, captcha };

class RealmWindowRouter : public QObject {
    Q_OBJECT
  public:
    // Makes a new window controller for a realm; nullptr when that kind of window is unavailable.
    using Factory = std::function<std::shared_ptr<RealmWindowController>(
        RealmWindowKind kind, const QuillmarRealm& realm, const ExecPaths& paths)>;

    explicit RealmWindowRouter(Factory factory, QObject* parent = nullptr);

    // Shows the realm's window of that kind: the bound one again (with the current name), or a
    // new one in place of one bound to an older incarnation. A realm not in `realms` is ignored.
    void open(RealmWindowKind kind, const std::string& realmId,
              const std::vector<QuillmarRealm>& realms);
    // After a successful list: windows whose realm vanished or changed incarnation are retired.
    void prune(const std::vector<QuillmarRealm>& realms);
    // Retires every window of one kind (the vault windows after a failed list).
    void invalidateAll(RealmWindowKind kind);

    RealmWindowTable& table(RealmWindowKind kind) {
        return kind == RealmWindowKind::vault ? vaultWindows_ : captchaWindows_;
    }

  private:
    Factory factory_;
    RealmWindowTable vaultWindows_;
    RealmWindowTable captchaWindows_;
};

}  // namespace quillmar
