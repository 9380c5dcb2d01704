#pragma once

// VaultRecordMatcher: which per-realm record a vault item stands for.
//
// While the vault lists items, the tables show items, but editing, deleting, revealing and
// removing a passkey are per-realm commands that name an account, which items do not carry. The
// item's row number is no way there: the per-realm lists are sorted differently, so a row would
// pick another credential, and a delete would then destroy the wrong one. An item is therefore
// matched by what it shares with its record: a credential item with the credential of the same
// normalised origin and the same user name, a passkey item with the passkey of the same rpId.
//
// A match counts only when the item and the record pick each other out: exactly one record has
// the item's key, and no other item of the same kind has it either. Two items with the same site
// and user name (a collision) could each be either record, so neither maps to one until the
// collision is resolved. No Qt.

#include "model/vault_records.h"

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace quillmar {

class VaultRecordMatcher {
  public:
    VaultRecordMatcher() = default;
    // Reads the lists once; keep it only as long as they do not change.
    VaultRecordMatcher(const std::vector<VaultItemMetadata>& items,
                       const std::vector<VaultCredentialMetadata>& credentials,
                       const std::vector<VaultPasskeyMetadata>& passkeys);

    // The index into `credentials` (`passkeys`) of the one record the item stands for, or
    // nothing: an item of the other kind, no record, or more than one candidate either way.
    std::optional<std::size_t> credentialIndex(const VaultItemMetadata& item) const;
    std::optional<std::size_t> passkeyIndex(const VaultItemMetadata& item) const;

  private:
    struct Candidates {
        std::size_t items = 0;
        std::size_t records = 0;
        std::size_t firstRecord = 0;
    };

    static std::optional<std::size_t> unique(const std::map<std::string, Candidates>& keys,
                                             const std::optional<std::string>& key);

    std::map<std::string, Candidates> credentialKeys_;
    std::map<std::string, Candidates> passkeyKeys_;
};

}  // namespace quillmar
