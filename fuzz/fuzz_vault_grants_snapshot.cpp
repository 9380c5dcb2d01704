// Grants snapshot and grant-mode switches under libFuzzer.
//
// Input: a grants snapshot document, then any number of would-be item identifiers, each after a
// NUL byte. Besides crashes and sanitizer reports, the target traps when a promise breaks:
// - an accepted snapshot holds only safe realm keys, each grant named by its key, items only in
//   list mode and only valid identifiers there, and it writes back to an equal snapshot;
// - a realm reaches exactly what its grant says: every item in mode all, the listed items in
//   mode list, nothing in mode none;
// - switching a grant to none or all empties its list; switching to list keeps a list as it is,
//   starts an empty one from none, and from all lists exactly the valid identifiers among the
//   items offered, sorted, each once.

#include "fuzz/fuzz_support.h"
#include "fuzz/vault_documents.h"
#include "model/gui_model.h"
#include "model/gui_model_vault.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace {

using quillmar::VaultGrantMode;
using quillmar::VaultRealmAccessState;
using quillmar::VaultRealmGrant;
using quillmar::fuzzing::require;
namespace GuiModel = quillmar::GuiModel;

void checkAccess(const quillmar::VaultGrantsSnapshot& snapshot, const VaultRealmGrant& grant,
                 const std::vector<std::string>& offered) {
    for (const std::string& item : offered) {
        const VaultRealmAccessState access = snapshot.accessState(grant.realmId, item);
        switch (grant.mode) {
            case VaultGrantMode::none:
                require(access == VaultRealmAccessState::denied());
                break;
            case VaultGrantMode::all:
                require(access == VaultRealmAccessState::granted(false));
                break;
            case VaultGrantMode::list: {
                // Valid identifiers are lower-case ASCII, so listed means listed byte for byte.
                const bool listed =
                    GuiModel::isValidItemId(item) &&
                    std::find(grant.items.begin(), grant.items.end(), item) != grant.items.end();
                require(access == (listed ? VaultRealmAccessState::granted(true)
                                          : VaultRealmAccessState::denied()));
                break;
            }
        }
        require(snapshot.isItemGranted(grant.realmId, item) == access.isGranted());
    }
}

void checkTransitions(const VaultRealmGrant& grant, const std::vector<std::string>& offered) {
    for (const VaultGrantMode target : {VaultGrantMode::none, VaultGrantMode::all}) {
        const VaultRealmGrant switched = GuiModel::transitionGrantMode(grant, target, offered);
        require(switched.realmId == grant.realmId && switched.mode == target &&
                switched.items.empty());
    }
    const VaultRealmGrant listed =
        GuiModel::transitionGrantMode(grant, VaultGrantMode::list, offered);
    require(listed.realmId == grant.realmId && listed.mode == VaultGrantMode::list);
    switch (grant.mode) {
        case VaultGrantMode::none:
            require(listed.items.empty());
            break;
        case VaultGrantMode::list:
            require(listed.items == grant.items);
            break;
        case VaultGrantMode::all: {
            std::set<std::string> valid;
            for (const std::string& item : offered) {
                if (GuiModel::isValidItemId(item)) {
                    valid.insert(item);
                }
            }
            require(listed.items == std::vector<std::string>(valid.begin(), valid.end()));
            break;
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::vector<std::string_view> parts = quillmar::fuzzing::splitAtNul(input);
    const auto snapshot = GuiModel::parseVaultGrantsSnapshotStrict(parts.front());
    if (!snapshot) {
        return 0;
    }
    require(snapshot->version == 1 && snapshot->generation >= 0);

    // Offered: every listed item of the snapshot (repeats included) and the rest of the input.
    std::vector<std::string> offered;
    for (const auto& [realmId, grant] : snapshot->grants) {
        require(GuiModel::isSafeIdentifier(realmId) && grant.realmId == realmId);
        require(grant.mode == VaultGrantMode::list || grant.items.empty());
        for (const std::string& item : grant.items) {
            require(GuiModel::isValidItemId(item));
            offered.push_back(item);
        }
    }
    offered.insert(offered.end(), parts.begin() + 1, parts.end());

    for (const auto& [realmId, grant] : snapshot->grants) {
        checkAccess(*snapshot, grant, offered);
        checkTransitions(grant, offered);
        // The same switches for the realm's grant once it is mode all.
        checkTransitions(VaultRealmGrant{realmId, VaultGrantMode::all, {}}, offered);
    }
    quillmar::fuzzing::checkWritesBack(*snapshot, GuiModel::parseVaultGrantsSnapshotStrict,
                                       quillmar::fuzzing::writeGrantsSnapshot);
    return 0;
}
