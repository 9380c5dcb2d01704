// Duplicate credentials: several credential items for one site and one user name. A realm could
// be granted one variant and not another, so the vault window lets the user keep one, moves the
// realms' access to it, and removes the others.

#include "model/gui_model_vault.h"

#include "model/unicode_text.h"

#include <algorithm>
#include <tuple>
#include <unordered_map>
#include <utility>

namespace quillmar::GuiModel {
namespace {

// What makes two credential items collide: the normalised origin and the trimmed user name
// (absent counts as empty). User names keep their case.
struct CollisionKey {
    std::string origin;
    std::string username;

    std::string identity() const { return origin + "::" + username; }
};

CollisionKey collisionKeyOf(const VaultItemMetadata& item) {
    return CollisionKey{normalizeOrigin(item.origin.value_or(std::string())),
                        unicode_text::trimWhitespace(item.username.value_or(std::string()))};
}

// Only credential items with an origin take part in collisions; passkeys never do.
bool canCollide(const VaultItemMetadata& item) {
    return item.kind == VaultItemKind::credential && item.origin.has_value();
}

bool sameKey(const CollisionKey& a, const CollisionKey& b) {
    return unicode_text::canonicallyEqual(a.origin, b.origin) &&
           unicode_text::canonicallyEqual(a.username, b.username);
}

// Groups are keyed by the pair rather than by the joined identity text: an origin or a user name
// containing "::" would otherwise make two different pairs join to the same identity. The length
// prefix keeps the pair unambiguous, and the canonical forms make equivalent spellings meet.
std::string groupingKey(const CollisionKey& key) {
    const std::string origin = unicode_text::nfc(key.origin);
    return std::to_string(origin.size()) + ":" + origin + unicode_text::nfc(key.username);
}

bool containsText(const std::vector<std::string>& list, std::string_view text) {
    return std::any_of(list.begin(), list.end(), [&](const std::string& entry) {
        return unicode_text::canonicallyEqual(entry, text);
    });
}

}  // namespace

std::vector<VaultCollisionGroup> detectCollisions(const std::vector<VaultItemMetadata>& items) {
    // Members of each key, in input order, and the keys in the order they were first met.
    std::vector<std::vector<const VaultItemMetadata*>> pending;
    std::unordered_map<std::string, std::size_t> indexByKey;
    for (const VaultItemMetadata& item : items) {
        if (!canCollide(item)) {
            continue;
        }
        const auto [it, inserted] =
            indexByKey.try_emplace(groupingKey(collisionKeyOf(item)), pending.size());
        if (inserted) {
            pending.emplace_back();
        }
        pending[it->second].push_back(&item);
    }

    std::vector<VaultCollisionGroup> groups;
    for (std::vector<const VaultItemMetadata*>& members : pending) {
        if (members.size() < 2) {
            continue;
        }
        std::stable_sort(members.begin(), members.end(),
                         [](const VaultItemMetadata* a, const VaultItemMetadata* b) {
                             return unicode_text::canonicalCompare(a->itemId, b->itemId) < 0;
                         });
        // The group is described by its first item in itemId order; all members agree on the key
        // up to canonical equivalence.
        const CollisionKey first = collisionKeyOf(*members.front());
        VaultCollisionGroup group;
        group.identity = first.identity();
        group.origin = first.origin;
        if (!first.username.empty()) {
            group.username = first.username;
        }
        group.items.reserve(members.size());
        for (const VaultItemMetadata* member : members) {
            group.items.push_back(*member);
        }
        groups.push_back(std::move(group));
    }
    // Origin and user name break ties between equal identities, so the order never depends on
    // the order in which the groups were met. Canonical forms compare in code-point order byte
    // for byte, so they are worked out once per group rather than once per comparison, and
    // indices are sorted rather than the groups, which carry copies of their items.
    struct SortKey {
        std::string identity;
        std::string origin;
        std::string username;
        std::size_t index;
    };
    std::vector<SortKey> keys;
    keys.reserve(groups.size());
    for (std::size_t i = 0; i < groups.size(); ++i) {
        keys.push_back(SortKey{unicode_text::nfc(groups[i].identity),
                               unicode_text::nfc(groups[i].origin),
                               unicode_text::nfc(groups[i].username.value_or("")), i});
    }
    std::sort(keys.begin(), keys.end(), [](const SortKey& a, const SortKey& b) {
        return std::tie(a.identity, a.origin, a.username) <
               std::tie(b.identity, b.origin, b.username);
    });
    std::vector<VaultCollisionGroup> sorted;
    sorted.reserve(groups.size());
    for (const SortKey& key : keys) {
        sorted.push_back(std::move(groups[key.index]));
    }
    return sorted;
}

std::optional<VaultCollisionResolutionPlan> resolveCollisionPlan(
    std::string_view keepItemId, const std::vector<std::string>& discardItemIds,
    const std::vector<VaultItemMetadata>& items, const VaultGrantsSnapshot& grants) {
    // Valid item identifiers are lower-case ASCII, which no other text is canonically equivalent
    // to, so once validated they compare byte for byte.
    if (!isValidItemId(keepItemId) || discardItemIds.empty()) {
        return std::nullopt;
    }
    for (const std::string& discardId : discardItemIds) {
        if (!isValidItemId(discardId) || discardId == keepItemId) {
            return std::nullopt;
        }
    }
    const auto kept = std::find_if(items.begin(), items.end(), [&](const VaultItemMetadata& item) {
        return item.itemId == keepItemId;
    });
    if (kept == items.end()) {
        return std::nullopt;
    }

    std::vector<std::string> itemsToRemove = discardItemIds;
    std::sort(itemsToRemove.begin(), itemsToRemove.end());
    // Every discard identifier must be distinct and name an item. Counting the matching items
    // alone is not enough when the item list repeats an identifier: [a, b] against an item list
    // holding a twice and no b would pass the count and schedule b, which does not exist.
    if (std::adjacent_find(itemsToRemove.begin(), itemsToRemove.end()) != itemsToRemove.end()) {
        return std::nullopt;
    }
    std::vector<const VaultItemMetadata*> discarded;
    for (const VaultItemMetadata& item : items) {
        if (std::binary_search(itemsToRemove.begin(), itemsToRemove.end(), item.itemId)) {
            discarded.push_back(&item);
        }
    }
    if (discarded.size() != discardItemIds.size()) {
        return std::nullopt;
    }
    for (const std::string& discardId : discardItemIds) {
        if (std::none_of(discarded.begin(), discarded.end(), [&](const VaultItemMetadata* item) {
                return item->itemId == discardId;
            })) {
            return std::nullopt;
        }
    }

    // Only items that detectCollisions can group are resolved. A passkey has no origin and no
    // user name, so it would otherwise match a credential whose origin normalises to nothing
    // (such as "https://.") and be deleted by the plan; a removed passkey cannot be recreated.
    if (!canCollide(*kept)) {
        return std::nullopt;
    }
    const CollisionKey keptKey = collisionKeyOf(*kept);
    for (const VaultItemMetadata* item : discarded) {
        if (!canCollide(*item) || !sameKey(collisionKeyOf(*item), keptKey)) {
            return std::nullopt;
        }
    }

    VaultCollisionResolutionPlan plan;
    plan.keepItemId = std::string(keepItemId);
    plan.discardItemIds = discardItemIds;
    // Realms that reach a discarded variant through their list keep their access through the
    // kept item. Mode all already covers it and mode none never had it.
    for (const auto& entry : grants.grants) {
        // Named references rather than a structured binding: the lambda below captures them.
        const std::string& realmId = entry.first;
        const VaultRealmGrant& grant = entry.second;
        if (grant.mode != VaultGrantMode::list || containsText(grant.items, keepItemId)) {
            continue;
        }
        const bool listsDiscarded =
            std::any_of(discardItemIds.begin(), discardItemIds.end(),
                        [&](const std::string& id) { return containsText(grant.items, id); });
        if (listsDiscarded) {
            plan.grantsToAdd.push_back(VaultGrantAddition{realmId, plan.keepItemId});
        }
    }
    std::stable_sort(plan.grantsToAdd.begin(), plan.grantsToAdd.end(),
                     [](const VaultGrantAddition& a, const VaultGrantAddition& b) {
                         return unicode_text::canonicalCompare(a.realmId, b.realmId) < 0;
                     });
    plan.itemsToRemove = std::move(itemsToRemove);
    return plan;
}

}  // namespace quillmar::GuiModel
