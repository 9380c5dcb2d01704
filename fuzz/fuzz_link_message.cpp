// The message a second launch sends to the running launcher, read as it arrives on the socket.
// The reader acts on each prefix as soon as it is there: "incomplete" keeps the connection
// waiting, "invalid" drops it. So a message a sender could have written must never look invalid
// part way through, must be complete exactly once it has all arrived, and must give back the
// links that were sent; bytes that are not such a message must be dropped whole.
//
// Each input is used twice: as bytes off the socket, and as the links of a message to encode,
// separated by NUL bytes. The largest message (16 links of 16,384 bytes) only fits with a larger
// -max_len than libFuzzer's default, which the target sets for itself.

#include "fuzz/fuzz_support.h"
#include "platform/link_message.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace {

using quillmar::decodeLinkMessage;
using quillmar::LinkMessageState;
using quillmar::fuzzing::require;

// Room for the largest message and some bytes past it.
constexpr const char* kMaxLenFlag = "-max_len=270000";
static_assert(quillmar::kMaxLinkMessageBytes < 270000);

// A whole message, fed as the socket might deliver it: every proper prefix is a message still on
// its way, one byte more is not a message we sent.
void checkWholeMessage(std::string_view message, const std::vector<std::string>& links) {
    const quillmar::LinkMessageDecoding decoded = decodeLinkMessage(message);
    require(decoded.state == LinkMessageState::complete && decoded.links == links);
    require(quillmar::encodeLinkMessage(decoded.links) == message);
    for (std::size_t size = 0; size < message.size(); ++size) {
        const quillmar::LinkMessageDecoding prefix = decodeLinkMessage(message.substr(0, size));
        require(prefix.state == LinkMessageState::incomplete && prefix.links.empty());
    }
    require(decodeLinkMessage(std::string(message) + '\0').state == LinkMessageState::invalid);
}

void checkReceived(std::string_view bytes) {
    const quillmar::LinkMessageDecoding decoded = decodeLinkMessage(bytes);
    switch (decoded.state) {
        case LinkMessageState::complete:
            checkWholeMessage(bytes, decoded.links);
            break;
        case LinkMessageState::invalid:
            // Dropped for good: no later byte could have made it a message.
            require(decoded.links.empty());
            require(decodeLinkMessage(std::string(bytes) + '\x01').state ==
                    LinkMessageState::invalid);
            break;
        case LinkMessageState::incomplete:
            require(decoded.links.empty());
            break;
    }
}

void checkSent(const std::vector<std::string>& links) {
    const std::string message = quillmar::encodeLinkMessage(links);
    bool withinLimits = !links.empty() && links.size() <= quillmar::kMaxForwardedLinks;
    for (const std::string& link : links) {
        withinLimits =
            withinLimits && !link.empty() && link.size() <= quillmar::kMaxForwardedLinkBytes;
    }
    require(message.empty() != withinLimits);
    if (withinLimits) {
        checkWholeMessage(message, links);
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    quillmar::fuzzing::addDefaultFlag(argc, argv, kMaxLenFlag);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    checkReceived(bytes);
    std::vector<std::string> links;
    for (const std::string_view part : quillmar::fuzzing::splitAtNul(bytes)) {
        links.emplace_back(part);
    }
    checkSent(links);
    return 0;
}
