#pragma once

// The background half of a vault window refresh: the five lists the window shows, read with the
// control tool one after another and parsed. Qt-free and blocking: it runs on a worker of the
// command pool, and the window applies what it returns on the main thread.

#include "model/quillmar_realm.h"
#include "model/vault_records.h"
#include "process/exec_paths.h"

#include <optional>
#include <string>
#include <vector>

namespace quillmar {

struct ChildCancellation;
struct VaultRefreshState;

// What the five list commands of one refresh gave, parsed; nothing where a command failed or its
// output was refused.
struct VaultRefreshLists {
    std::optional<std::vector<VaultCredentialMetadata>> credentials;
    std::optional<std::vector<VaultPasskeyMetadata>> passkeys;
    std::optional<std::vector<VaultItemMetadata>> items;
    std::optional<VaultGrantsSnapshot> grantsSnapshot;
    std::optional<std::vector<QuillmarRealm>> realms;
};

// The realm's credentials and passkeys, then every item, the grants and the realm list, each
// command run even when an earlier one failed: the window still learns the items and grants of a
// realm whose own lists are refused. Only a refresh that was superseded (`cancellation` fired)
// stops early; nobody will look at its results.
VaultRefreshLists loadVaultLists(const ExecPaths& paths, const std::string& realmId,
                                 const std::string& realmCreatedAt,
                                 const ChildCancellation& cancellation);

// The order the window shows: credentials and passkeys by account, items by origin (or relying
// party), realms by display name; stable, by code point (UTF-8 byte order is code point order).
void sortVaultLists(std::vector<VaultCredentialMetadata>& credentials,
                    std::vector<VaultPasskeyMetadata>& passkeys,
                    std::vector<VaultItemMetadata>& items, std::vector<QuillmarRealm>& realms);

// Puts what a refresh loaded into `state`, sorted: the realm's own lists are required (without them
// the vault counts as unavailable and false is returned); missing items, grants or realms are
// shown as none.
bool applyVaultLists(VaultRefreshState& state, VaultRefreshLists lists);

}  // namespace quillmar
