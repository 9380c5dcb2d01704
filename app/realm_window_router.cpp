/*
 * Keeps one table per window kind, keyed by realm id, and every removal goes through the same
 * pair: the controller is invalidated first and erased second, so no controller leaves a table
 * still live. `open` reuses or replaces one entry, `prune` checks both tables against a fresh
 * list, and `invalidateAll` empties one table.
 */
#include "app/realm_window_router.h"

#include <algorithm>

namespace quillmar {

RealmWindowRouter::RealmWindowRouter(Factory factory, QObject* parent)
    : QObject(parent), factory_(std::move(factory)) {}

void RealmWindowRouter::open(RealmWindowKind kind, const std::string& realmId,
                             const std::vector<QuillmarRealm>& realms) {
    if (realmId.empty()) {
        return;
    }
    const auto realm = std::find_if(realms.begin(), realms.end(),
                                    [&](const QuillmarRealm& r) { return r.realmId == realmId; });
    if (realm == realms.end()) {
        return;
    }
    // Afresh every time: the control tool may have been installed or moved since.
    const ExecPaths paths = resolveExecPaths();
    RealmWindowTable& windows = table(kind);
    // A stale window is retired before the factory is asked, so if the factory is empty or returns
    // nullptr, the realm is left with no window rather than the old one.
    if (const auto existing = windows.find(realmId); existing != windows.end()) {
        if (existing->second->isBound(realm->createdAt)) {
            existing->second->updateDisplayName(realm->displayName);
            existing->second->showAndRefresh();
            return;
        }
        existing->second->invalidateRealm();
        windows.erase(existing);
    }
    if (!factory_) {
        return;
    }
    std::shared_ptr<RealmWindowController> window = factory_(kind, *realm, paths);
    if (!window) {
        return;
    }
    windows[realmId] = window;
    window->showAndRefresh();
}

void RealmWindowRouter::prune(const std::vector<QuillmarRealm>& realms) {
    for (RealmWindowTable* windows : {&vaultWindows_, &captchaWindows_}) {
        for (auto it = windows->begin(); it != windows->end();) {
            const auto row = std::find_if(realms.begin(), realms.end(), [&](const QuillmarRealm& r) {
                return r.realmId == it->first;
            });
            if (row != realms.end() && it->second->isBound(row->createdAt)) {
                ++it;
            } else {
                it->second->invalidateRealm();
                // erase returns the following element, so the loop moves on without touching the
                // removed iterator.
                it = windows->erase(it);
            }
        }
    }
}

void RealmWindowRouter::invalidateAll(RealmWindowKind kind) {
    RealmWindowTable& windows = table(kind);
    for (auto& [realmId, window] : windows) {
        window->invalidateRealm();
    }
    windows.clear();
}

}  // namespace quillmar
