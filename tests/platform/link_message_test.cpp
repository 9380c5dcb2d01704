/*
 * Tests the link wire format. A round trip must restore the links, and every truncated prefix must
 * read as incomplete, not invalid. Each malformed variant must read as invalid, and the encoder
 * must refuse the same limits. The helpers build messages by hand: "QLNK", a version byte and a
 * two-byte big-endian count, then each link as a four-byte big-endian length followed by its
 * bytes.
 */
#include "platform/link_message.h"

#include <gtest/gtest.h>

namespace quillmar {
namespace {

// The high byte comes first: a count of 17 gives bytes 0x00 and 0x11.
std::string header(unsigned char version, unsigned count) {
    std::string out = "QLNK";
    out.push_back(static_cast<char>(version));
    out.push_back(static_cast<char>(count >> 8));
    out.push_back(static_cast<char>(count & 0xFF));
    return out;
}

// Big-endian: 16385 (0x4001) gives bytes 00 00 40 01.
std::string lengthPrefix(std::uint32_t n) {
    return {static_cast<char>(n >> 24), static_cast<char>((n >> 16) & 0xFF),
            static_cast<char>((n >> 8) & 0xFF), static_cast<char>(n & 0xFF)};
}

TEST(LinkMessage, RoundTripAndEveryPrefixIsIncomplete) {
    const std::vector<std::string> links = {"quillmar-browser://pair?realm=a",
                                            std::string(300, 'x')};
    const std::string message = encodeLinkMessage(links);
    ASSERT_FALSE(message.empty());
    const LinkMessageDecoding whole = decodeLinkMessage(message);
    EXPECT_EQ(whole.state, LinkMessageState::complete);
    EXPECT_EQ(whole.links, links);
    // Every strict prefix, the empty one included, must be reported as needing more bytes rather
    // than rejected.
    for (std::size_t n = 0; n < message.size(); ++n) {
        EXPECT_EQ(decodeLinkMessage(std::string_view(message).substr(0, n)).state,
                  LinkMessageState::incomplete)
            << n;
    }
}

TEST(LinkMessage, AnythingElseIsInvalid) {
    const std::string one = header(1, 1) + lengthPrefix(3) + "abc";
    ASSERT_EQ(decodeLinkMessage(one).state, LinkMessageState::complete);
    // Together these cases bound a message to version 1, 1 to 16 links, and links of 1 to 16384
    // bytes each, with nothing after the last link.
    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"other magic", "GET / HTTP/1.1\r\n"},
        {"other version", header(2, 1) + lengthPrefix(3) + "abc"},
        {"no links", header(1, 0)},
        {"too many links", header(1, 17)},
        {"empty link", header(1, 1) + lengthPrefix(0)},
        {"link too long", header(1, 1) + lengthPrefix(16385)},
        {"trailing bytes", one + "x"},
        {"oversized stream", std::string(kMaxLinkMessageBytes + 1, 'Q')},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(decodeLinkMessage(c.bytes).state, LinkMessageState::invalid) << c.name;
    }
}

TEST(LinkMessage, EncoderKeepsTheSameLimits) {
    EXPECT_TRUE(encodeLinkMessage({}).empty());
    EXPECT_TRUE(encodeLinkMessage(std::vector<std::string>(17, "x")).empty());
    EXPECT_TRUE(encodeLinkMessage({std::string(16385, 'x')}).empty());
    // Sixteen links of the maximum length still encode. By the layout above, such a message is 7 +
    // 16 × (4 + 16384) = 262,215 bytes.
    EXPECT_FALSE(encodeLinkMessage(std::vector<std::string>(16, std::string(16384, 'x'))).empty());
}

}  // namespace
}  // namespace quillmar
