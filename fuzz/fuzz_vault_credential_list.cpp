// Credential-list parser: arbitrary bytes must never crash it, and a list it accepts must be one
// the vault window can act on and that means exactly what it says:
// - every account passes the command contract's own rule, so editing, removing or revealing any
//   listed credential builds a command instead of being refused;
// - every origin is a valid HTTPS origin;
// - the list written back reads back as the same list.

#include "fuzz/fuzz_support.h"
#include "fuzz/vault_documents.h"
#include "model/gui_model.h"
#include "model/gui_model_vault.h"
#include "vault/vault_gui_contract.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace {

using quillmar::fuzzing::require;
namespace Contract = quillmar::VaultGUIContract;
namespace GuiModel = quillmar::GuiModel;

constexpr std::string_view kRealm = "fuzz";
constexpr std::string_view kCreatedAt = "2024-01-01T00:00:00Z";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto credentials = GuiModel::parseVaultCredentialMetadataListStrict(text);
    if (!credentials) {
        return 0;
    }
    for (const quillmar::VaultCredentialMetadata& credential : *credentials) {
        require(Contract::isSafeCredentialAccount(credential.account));
        require(
            !Contract::credentialUpdateArguments(kRealm, kCreatedAt, credential.account).empty());
        require(
            !Contract::credentialRemoveArguments(kRealm, kCreatedAt, credential.account).empty());
        require(
            !Contract::credentialRevealArguments(kRealm, kCreatedAt, credential.account).empty());
        require(GuiModel::isValidHttpsOrigin(credential.origin));
    }
    quillmar::fuzzing::checkWritesBack(*credentials,
                                       GuiModel::parseVaultCredentialMetadataListStrict,
                                       quillmar::fuzzing::writeCredentialList);
    return 0;
}
