#include "vault_window/vault_record_matcher.h"

#include "model/gui_model_vault.h"
#include "model/unicode_text.h"

namespace quillmar {
namespace {

// Texts compare under canonical equivalence, as every vault record does. A marker before the
// user name keeps "no user name" apart from an empty one, and NUL (which no listed origin holds)
// keeps the origin from running into the user name.
std::string credentialKey(std::string_view origin, const std::optional<std::string>& username) {
    std::string key = unicode_text::nfc(GuiModel::normalizeOrigin(origin));
    key += '\0';
    if (username) {
        key += '=';
        key += unicode_text::nfc(*username);
    } else {
        key += '-';
    }
    return key;
}

std::string passkeyKey(const std::optional<std::string>& rpId) {
    std::string key(1, rpId ? '=' : '-');
    if (rpId) {
        key += unicode_text::nfc(*rpId);
    }
    return key;
}

std::optional<std::string> keyOf(const VaultItemMetadata& item, VaultItemKind kind) {
    if (item.kind != kind) {
        return std::nullopt;
    }
    if (kind == VaultItemKind::passkey) {
        return passkeyKey(item.rpId);
    }
    if (!item.origin) {
        return std::nullopt;  // a credential item always has one once parsed
    }
    return credentialKey(*item.origin, item.username);
}

}  // namespace

VaultRecordMatcher::VaultRecordMatcher(const std::vector<VaultItemMetadata>& items,
                                       const std::vector<VaultCredentialMetadata>& credentials,
                                       const std::vector<VaultPasskeyMetadata>& passkeys) {
    // Keys are only needed for sites and relying parties that an item names.
    for (const VaultItemMetadata& item : items) {
        if (const std::optional<std::string> key = keyOf(item, VaultItemKind::credential)) {
            ++credentialKeys_[*key].items;
        } else if (const std::optional<std::string> passkey = keyOf(item, VaultItemKind::passkey)) {
            ++passkeyKeys_[*passkey].items;
        }
    }
    if (credentialKeys_.empty() && passkeyKeys_.empty()) {
        return;
    }
    for (std::size_t i = 0; i < credentials.size(); ++i) {
        const auto found =
            credentialKeys_.find(credentialKey(credentials[i].origin, credentials[i].username));
        if (found != credentialKeys_.end() && found->second.records++ == 0) {
            found->second.firstRecord = i;
        }
    }
    for (std::size_t i = 0; i < passkeys.size(); ++i) {
        const auto found = passkeyKeys_.find(passkeyKey(passkeys[i].rpId));
        if (found != passkeyKeys_.end() && found->second.records++ == 0) {
            found->second.firstRecord = i;
        }
    }
}

std::optional<std::size_t> VaultRecordMatcher::credentialIndex(
    const VaultItemMetadata& item) const {
    return unique(credentialKeys_, keyOf(item, VaultItemKind::credential));
}

std::optional<std::size_t> VaultRecordMatcher::passkeyIndex(const VaultItemMetadata& item) const {
    return unique(passkeyKeys_, keyOf(item, VaultItemKind::passkey));
}

std::optional<std::size_t> VaultRecordMatcher::unique(const std::map<std::string, Candidates>& keys,
                                                      const std::optional<std::string>& key) {
    if (!key) {
        return std::nullopt;
    }
    const auto found = keys.find(*key);
    if (found == keys.end() || found->second.items != 1 || found->second.records != 1) {
        return std::nullopt;
    }
    return found->second.firstRecord;
}

}  // namespace quillmar
