// Realm access to vault items: which grant a realm has, whether it reaches an item, and how a
// grant changes when the user switches its mode.

#include "model/gui_model_vault.h"
#include "model/unicode_text.h"
#include "model/vault_records.h"

#include <algorithm>

namespace quillmar {

const VaultRealmGrant* VaultGrantsSnapshot::findGrant(std::string_view realmId) const {
    if (const auto it = grants.find(std::string(realmId)); it != grants.end()) {
        return &it->second;
    }
    // Realm identifiers compare by canonical equivalence, as in the realm model. Snapshot keys
    // are ASCII, so this walk ends on the ASCII fast path unless a key or the query is not.
    for (const auto& [key, grant] : grants) {
        if (unicode_text::canonicallyEqual(key, realmId)) {
            return &grant;
        }
    }
    return nullptr;
}

VaultRealmGrant VaultGrantsSnapshot::grantFor(std::string_view realmId) const {
    if (const VaultRealmGrant* grant = findGrant(realmId)) {
        return *grant;
    }
    return VaultRealmGrant{std::string(realmId), VaultGrantMode::none, {}};
}

bool VaultGrantsSnapshot::isItemGranted(std::string_view realmId, std::string_view itemId) const {
    return accessState(realmId, itemId).isGranted();
}

VaultRealmAccessState VaultGrantsSnapshot::accessState(std::string_view realmId,
                                                       std::string_view itemId) const {
    const VaultRealmGrant* grant = findGrant(realmId);
    if (grant == nullptr) {
        return VaultRealmAccessState::denied();
    }
    switch (grant->mode) {
        case VaultGrantMode::none:
            return VaultRealmAccessState::denied();
        case VaultGrantMode::all:
            // Every item, whatever the identifier: mode all is not a list.
            return VaultRealmAccessState::granted(false);
        case VaultGrantMode::list:
            break;
    }
    const bool listed = std::any_of(
        grant->items.begin(), grant->items.end(),
        [&](const std::string& id) { return unicode_text::canonicallyEqual(id, itemId); });
    return listed ? VaultRealmAccessState::granted(true) : VaultRealmAccessState::denied();
}

namespace GuiModel {

VaultRealmGrant transitionGrantMode(const VaultRealmGrant& current, VaultGrantMode targetMode,
                                    const std::vector<std::string>& allItemIds) {
    if (targetMode != VaultGrantMode::list) {
        return VaultRealmGrant{current.realmId, targetMode, {}};
    }
    switch (current.mode) {
        case VaultGrantMode::none:
            // Starting a selection from nothing grants nothing yet.
            return VaultRealmGrant{current.realmId, VaultGrantMode::list, {}};
        case VaultGrantMode::list:
            return current;
        case VaultGrantMode::all:
            break;
    }
    // From all to list: the realm keeps every item it could reach, now listed one by one.
    // Anything that is not an item identifier cannot be granted and is dropped.
    std::vector<std::string> items;
    items.reserve(allItemIds.size());
    for (const std::string& id : allItemIds) {
        if (isValidItemId(id)) {
            items.push_back(id);
        }
    }
    std::sort(items.begin(), items.end());
    items.erase(std::unique(items.begin(), items.end()), items.end());
    return VaultRealmGrant{current.realmId, VaultGrantMode::list, std::move(items)};
}

}  // namespace GuiModel
}  // namespace quillmar
