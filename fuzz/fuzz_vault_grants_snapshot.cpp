// Grants-snapshot parser: arbitrary bytes must never crash it, and an accepted snapshot must
// hold only safe realm keys, matching realm identifiers and valid listed items.

#include "model/gui_model.h"
#include "model/gui_model_vault.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

void check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using quillmar::VaultGrantMode;
    namespace GuiModel = quillmar::GuiModel;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto snapshot = GuiModel::parseVaultGrantsSnapshotStrict(text);
    if (!snapshot) {
        return 0;
    }
    check(snapshot->version == 1 && snapshot->generation >= 0);
    for (const auto& [realmId, grant] : snapshot->grants) {
        check(GuiModel::isSafeIdentifier(realmId) && grant.realmId == realmId);
        check(grant.mode == VaultGrantMode::list || grant.items.empty());
        for (const std::string& item : grant.items) {
            check(GuiModel::isValidItemId(item));
            check(snapshot->isItemGranted(realmId, item));
        }
        const auto widened =
            GuiModel::transitionGrantMode(GuiModel::transitionGrantMode(grant, VaultGrantMode::all),
                                          VaultGrantMode::list, grant.items);
        check(widened.realmId == realmId && widened.mode == VaultGrantMode::list);
    }
    return 0;
}
