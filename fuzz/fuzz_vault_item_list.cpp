// Item-list parser: arbitrary bytes must never crash it, accepted items must respect the
// per-kind field sets, and collision detection and planning must cope with whatever it accepts.

#include "fuzz/fuzz_support.h"
#include "model/gui_model_vault.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>
#include <vector>

using quillmar::fuzzing::require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using quillmar::VaultItemKind;
    namespace GuiModel = quillmar::GuiModel;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto strict = GuiModel::parseVaultItemMetadataListStrict(text);
    const auto lenient = GuiModel::parseVaultItemMetadataList(text);
    if (!quillmar::fuzzing::strictAgreesWithLenient(strict, lenient)) {
        return 0;
    }
    for (const quillmar::VaultItemMetadata& item : *strict) {
        require(GuiModel::isValidItemId(item.itemId) && item.version >= 1);
        if (item.kind == VaultItemKind::credential) {
            require(item.origin && GuiModel::isValidHttpsOrigin(*item.origin) && !item.rpId &&
                    !item.signCountMode);
        } else {
            require(!item.origin && !item.username && !item.hasPassword && !item.hasTotp);
        }
    }
    // With unique identifiers every group resolves: keeping its first member and discarding the
    // others is consistent. A list that repeats an identifier may leave a group without a plan.
    std::set<std::string> ids;
    for (const quillmar::VaultItemMetadata& item : *strict) {
        ids.insert(item.itemId);
    }
    const bool uniqueIds = ids.size() == strict->size();
    for (const quillmar::VaultCollisionGroup& group : GuiModel::detectCollisions(*strict)) {
        require(group.items.size() >= 2);
        std::vector<std::string> discards;
        for (std::size_t i = 1; i < group.items.size(); ++i) {
            discards.push_back(group.items[i].itemId);
        }
        const auto plan =
            GuiModel::resolveCollisionPlan(group.items[0].itemId, discards, *strict, {});
        require(plan.has_value() || !uniqueIds);
        if (plan) {
            require(plan->itemsToRemove.size() == discards.size() && plan->grantsToAdd.empty());
        }
    }
    return 0;
}
