#pragma once

// Records of the vault's metadata: what the control tool reports about credentials, passkeys,
// vault items and per-realm access grants. None of them ever carries a secret; passwords and
// one-time-password seeds appear only as "is one stored" flags.
//
// Every text field compares under canonical equivalence (equal after NFC), the way realm
// identifiers compare in the realm model, so that a record decoded from one spelling of a name
// equals a record built from another spelling of the same text.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillmar {

enum class VaultItemKind { credential, passkey };
enum class VaultSignCountMode { synced, counted };
enum class VaultMetadataState { ready, unknown };
enum class VaultPasskeyState { local, unknown };
enum class VaultGrantMode { none, all, list };

// Raw values as the control tool writes them. The conversions from text accept exactly these
// lower-case words; anything else (a capitalised "Ready" included) builds nothing.
std::string_view rawValue(VaultItemKind value);
std::string_view rawValue(VaultSignCountMode value);
std::string_view rawValue(VaultMetadataState value);
std::string_view rawValue(VaultPasskeyState value);
std::string_view rawValue(VaultGrantMode value);
std::optional<VaultItemKind> vaultItemKindFromRawValue(std::string_view raw);
std::optional<VaultSignCountMode> vaultSignCountModeFromRawValue(std::string_view raw);
std::optional<VaultMetadataState> vaultMetadataStateFromRawValue(std::string_view raw);
std::optional<VaultPasskeyState> vaultPasskeyStateFromRawValue(std::string_view raw);
std::optional<VaultGrantMode> vaultGrantModeFromRawValue(std::string_view raw);

// Byte limits shared with the vault command contract.
namespace VaultGUIProtocolLimits {
// Longest account of a listed credential, in UTF-8 bytes.
inline constexpr std::size_t credentialAccountMaxBytes = 262;
// Longest account the user may give a new credential, in UTF-8 bytes.
inline constexpr std::size_t newCredentialAccountMaxBytes = 64;
// Longest account of a listed passkey, in UTF-8 bytes.
inline constexpr std::size_t passkeyAccountMaxBytes = 32768;
}  // namespace VaultGUIProtocolLimits

// One credential of the credential list.
struct VaultCredentialMetadata {
    std::string account;
    std::string origin;  // as the tool wrote it, surrounding spaces included
    std::optional<std::string> username;
    std::optional<bool> hasPassword;
    std::optional<bool> hasTotp;
    VaultMetadataState metadataState = VaultMetadataState::unknown;

    friend bool operator==(const VaultCredentialMetadata& a, const VaultCredentialMetadata& b);
};

// One passkey of the passkey list.
struct VaultPasskeyMetadata {
    std::string account;
    std::optional<std::string> rpId;
    VaultPasskeyState state = VaultPasskeyState::unknown;

    friend bool operator==(const VaultPasskeyMetadata& a, const VaultPasskeyMetadata& b);
};

// One vault item. The fields of the other kind are always absent: origin, username, hasPassword
// and hasTotp belong to credentials (origin is always present on a parsed credential item), rpId
// and signCountMode to passkeys.
struct VaultItemMetadata {
    std::string itemId;
    VaultItemKind kind = VaultItemKind::credential;
    std::int64_t version = 1;
    std::optional<std::string> origin;
    std::optional<std::string> username;
    std::optional<std::string> rpId;
    std::optional<bool> hasPassword;
    std::optional<bool> hasTotp;
    std::optional<VaultSignCountMode> signCountMode;

    friend bool operator==(const VaultItemMetadata& a, const VaultItemMetadata& b);
};

// The access grant of one realm. `items` is empty unless the mode is list; it keeps the
// document's order and any repeated identifier.
struct VaultRealmGrant {
    std::string realmId;
    VaultGrantMode mode = VaultGrantMode::none;
    std::vector<std::string> items;

    friend bool operator==(const VaultRealmGrant& a, const VaultRealmGrant& b);
};

// The access of one realm to one item.
class VaultRealmAccessState {
  public:
    // `isExplicit` is true when the item is granted because it is listed, false when it is
    // granted because the realm's mode is all.
    static VaultRealmAccessState granted(bool isExplicit);
    static VaultRealmAccessState denied();

    bool isGranted() const { return granted_; }
    // True only for a grant that comes from the item being listed.
    bool isExplicit() const { return granted_ && explicit_; }
    // French label of the state, as shown in the vault window.
    std::string label() const;

    friend bool operator==(const VaultRealmAccessState& a,
                           const VaultRealmAccessState& b) = default;

  private:
    VaultRealmAccessState(bool isGrantedValue, bool isExplicitValue)
        : granted_(isGrantedValue), explicit_(isExplicitValue) {}

    bool granted_;
    bool explicit_;
};

// The per-realm grants of the vault. Each grant's realmId equals its key.
struct VaultGrantsSnapshot {
    std::int64_t version = 1;
    std::int64_t generation = 0;
    std::map<std::string, VaultRealmGrant> grants;

    // The realm's grant; a realm without one gets a fresh grant of mode none with no items.
    VaultRealmGrant grantFor(std::string_view realmId) const;
    bool isItemGranted(std::string_view realmId, std::string_view itemId) const;
    VaultRealmAccessState accessState(std::string_view realmId, std::string_view itemId) const;

    friend bool operator==(const VaultGrantsSnapshot& a, const VaultGrantsSnapshot& b);

  private:
    const VaultRealmGrant* findGrant(std::string_view realmId) const;
};

// A set of credential items that share a site and a user name.
struct VaultCollisionGroup {
    std::string identity;                  // normalised origin, "::", trimmed user name
    std::string origin;                    // the normalised origin
    std::optional<std::string> username;   // trimmed; absent when empty
    std::vector<VaultItemMetadata> items;  // at least two, by itemId ascending

    friend bool operator==(const VaultCollisionGroup& a, const VaultCollisionGroup& b);
};

// One grant of the kept item that a collision resolution must add.
struct VaultGrantAddition {
    std::string realmId;
    std::string itemId;

    friend bool operator==(const VaultGrantAddition& a, const VaultGrantAddition& b);
};

// What resolving a collision changes: grants of the kept item to add, items to remove. It never
// removes a grant.
struct VaultCollisionResolutionPlan {
    std::string keepItemId;
    std::vector<std::string> discardItemIds;      // in the caller's order
    std::vector<VaultGrantAddition> grantsToAdd;  // by realmId ascending; itemId is keepItemId
    std::vector<std::string> itemsToRemove;       // discardItemIds sorted ascending

    // grantsToAdd compares as a multiset: the order of the additions carries no meaning.
    friend bool operator==(const VaultCollisionResolutionPlan& a,
                           const VaultCollisionResolutionPlan& b);
};

}  // namespace quillmar
