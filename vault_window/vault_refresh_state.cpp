/*
 * Holds what the vault window shows and what is selected or revealed, and derives from it which
 * actions are enabled. The enable checks require availability, the right tab and a selected row
 * inside its list. applySuccess replaces every list and drops all selections and reveals;
 * applyFailure empties everything and marks the vault unavailable.
 * VaultMutationCompletionTransition::resolve tells a completion for the current fence from a stale
 * one.
 */
#include "vault_window/vault_refresh_state.h"

#include "model/gui_model_vault.h"

#include <algorithm>
#include <utility>

namespace quillmar {
namespace {

// Empty, negative and past-the-end rows are all out of range: row 3 in a list of size 3 fails. The
// sign is checked before the cast so a negative row cannot wrap to a huge index.
template <typename List>
bool inRange(const std::optional<int>& row, const List& list) {
    return row.has_value() && *row >= 0 && static_cast<std::size_t>(*row) < list.size();
}

}  // namespace

// Version 1 and generation 0, other fields default-constructed; used at construction, on failure,
// and when a refresh loaded no grants.
VaultGrantsSnapshot VaultRefreshState::emptyGrantsSnapshot() {
    VaultGrantsSnapshot snapshot;
    snapshot.version = 1;
    snapshot.generation = 0;
    return snapshot;
}

VaultRefreshState::VaultRefreshState() : grantsSnapshot(emptyGrantsSnapshot()) {}

VaultRefreshState::VaultRefreshState(
    std::vector<VaultCredentialMetadata> credentialList,
    std::vector<VaultPasskeyMetadata> passkeyList, std::vector<VaultItemMetadata> itemList,
    VaultGrantsSnapshot grants, std::vector<QuillmarRealm> realmList, std::optional<int> itemRow,
    std::optional<int> credentialRow, std::optional<int> passkeyRow,
    std::optional<std::string> account, std::optional<std::string> itemId, bool passkeysTab,
    bool available)
    : credentials(std::move(credentialList)),
      passkeys(std::move(passkeyList)),
      items(std::move(itemList)),
      grantsSnapshot(std::move(grants)),
      realms(std::move(realmList)),
      selectedItemRow(itemRow),
      selectedCredentialRow(credentialRow),
      selectedPasskeyRow(passkeyRow),
      revealedAccount(std::move(account)),
      revealedItemId(std::move(itemId)),
      isPasskeysTab(passkeysTab),
      isAvailable(available) {}

// Same as the full constructor, with the grants taken as the empty snapshot.
VaultRefreshState::VaultRefreshState(std::vector<VaultCredentialMetadata> credentialList,
                                     std::vector<VaultPasskeyMetadata> passkeyList,
                                     std::vector<VaultItemMetadata> itemList,
                                     std::vector<QuillmarRealm> realmList,
                                     std::optional<int> itemRow, std::optional<int> credentialRow,
                                     std::optional<int> passkeyRow,
                                     std::optional<std::string> account,
                                     std::optional<std::string> itemId, bool passkeysTab,
                                     bool available)
    : VaultRefreshState(std::move(credentialList), std::move(passkeyList), std::move(itemList),
                        emptyGrantsSnapshot(), std::move(realmList), itemRow, credentialRow,
                        passkeyRow, std::move(account), std::move(itemId), passkeysTab, available) {
}

// Credential actions need the credentials tab and passkey actions the passkeys tab; item actions
// below ignore the tab.
bool VaultRefreshState::credentialActionsEnabled() const {
    return isAvailable && !isPasskeysTab && inRange(selectedCredentialRow, credentials);
}

bool VaultRefreshState::passkeyActionsEnabled() const {
    return isAvailable && isPasskeysTab && inRange(selectedPasskeyRow, passkeys);
}

bool VaultRefreshState::itemActionsEnabled() const {
    return isAvailable && inRange(selectedItemRow, items);
}

// Adding needs no selection, only an available vault.
bool VaultRefreshState::itemAddEnabled() const {
    return isAvailable;
}

// Returns a copy, so the result stays valid after a later refresh replaces the lists.
std::optional<VaultItemMetadata> VaultRefreshState::selectedItem() const {
    if (!inRange(selectedItemRow, items)) {
        return std::nullopt;
    }
    return items[static_cast<std::size_t>(*selectedItemRow)];
}

// Recomputed from the items on every call; nothing is cached.
std::vector<VaultCollisionGroup> VaultRefreshState::collisionGroups() const {
    return GuiModel::detectCollisions(items);
}

// Computes every group and returns the first whose items hold `itemId`, or nothing when no group
// does.
std::optional<VaultCollisionGroup> VaultRefreshState::collisionGroup(
    std::string_view itemId) const {
    for (VaultCollisionGroup& group : collisionGroups()) {
        const bool holdsItem =
            std::any_of(group.items.begin(), group.items.end(),
                        [&](const VaultItemMetadata& item) { return item.itemId == itemId; });
        if (holdsItem) {
            // Moving out of the loop's element is fine: the vector is a temporary that is
            // discarded right after.
            return std::move(group);
        }
    }
    return std::nullopt;
}

void VaultRefreshState::applySuccess(std::vector<VaultCredentialMetadata> newCredentials,
                                     std::vector<VaultPasskeyMetadata> newPasskeys,
                                     std::vector<VaultItemMetadata> newItems,
                                     VaultGrantsSnapshot newGrantsSnapshot,
                                     std::vector<QuillmarRealm> newRealms) {
    credentials = std::move(newCredentials);
    passkeys = std::move(newPasskeys);
    items = std::move(newItems);
    grantsSnapshot = std::move(newGrantsSnapshot);
    realms = std::move(newRealms);
    // Rows index the old lists; kept across a refresh, a row could point at another record, so
    // every selection and reveal is dropped.
    selectedItemRow.reset();
    selectedCredentialRow.reset();
    selectedPasskeyRow.reset();
    revealedAccount.reset();
    revealedItemId.reset();
    isAvailable = true;
}

void VaultRefreshState::applySuccess(std::vector<VaultCredentialMetadata> newCredentials,
                                     std::vector<VaultPasskeyMetadata> newPasskeys,
                                     std::vector<VaultItemMetadata> newItems,
                                     std::vector<QuillmarRealm> newRealms) {
    applySuccess(std::move(newCredentials), std::move(newPasskeys), std::move(newItems),
                 emptyGrantsSnapshot(), std::move(newRealms));
}

// Besides isAvailable being false, the emptied lists keep every inRange check false.
void VaultRefreshState::applyFailure() {
    credentials.clear();
    passkeys.clear();
    items.clear();
    realms.clear();
    grantsSnapshot = emptyGrantsSnapshot();
    selectedItemRow.reset();
    selectedCredentialRow.reset();
    selectedPasskeyRow.reset();
    revealedAccount.reset();
    revealedItemId.reset();
    isAvailable = false;
}

// A completion is current only when its fence equals the current one: fence 4 arriving while the
// current fence is 5 is stale, whatever `succeeded` says.
VaultMutationCompletionTransition VaultMutationCompletionTransition::resolve(
    std::uint64_t completionFence, std::uint64_t currentFence, bool succeeded) {
    return completionFence == currentFence ? current(succeeded) : stale();
}

}  // namespace quillmar
