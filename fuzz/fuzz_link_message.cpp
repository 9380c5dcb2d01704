// The message a second launch sends to the running launcher: whatever arrives on the socket must
// be decoded without harm, and whatever decodes must re-encode to the very same bytes.

#include "platform/link_message.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const quillmar::LinkMessageDecoding decoded = quillmar::decodeLinkMessage(bytes);
    if (decoded.state == quillmar::LinkMessageState::complete) {
        if (quillmar::encodeLinkMessage(decoded.links) != bytes) {
            std::abort();
        }
    }
    // A prefix of a message that decodes is never taken for a whole one.
    if (size > 0 && decoded.state == quillmar::LinkMessageState::complete &&
        quillmar::decodeLinkMessage(bytes.substr(0, size - 1)).state ==
            quillmar::LinkMessageState::complete) {
        std::abort();
    }
    return 0;
}
