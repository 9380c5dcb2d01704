/*
 * Turns the vault enumerations into their raw text names and back through small lookup tables, and
 * defines equality for the vault records. Text fields are compared by canonical equivalence (equal
 * after NFC), while enumerations, flags, versions and generations must match exactly.
 * sameOptionalText, sameTextList and sameGrantMaps carry that rule into optional fields, ordered
 * lists and keyed maps. The record operators build on one another: a snapshot compares its grants
 * with the grant operator, and a plan compares its additions with the addition operator. The
 * access state values and the labels shown for them are built here too.
 */
#include "model/vault_records.h"

#include "model/unicode_text.h"

#include <algorithm>
#include <utility>

namespace quillmar {
namespace {

// The raw values are lower-case ASCII words. No other text is canonically equivalent to them
// (the only singleton decompositions onto ASCII land on "K", "`" and ";"), so plain byte
// equality is the platform's string equality here.
template <typename Enum, std::size_t N>
std::optional<Enum> fromRaw(std::string_view raw,
                            const std::pair<Enum, std::string_view> (&table)[N]) {
    // A linear scan in which the first matching name wins; the match is exact, so "Credential" or
    // " credential" gives nullopt.
    for (const auto& [value, name] : table) {
        if (raw == name) {
            return value;
        }
    }
    return std::nullopt;
}

// The reverse lookup of fromRaw; a value missing from the table yields an empty view rather than
// failing.
template <typename Enum, std::size_t N>
std::string_view toRaw(Enum value, const std::pair<Enum, std::string_view> (&table)[N]) {
    for (const auto& [candidate, name] : table) {
        if (candidate == value) {
            return name;
        }
    }
    return {};
}

// rawValue and the FromRawValue functions read the same table, so a name produced by one parses
// back to the value it came from.
constexpr std::pair<VaultItemKind, std::string_view> kItemKinds[] = {
    {VaultItemKind::credential, "credential"}, {VaultItemKind::passkey, "passkey"}};
constexpr std::pair<VaultSignCountMode, std::string_view> kSignCountModes[] = {
    {VaultSignCountMode::synced, "synced"}, {VaultSignCountMode::counted, "counted"}};
constexpr std::pair<VaultMetadataState, std::string_view> kMetadataStates[] = {
    {VaultMetadataState::ready, "ready"}, {VaultMetadataState::unknown, "unknown"}};
constexpr std::pair<VaultPasskeyState, std::string_view> kPasskeyStates[] = {
    {VaultPasskeyState::local, "local"}, {VaultPasskeyState::unknown, "unknown"}};
constexpr std::pair<VaultGrantMode, std::string_view> kGrantModes[] = {
    {VaultGrantMode::none, "none"}, {VaultGrantMode::all, "all"}, {VaultGrantMode::list, "list"}};

// Absence is a value of its own: nullopt and an empty string are unequal, while two absent values
// are equal.
bool sameOptionalText(const std::optional<std::string>& a, const std::optional<std::string>& b) {
    if (a.has_value() != b.has_value()) {
        return false;
    }
    return !a.has_value() || unicode_text::canonicallyEqual(*a, *b);
}

// The four-iterator std::equal also checks the lengths, and the lists are compared position by
// position, so [a, b] and [b, a] differ.
bool sameTextList(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](const std::string& x, const std::string& y) {
                          return unicode_text::canonicallyEqual(x, y);
                      });
}

// Map keys compare canonically too. The keys of a parsed snapshot are ASCII, so the in-order walk
// decides almost always; only differing non-ASCII keys need the NFC forms.
bool sameGrantMaps(const std::map<std::string, VaultRealmGrant>& a,
                   const std::map<std::string, VaultRealmGrant>& b) {
    // Equal sizes are also what lets the three-iterator std::equal calls below stay inside b.
    if (a.size() != b.size()) {
        return false;
    }
    // The fast path: when both maps hold byte-identical keys in the same order, their grants are
    // compared pair by pair.
    const bool sameKeys =
        std::equal(a.begin(), a.end(), b.begin(),
                   [](const auto& x, const auto& y) { return x.first == y.first; });
    if (sameKeys) {
        return std::equal(a.begin(), a.end(), b.begin(),
                          [](const auto& x, const auto& y) { return x.second == y.second; });
    }
    using Entry = std::pair<std::string, const VaultRealmGrant*>;
    // Otherwise each key is replaced by its NFC form and the entries are re-sorted by it. A
    // precomposed "é" and "e" + U+0301 then sit at the same position in both lists. stable_sort
    // keeps map order among keys that share one NFC form.
    auto canonicalEntries = [](const std::map<std::string, VaultRealmGrant>& m) {
        std::vector<Entry> entries;
        entries.reserve(m.size());
        for (const auto& [key, grant] : m) {
            entries.emplace_back(unicode_text::nfc(key), &grant);
        }
        std::stable_sort(entries.begin(), entries.end(),
                         [](const Entry& x, const Entry& y) { return x.first < y.first; });
        return entries;
    };
    const std::vector<Entry> ea = canonicalEntries(a);
    const std::vector<Entry> eb = canonicalEntries(b);
    // Each pair must agree on its NFC key and on the grant, and the grant operator again compares
    // canonically.
    return std::equal(ea.begin(), ea.end(), eb.begin(), [](const Entry& x, const Entry& y) {
        return x.first == y.first && *x.second == *y.second;
    });
}

}  // namespace

