// Passkey-list parser: arbitrary bytes must never crash it, and a list it accepts must be one the
// vault window can act on and that means exactly what it says:
// - every account passes the command contract's own rule, so removing any listed passkey builds
//   a command instead of being refused;
// - no relying party holds a NUL byte;
// - the list written back reads back as the same list.

#include "fuzz/fuzz_support.h"
#include "fuzz/vault_documents.h"
#include "model/gui_model_vault.h"
#include "vault/vault_gui_contract.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace {

using quillmar::fuzzing::require;
namespace Contract = quillmar::VaultGUIContract;
namespace GuiModel = quillmar::GuiModel;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto passkeys = GuiModel::parseVaultPasskeyMetadataListStrict(text);
    if (!passkeys) {
        return 0;
    }
    for (const quillmar::VaultPasskeyMetadata& passkey : *passkeys) {
        require(Contract::isSafePasskeyAccount(passkey.account));
        require(!Contract::passkeyRemoveArguments("fuzz", "2024-01-01T00:00:00Z", passkey.account)
                     .empty());
        require(!passkey.rpId || passkey.rpId->find('\0') == std::string::npos);
    }
    quillmar::fuzzing::checkWritesBack(*passkeys, GuiModel::parseVaultPasskeyMetadataListStrict,
                                       quillmar::fuzzing::writePasskeyList);
    return 0;
}
