// Credential-list parser: arbitrary bytes must never crash it, and whatever it accepts must obey
// the rules the vault window relies on.

#include "fuzz/fuzz_support.h"
#include "model/gui_model_vault.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto strict = quillmar::GuiModel::parseVaultCredentialMetadataListStrict(text);
    const auto lenient = quillmar::GuiModel::parseVaultCredentialMetadataList(text);
    if (!quillmar::fuzzing::strictAgreesWithLenient(strict, lenient)) {
        return 0;
    }
    for (const quillmar::VaultCredentialMetadata& credential : *strict) {
        if (credential.account.empty() ||
            credential.account.size() >
                quillmar::VaultGUIProtocolLimits::credentialAccountMaxBytes ||
            !quillmar::GuiModel::isValidHttpsOrigin(credential.origin)) {
            std::abort();
        }
    }
    return 0;
}
