#include "platform/link_message.h"

#include <cstdint>

namespace quillmar {
namespace {

constexpr std::string_view kMagic = "QLNK";
constexpr unsigned char kVersion = 1;

void putBigEndian(std::string& out, std::uint32_t value, int bytes) {
    for (int shift = (bytes - 1) * 8; shift >= 0; shift -= 8) {
        out.push_back(static_cast<char>((value >> shift) & 0xFF));
    }
}

std::uint32_t getBigEndian(std::string_view bytes, std::size_t at, int count) {
    std::uint32_t value = 0;
    for (int i = 0; i < count; ++i) {
        value = (value << 8) | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
    }
    return value;
}

}  // namespace

std::string encodeLinkMessage(const std::vector<std::string>& links) {
    if (links.empty() || links.size() > kMaxForwardedLinks) {
        return {};
    }
    std::size_t total = kLinkMessageHeaderBytes;
    for (const std::string& link : links) {
        if (link.empty() || link.size() > kMaxForwardedLinkBytes) {
            return {};
        }
        total += 4 + link.size();
    }
    // Sized once: growing would leave copies of the tickets in freed memory.
    std::string out;
    out.reserve(total);
    out.append(kMagic);
    out.push_back(static_cast<char>(kVersion));
    putBigEndian(out, static_cast<std::uint32_t>(links.size()), 2);
    for (const std::string& link : links) {
        putBigEndian(out, static_cast<std::uint32_t>(link.size()), 4);
        out.append(link);
    }
    return out;
}

LinkMessageDecoding decodeLinkMessage(std::string_view bytes) {
    LinkMessageDecoding result;
    const auto invalid = [] { return LinkMessageDecoding{LinkMessageState::invalid, {}}; };
    if (bytes.size() > kMaxLinkMessageBytes) {
        return invalid();
    }
    // Every prefix is checked as soon as it is there, so a wrong peer is dropped early.
    const std::size_t magicSeen = std::min(bytes.size(), kMagic.size());
    if (bytes.substr(0, magicSeen) != kMagic.substr(0, magicSeen)) {
        return invalid();
    }
    if (bytes.size() < kLinkMessageHeaderBytes) {
        if (bytes.size() > 4 && static_cast<unsigned char>(bytes[4]) != kVersion) {
            return invalid();
        }
        return result;
    }
    if (static_cast<unsigned char>(bytes[4]) != kVersion) {
        return invalid();
    }
    const std::uint32_t count = getBigEndian(bytes, 5, 2);
    if (count == 0 || count > kMaxForwardedLinks) {
        return invalid();
    }
    // The whole message is checked before anything is copied out of it: links carry one-time
    // tickets, and a copy made for a message that then turns out incomplete or invalid would be
    // freed with the ticket still in it.
    std::size_t at = kLinkMessageHeaderBytes;
    std::vector<std::string_view> found;
    found.reserve(count);
    for (std::uint32_t i = 0; i < count; ++i) {
        if (bytes.size() < at + 4) {
            return result;
        }
        const std::uint32_t length = getBigEndian(bytes, at, 4);
        if (length == 0 || length > kMaxForwardedLinkBytes) {
            return invalid();
        }
        at += 4;
        if (bytes.size() < at + length) {
            return result;
        }
        found.push_back(bytes.substr(at, length));
        at += length;
    }
    if (at != bytes.size()) {
        return invalid();  // trailing bytes: not a message we sent
    }
    result.state = LinkMessageState::complete;
    result.links.reserve(found.size());
    for (const std::string_view link : found) {
        result.links.emplace_back(link);
    }
    return result;
}

}  // namespace quillmar
