#pragma once

// The vault operations of GuiModel: strict parsers of the control tool's vault documents, the
// HTTPS origin rules, collision detection and resolution, and grant-mode transitions. Pure
// functions, callable from any thread; every failure is a value.

#include "model/vault_records.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillmar::GuiModel {

// Exactly 26 bytes of the lower-case RFC 4648 base32 alphabet ("a"-"z", "2"-"7").
bool isValidItemId(std::string_view itemId);

// The strict parsers reject a document whole on the first broken rule; the lenient wrappers give
// an empty list instead of an absent one. Only JSON booleans are booleans and only JSON integers
// (within the signed 64-bit range) are integers: 1.0, "1" and true are not the integer 1.
std::optional<std::vector<VaultCredentialMetadata>> parseVaultCredentialMetadataListStrict(
    std::string_view json);
std::vector<VaultCredentialMetadata> parseVaultCredentialMetadataList(std::string_view json);

std::optional<std::vector<VaultPasskeyMetadata>> parseVaultPasskeyMetadataListStrict(
    std::string_view json);
std::vector<VaultPasskeyMetadata> parseVaultPasskeyMetadataList(std::string_view json);

// A credential item must carry `username` (null for none), like a listed credential; an item
// without the member is rejected rather than read as having no user name.
std::optional<std::vector<VaultItemMetadata>> parseVaultItemMetadataListStrict(
    std::string_view json);
std::vector<VaultItemMetadata> parseVaultItemMetadataList(std::string_view json);

std::optional<VaultGrantsSnapshot> parseVaultGrantsSnapshotStrict(std::string_view json);

// An origin is either an https URL with nothing after the host and port, or a bare ASCII host
// name (optionally "*."-prefixed) of at least two labels that is not a dotted IPv4 address.
bool isValidHttpsOrigin(std::string_view origin);

// A common form of one site's origin for duplicate detection: the lower-case host without
// scheme, port, path, leading "*." and trailing "/" or ".". Never fails; invalid text is only
// trimmed, lower-cased and stripped of those affixes.
std::string normalizeOrigin(std::string_view origin);

// Credential items that share normalised origin and trimmed user name, in groups of two or more,
// sorted by identity; items inside a group by itemId.
std::vector<VaultCollisionGroup> detectCollisions(const std::vector<VaultItemMetadata>& items);

// The changes that keep `keepItemId` and remove `discardItemIds`, or absent when the request is
// not a consistent resolution of one collision.
std::optional<VaultCollisionResolutionPlan> resolveCollisionPlan(
    std::string_view keepItemId, const std::vector<std::string>& discardItemIds,
    const std::vector<VaultItemMetadata>& items, const VaultGrantsSnapshot& grants);

// The grant after switching `current` to `targetMode`. Going from all to list keeps every valid
// identifier of `allItemIds`, once each, in ascending order; list to list changes nothing.
VaultRealmGrant transitionGrantMode(const VaultRealmGrant& current, VaultGrantMode targetMode,
                                    const std::vector<std::string>& allItemIds = {});

}  // namespace quillmar::GuiModel
