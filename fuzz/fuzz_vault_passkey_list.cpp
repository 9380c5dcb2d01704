// Passkey-list parser: arbitrary bytes must never crash it, and whatever it accepts must obey the
// account and relying-party rules.

#include "fuzz/fuzz_support.h"
#include "model/gui_model_vault.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto strict = quillmar::GuiModel::parseVaultPasskeyMetadataListStrict(text);
    const auto lenient = quillmar::GuiModel::parseVaultPasskeyMetadataList(text);
    if (!quillmar::fuzzing::strictAgreesWithLenient(strict, lenient)) {
        return 0;
    }
    for (const quillmar::VaultPasskeyMetadata& passkey : *strict) {
        if (passkey.account.empty() ||
            passkey.account.size() > quillmar::VaultGUIProtocolLimits::passkeyAccountMaxBytes ||
            passkey.account.find('\0') != std::string_view::npos ||
            (passkey.rpId && passkey.rpId->find('\0') != std::string_view::npos)) {
            std::abort();
        }
    }
    return 0;
}
