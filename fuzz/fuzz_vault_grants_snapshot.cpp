// Grants-snapshot parser: arbitrary bytes must never crash it, and an accepted snapshot must
// hold only safe realm keys, matching realm identifiers and valid listed items.

#include "fuzz/fuzz_support.h"
#include "model/gui_model.h"
#include "model/gui_model_vault.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

using quillmar::fuzzing::require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using quillmar::VaultGrantMode;
    namespace GuiModel = quillmar::GuiModel;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto snapshot = GuiModel::parseVaultGrantsSnapshotStrict(text);
    if (!snapshot) {
        return 0;
    }
    require(snapshot->version == 1 && snapshot->generation >= 0);
    for (const auto& [realmId, grant] : snapshot->grants) {
        require(GuiModel::isSafeIdentifier(realmId) && grant.realmId == realmId);
        require(grant.mode == VaultGrantMode::list || grant.items.empty());
        for (const std::string& item : grant.items) {
            require(GuiModel::isValidItemId(item));
            require(snapshot->isItemGranted(realmId, item));
        }
        const auto widened =
            GuiModel::transitionGrantMode(GuiModel::transitionGrantMode(grant, VaultGrantMode::all),
                                          VaultGrantMode::list, grant.items);
        require(widened.realmId == realmId && widened.mode == VaultGrantMode::list);
    }
    return 0;
}
