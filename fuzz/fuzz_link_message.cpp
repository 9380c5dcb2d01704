// The message a second launch sends to the running launcher: whatever arrives on the socket must
// be decoded without harm, and whatever decodes must re-encode to the very same bytes.

#include "fuzz/fuzz_support.h"
#include "platform/link_message.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const quillmar::LinkMessageDecoding decoded = quillmar::decodeLinkMessage(bytes);
    using quillmar::fuzzing::require;
    if (decoded.state == quillmar::LinkMessageState::complete) {
        require(quillmar::encodeLinkMessage(decoded.links) == bytes);
        // A prefix of a message that decodes is never taken for a whole one.
        require(quillmar::decodeLinkMessage(bytes.substr(0, size - 1)).state !=
                quillmar::LinkMessageState::complete);
    }
    return 0;
}
