#pragma once

// The message a second launch sends to the running launcher to hand over the links it was
// opened with: "QLNK", a version byte (1), a big-endian 16-bit count, then for each link a
// big-endian 32-bit length and its bytes. Sizes are bounded; anything else is dropped whole.
// Qt-free, so it can be fuzzed on its own.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillmar {

inline constexpr std::size_t kMaxForwardedLinks = 16;
// A pairing link holds at most a 4096-byte ticket, a 128-byte label, a realm and an origin; with
// percent-encoding tripling every byte this still leaves room.
inline constexpr std::size_t kMaxForwardedLinkBytes = 16384;
inline constexpr std::size_t kLinkMessageHeaderBytes = 7;
inline constexpr std::size_t kMaxLinkMessageBytes =
    kLinkMessageHeaderBytes + kMaxForwardedLinks * (4 + kMaxForwardedLinkBytes);

// Empty when there is nothing to send or a limit is broken (too many links, one too long).
std::string encodeLinkMessage(const std::vector<std::string>& links);

enum class LinkMessageState { incomplete, complete, invalid };

struct LinkMessageDecoding {
    LinkMessageState state = LinkMessageState::incomplete;
    std::vector<std::string> links;  // set when complete
};

// Decodes what has arrived so far. `complete` needs the exact message, with nothing after it;
// `invalid` as soon as the bytes cannot be the start of a valid message.
LinkMessageDecoding decodeLinkMessage(std::string_view bytes);

}  // namespace quillmar