std::string_view rawValue(VaultItemKind value) {
    return toRaw(value, kItemKinds);
}
std::string_view rawValue(VaultSignCountMode value) {
    return toRaw(value, kSignCountModes);
}
std::string_view rawValue(VaultMetadataState value) {
    return toRaw(value, kMetadataStates);
}
std::string_view rawValue(VaultPasskeyState value) {
    return toRaw(value, kPasskeyStates);
}
std::string_view rawValue(VaultGrantMode value) {
    return toRaw(value, kGrantModes);
}

std::optional<VaultItemKind> vaultItemKindFromRawValue(std::string_view raw) {
    return fromRaw(raw, kItemKinds);
}
std::optional<VaultSignCountMode> vaultSignCountModeFromRawValue(std::string_view raw) {
    return fromRaw(raw, kSignCountModes);
}
std::optional<VaultMetadataState> vaultMetadataStateFromRawValue(std::string_view raw) {
    return fromRaw(raw, kMetadataStates);
}
std::optional<VaultPasskeyState> vaultPasskeyStateFromRawValue(std::string_view raw) {
    return fromRaw(raw, kPasskeyStates);
}
std::optional<VaultGrantMode> vaultGrantModeFromRawValue(std::string_view raw) {
    return fromRaw(raw, kGrantModes);
}

// Text fields compare canonically; the password and TOTP flags and the metadata state must be
// identical.
bool operator==(const VaultCredentialMetadata& a, const VaultCredentialMetadata& b) {
    return unicode_text::canonicallyEqual(a.account, b.account) &&
           unicode_text::canonicallyEqual(a.origin, b.origin) &&
           sameOptionalText(a.username, b.username) && a.hasPassword == b.hasPassword &&
           a.hasTotp == b.hasTotp && a.metadataState == b.metadataState;
}

bool operator==(const VaultPasskeyMetadata& a, const VaultPasskeyMetadata& b) {
    return unicode_text::canonicallyEqual(a.account, b.account) &&
           sameOptionalText(a.rpId, b.rpId) && a.state == b.state;
}

bool operator==(const VaultItemMetadata& a, const VaultItemMetadata& b) {
    // The version is compared exactly, so one item at two versions counts as two different
    // records.
    return unicode_text::canonicallyEqual(a.itemId, b.itemId) && a.kind == b.kind &&
           a.version == b.version && sameOptionalText(a.origin, b.origin) &&
           sameOptionalText(a.username, b.username) && sameOptionalText(a.rpId, b.rpId) &&
           a.hasPassword == b.hasPassword && a.hasTotp == b.hasTotp &&
           a.signCountMode == b.signCountMode;
}

bool operator==(const VaultRealmGrant& a, const VaultRealmGrant& b) {
    return unicode_text::canonicallyEqual(a.realmId, b.realmId) && a.mode == b.mode &&
           sameTextList(a.items, b.items);
}

// A change of version or generation alone makes two snapshots unequal, even when their grants
// agree.
bool operator==(const VaultGrantsSnapshot& a, const VaultGrantsSnapshot& b) {
    return a.version == b.version && a.generation == b.generation &&
           sameGrantMaps(a.grants, b.grants);
}

// items uses the vector ==, which applies the item operator element by element in order.
bool operator==(const VaultCollisionGroup& a, const VaultCollisionGroup& b) {
    return unicode_text::canonicallyEqual(a.identity, b.identity) &&
           unicode_text::canonicallyEqual(a.origin, b.origin) &&
           sameOptionalText(a.username, b.username) && a.items == b.items;
}

bool operator==(const VaultGrantAddition& a, const VaultGrantAddition& b) {
    return unicode_text::canonicallyEqual(a.realmId, b.realmId) &&
           unicode_text::canonicallyEqual(a.itemId, b.itemId);
}

bool operator==(const VaultCollisionResolutionPlan& a, const VaultCollisionResolutionPlan& b) {
    if (!unicode_text::canonicallyEqual(a.keepItemId, b.keepItemId) ||
        !sameTextList(a.discardItemIds, b.discardItemIds) ||
        !sameTextList(a.itemsToRemove, b.itemsToRemove) ||
        a.grantsToAdd.size() != b.grantsToAdd.size()) {
        return false;
    }
    // Matched one for one, so that the relation stays symmetric even for a hand-built plan that
    // repeats an addition ("every pair of one occurs in the other" alone would make [x, x] equal
    // to [x, y] but not [x, y] equal to [x, x]).
    std::vector<bool> used(b.grantsToAdd.size(), false);
    // Each addition claims the first still-unused equal addition in b. Addition equality is
    // canonical equality of both fields, so this greedy claim cannot miss a pairing that exists.
    // Sizes were already checked equal, so a full match of a uses up all of b.
    for (const VaultGrantAddition& addition : a.grantsToAdd) {
        bool matched = false;
        for (std::size_t i = 0; i < b.grantsToAdd.size(); ++i) {
            if (!used[i] && b.grantsToAdd[i] == addition) {
                used[i] = true;
                matched = true;
                break;
            }
        }
        if (!matched) {
            return false;
        }
    }
    return true;
}

// accessState passes true for a realm whose list names the item, and false for mode all.
VaultRealmAccessState VaultRealmAccessState::granted(bool isExplicit) {
    return VaultRealmAccessState(true, isExplicit);
}

VaultRealmAccessState VaultRealmAccessState::denied() {
    return VaultRealmAccessState(false, false);
}

// A denied state shows one label whatever explicit_ holds; for a granted one, explicit_ picks the
// list label over the all label.
std::string VaultRealmAccessState::label() const {
    if (!granted_) {
        return "Refusé";
    }
    return explicit_ ? "Accordé (sélection)" : "Accordé (tous)";
}

}  // namespace quillmar
