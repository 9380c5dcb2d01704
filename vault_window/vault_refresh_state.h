#pragma once

// VaultRefreshState: everything the vault window of one realm knows about the vault, as a plain
// value. The window owns one, changes it on the main thread only, and derives the enabled state
// of its buttons from the predicates below, so that the rules deciding whether an action may run
// live in one place that needs no widgets to test.
//
// VaultMutationCompletionTransition decides whether the completion of background work still
// belongs to the window's current generation.
//
// No Qt: the sanitizer builds test it too.

#include "model/quillmar_realm.h"
#include "model/vault_records.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillmar {

struct VaultRefreshState {
    std::vector<VaultCredentialMetadata> credentials;
    std::vector<VaultPasskeyMetadata> passkeys;
    std::vector<VaultItemMetadata> items;
    VaultGrantsSnapshot grantsSnapshot;
    std::vector<QuillmarRealm> realms;
    // Rows of the tables: the item-backed table of the current tab (an index into `items`), the
    // per-realm credentials, the per-realm passkeys.
    std::optional<int> selectedItemRow;
    std::optional<int> selectedCredentialRow;
    std::optional<int> selectedPasskeyRow;
    // Whose secret is on display.
    std::optional<std::string> revealedAccount;
    std::optional<std::string> revealedItemId;
    bool isPasskeysTab = false;
    // The last load succeeded.
    bool isAvailable = true;

    // Version 1, generation 0, no grants.
    static VaultGrantsSnapshot emptyGrantsSnapshot();

    // Empty lists and grants, nothing selected or revealed, the passwords tab, available.
    VaultRefreshState();
    VaultRefreshState(std::vector<VaultCredentialMetadata> credentialList,
                      std::vector<VaultPasskeyMetadata> passkeyList,
                      std::vector<VaultItemMetadata> itemList, VaultGrantsSnapshot grants,
                      std::vector<QuillmarRealm> realmList, std::optional<int> itemRow,
                      std::optional<int> credentialRow, std::optional<int> passkeyRow,
                      std::optional<std::string> account, std::optional<std::string> itemId,
                      bool passkeysTab, bool available);
    // The same with the empty grants snapshot.
    VaultRefreshState(std::vector<VaultCredentialMetadata> credentialList,
                      std::vector<VaultPasskeyMetadata> passkeyList,
                      std::vector<VaultItemMetadata> itemList, std::vector<QuillmarRealm> realmList,
                      std::optional<int> itemRow, std::optional<int> credentialRow,
                      std::optional<int> passkeyRow, std::optional<std::string> account,
                      std::optional<std::string> itemId, bool passkeysTab, bool available);

    // May an action run now? A row counts only when it is present, not negative and inside the
    // list it indexes; nothing is enabled while the vault is unavailable.
    bool credentialActionsEnabled() const;
    bool passkeyActionsEnabled() const;
    bool itemActionsEnabled() const;
    bool itemAddEnabled() const;

    std::optional<VaultItemMetadata> selectedItem() const;
    std::vector<VaultCollisionGroup> collisionGroups() const;
    // The first collision group holding an item with exactly this identifier.
    std::optional<VaultCollisionGroup> collisionGroup(std::string_view itemId) const;

    // A successful load: the new lists replace the old ones and every row number and revealed
    // secret is forgotten, since they described the old lists. The tab stays.
    void applySuccess(std::vector<VaultCredentialMetadata> newCredentials,
                      std::vector<VaultPasskeyMetadata> newPasskeys,
                      std::vector<VaultItemMetadata> newItems,
                      VaultGrantsSnapshot newGrantsSnapshot, std::vector<QuillmarRealm> newRealms);
    void applySuccess(std::vector<VaultCredentialMetadata> newCredentials,
                      std::vector<VaultPasskeyMetadata> newPasskeys,
                      std::vector<VaultItemMetadata> newItems,
                      std::vector<QuillmarRealm> newRealms);
    // A failed load: everything emptied, unavailable. The tab stays.
    void applyFailure();

    friend bool operator==(const VaultRefreshState& a, const VaultRefreshState& b) = default;
};

// Does the completion of background work still belong to the window's current generation?
class VaultMutationCompletionTransition {
  public:
    static VaultMutationCompletionTransition current(bool succeeded) {
        return VaultMutationCompletionTransition(true, succeeded);
    }
    static VaultMutationCompletionTransition stale() {
        return VaultMutationCompletionTransition(false, false);
    }

    // Current only when no refresh, mutation or invalidation started after the work did.
    static VaultMutationCompletionTransition resolve(std::uint64_t completionFence,
                                                     std::uint64_t currentFence, bool succeeded);

    bool isCurrent() const { return current_; }
    // The outcome carried by a current completion; false for a stale one.
    bool succeeded() const { return current_ && succeeded_; }

    friend bool operator==(const VaultMutationCompletionTransition& a,
                           const VaultMutationCompletionTransition& b) = default;

  private:
    VaultMutationCompletionTransition(bool isCurrentValue, bool succeededValue)
        : current_(isCurrentValue), succeeded_(succeededValue) {}

    bool current_;
    bool succeeded_;
};

}  // namespace quillmar
