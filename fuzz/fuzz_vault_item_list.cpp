// Item-list parser and collision detection under libFuzzer. Besides crashes and sanitizer
// reports, the target traps when a promise breaks:
// - accepted items respect the per-kind field sets, and every identifier passes the command
//   contract's rule, so updating, removing or revealing any listed item builds a command;
// - the list written back reads back as the same list;
// - the collision groups hold exactly the credential items that share a normalised origin and
//   trimmed user name (up to canonical equivalence), every such set of two or more and nothing
//   else, each group by identifier, and the groups do not depend on the order of the list;
// - with unique identifiers, keeping any member of a group and discarding the others is a
//   consistent resolution.

#include "fuzz/fuzz_support.h"
#include "fuzz/vault_documents.h"
#include "model/gui_model_vault.h"
#include "model/unicode_text.h"
#include "vault/vault_gui_contract.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

using quillmar::VaultCollisionGroup;
using quillmar::VaultItemKind;
using quillmar::VaultItemMetadata;
using quillmar::fuzzing::require;
namespace Contract = quillmar::VaultGUIContract;
namespace GuiModel = quillmar::GuiModel;
namespace text = quillmar::unicode_text;

void checkItem(const VaultItemMetadata& item) {
    require(GuiModel::isValidItemId(item.itemId) && item.version >= 1);
    require(!Contract::itemUpdateArguments(item.itemId).empty() &&
            !Contract::itemRemoveArguments(item.itemId).empty() &&
            !Contract::itemRevealArguments(item.itemId).empty());
    if (item.kind == VaultItemKind::credential) {
        require(item.origin && GuiModel::isValidHttpsOrigin(*item.origin) && !item.rpId &&
                !item.signCountMode);
    } else {
        require(!item.origin && !item.username && !item.hasPassword && !item.hasTotp);
    }
}

// What makes two credential items the same account on the same site, in canonical form.
using CollisionKey = std::pair<std::string, std::string>;

CollisionKey collisionKey(const VaultItemMetadata& item) {
    return {text::nfc(GuiModel::normalizeOrigin(*item.origin)),
            text::nfc(text::trimWhitespace(item.username.value_or("")))};
}

void checkGroups(const std::vector<VaultItemMetadata>& items,
                 const std::vector<VaultCollisionGroup>& groups) {
    std::map<CollisionKey, std::vector<VaultItemMetadata>> sharing;
    for (const VaultItemMetadata& item : items) {
        if (item.kind == VaultItemKind::credential) {
            sharing[collisionKey(item)].push_back(item);
        }
    }
    std::size_t expectedGroups = 0;
    for (const auto& [key, members] : sharing) {
        expectedGroups += members.size() >= 2 ? 1 : 0;
    }
    require(groups.size() == expectedGroups);

    std::set<CollisionKey> seen;
    for (std::size_t g = 0; g < groups.size(); ++g) {
        const VaultCollisionGroup& group = groups[g];
        require(group.items.size() >= 2);
        const CollisionKey key = collisionKey(group.items.front());
        require(seen.insert(key).second);
        const std::vector<VaultItemMetadata>& members = sharing[key];
        require(std::is_permutation(group.items.begin(), group.items.end(), members.begin(),
                                    members.end()));
        for (std::size_t i = 1; i < group.items.size(); ++i) {
            require(group.items[i - 1].itemId <= group.items[i].itemId);
        }
        require(text::canonicallyEqual(group.origin, key.first));
        require(group.username.has_value() != key.second.empty() &&
                (!group.username || text::canonicallyEqual(*group.username, key.second)));
        require(group.identity == group.origin + "::" + group.username.value_or(""));
        if (g > 0) {
            require(text::canonicalCompare(groups[g - 1].identity, group.identity) <= 0);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const auto items = GuiModel::parseVaultItemMetadataListStrict(input);
    if (!items) {
        return 0;
    }
    for (const VaultItemMetadata& item : *items) {
        checkItem(item);
    }
    quillmar::fuzzing::checkWritesBack(*items, GuiModel::parseVaultItemMetadataListStrict,
                                       quillmar::fuzzing::writeItemList);

    const std::vector<VaultCollisionGroup> groups = GuiModel::detectCollisions(*items);
    checkGroups(*items, groups);

    std::set<std::string> ids;
    for (const VaultItemMetadata& item : *items) {
        ids.insert(item.itemId);
    }
    if (ids.size() != items->size()) {
        return 0;  // a repeated identifier may leave a group without an order or a plan
    }
    const std::vector<VaultItemMetadata> reversed(items->rbegin(), items->rend());
    require(GuiModel::detectCollisions(reversed) == groups);
    for (const VaultCollisionGroup& group : groups) {
        std::vector<std::string> discards;
        for (std::size_t i = 1; i < group.items.size(); ++i) {
            discards.push_back(group.items[i].itemId);
        }
        const auto plan =
            GuiModel::resolveCollisionPlan(group.items[0].itemId, discards, *items, {});
        require(plan.has_value() && plan->itemsToRemove.size() == discards.size() &&
                plan->grantsToAdd.empty());
    }
    return 0;
}
