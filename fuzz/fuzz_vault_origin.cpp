// The two origin functions on arbitrary bytes: no crash, trimming never changes validity, and a
// valid bare host normalises to a valid bare host that normalises to itself.

#include "fuzz/fuzz_support.h"
#include "model/gui_model_vault.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace GuiModel = quillmar::GuiModel;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const bool valid = GuiModel::isValidHttpsOrigin(text);
    const std::string normalized = GuiModel::normalizeOrigin(text);
    using quillmar::fuzzing::require;
    require(GuiModel::isValidHttpsOrigin(" \t" + std::string(text) + "\n") == valid);
    if (valid && text.find("://") == std::string_view::npos) {
        require(GuiModel::isValidHttpsOrigin(normalized) &&
                GuiModel::normalizeOrigin(normalized) == normalized);
    }
    return 0;
}
