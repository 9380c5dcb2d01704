/*
 * Reads the vault window's lists with one control-tool command per list, parses them strictly,
 * then sorts them and loads them into a VaultRefreshState. listOutput runs a command and yields
 * its output only when usable, parsed hands that output to a parser or yields nothing, and
 * loadVaultLists chains the two for each list, checking the cancellation token between commands.
 * applyVaultLists then decides from the credentials and passkeys alone whether the refresh counts
 * as a success.
 */
#include "vault_window/vault_list_loader.h"

#include "model/gui_model.h"
#include "model/gui_model_vault.h"
#include "process/cancellation_token.h"
#include "process/child_process.h"
#include "vault/vault_command_runner.h"
#include "vault/vault_gui_contract.h"
#include "vault_window/vault_refresh_state.h"

#include <algorithm>
#include <string_view>
#include <utility>

namespace quillmar {
namespace {

// One list command's output, when it may be used. An argument list the contract refused is never
// run.
std::optional<VaultSecretBuffer> listOutput(const ExecPaths& paths,
                                            const std::vector<std::string>& arguments,
                                            const ChildCancellation& cancellation) {
    if (arguments.empty()) {
        return std::nullopt;
    }
    BoundedVaultProcessResult result =
        VaultCommandRunner::run(paths, arguments, VaultCommandRunner::listOptions(cancellation));
    // An unusable output yields nothing, so the parser never sees it and that list stays empty in
    // VaultRefreshLists.
    if (!result.outputUsable()) {
        return std::nullopt;
    }
    return std::move(result.output);
}

// The return type is whatever the parser returns for a string_view; returning std::nullopt here
// only compiles because each parser returns an optional.
template <typename Parse>
auto parsed(const std::optional<VaultSecretBuffer>& output, Parse parse)
    -> decltype(parse(std::string_view())) {
    if (!output) {
        return std::nullopt;
    }
    return parse(output->view());
}

}  // namespace

VaultRefreshLists loadVaultLists(const ExecPaths& paths, const std::string& realmId,
                                 const std::string& realmCreatedAt,
                                 const ChildCancellation& cancellation) {
    // A null token means the refresh cannot be cancelled, so all five commands then run.
    const auto cancelled = [&] {
        return cancellation.token != nullptr && cancellation.token->isCancelled();
    };
    const auto load = [&](const std::vector<std::string>& arguments, auto parse) {
        // The buffer returned by listOutput is a temporary that lives until the end of this full
        // expression, so the view parse reads stays valid while it parses.
        return parsed(listOutput(paths, arguments, cancellation), parse);
    };
    VaultRefreshLists lists;
    lists.credentials = load(VaultGUIContract::credentialListArguments(realmId, realmCreatedAt),
                             GuiModel::parseVaultCredentialMetadataListStrict);
    // Checked after each command, never before the first, so the credential list is always
    // attempted; once cancelled, every later list stays nothing.
    if (cancelled()) {
        return lists;
    }
    lists.passkeys = load(VaultGUIContract::passkeyListArguments(realmId, realmCreatedAt),
                          GuiModel::parseVaultPasskeyMetadataListStrict);
    if (cancelled()) {
        return lists;
    }
    lists.items = load(VaultGUIContract::itemListArguments(std::nullopt),
                       GuiModel::parseVaultItemMetadataListStrict);
    if (cancelled()) {
        return lists;
    }
    lists.grantsSnapshot = load(VaultGUIContract::grantsListArguments(std::nullopt),
                                GuiModel::parseVaultGrantsSnapshotStrict);
    if (cancelled()) {
        return lists;
    }
    lists.realms = load(GuiModel::realmsListArguments(), GuiModel::parseRealmsListStrict);
    return lists;
}

void sortVaultLists(std::vector<VaultCredentialMetadata>& credentials,
                    std::vector<VaultPasskeyMetadata>& passkeys,
                    std::vector<VaultItemMetadata>& items, std::vector<QuillmarRealm>& realms) {
    std::stable_sort(credentials.begin(), credentials.end(),
                     [](const VaultCredentialMetadata& a, const VaultCredentialMetadata& b) {
                         return a.account < b.account;
                     });
    std::stable_sort(passkeys.begin(), passkeys.end(),
                     [](const VaultPasskeyMetadata& a, const VaultPasskeyMetadata& b) {
                         return a.account < b.account;
                     });
    // Static so that the reference returned by itemKey still refers to a live string after the
    // lambda returns.
    static const std::string kNoKey;
    const auto itemKey = [](const VaultItemMetadata& item) -> const std::string& {
        // The origin wins when an item has both: an item with origin "b" and rpId "a" sorts under
        // "b".
        if (item.origin) {
            return *item.origin;
        }
        return item.rpId ? *item.rpId : kNoKey;
    };
    std::stable_sort(items.begin(), items.end(),
                     [&](const VaultItemMetadata& a, const VaultItemMetadata& b) {
                         return itemKey(a) < itemKey(b);
                     });
    std::stable_sort(realms.begin(), realms.end(),
                     [](const QuillmarRealm& a, const QuillmarRealm& b) {
                         return a.displayName < b.displayName;
                     });
}

bool applyVaultLists(VaultRefreshState& state, VaultRefreshLists lists) {
    // Either per-realm list missing makes the whole refresh a failure, even when items, grants and
    // realms did load.
    if (!lists.credentials || !lists.passkeys) {
        state.applyFailure();
        return false;
    }
    // value_or on the moved optional moves the vector out instead of copying it.
    std::vector<VaultItemMetadata> items =
        std::move(lists.items).value_or(std::vector<VaultItemMetadata>());
    std::vector<QuillmarRealm> realms =
        std::move(lists.realms).value_or(std::vector<QuillmarRealm>());
    // Sorted before applySuccess so the state only ever holds lists in display order.
    sortVaultLists(*lists.credentials, *lists.passkeys, items, realms);
    state.applySuccess(
        std::move(*lists.credentials), std::move(*lists.passkeys), std::move(items),
        std::move(lists.grantsSnapshot).value_or(VaultRefreshState::emptyGrantsSnapshot()),
        std::move(realms));
    return true;
}

}  // namespace quillmar
