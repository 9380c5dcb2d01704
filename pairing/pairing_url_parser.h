#pragma once

// Pairing links: "quillmar-browser://pair?origin=…&ticket=…&realm=…[&label=…]". A web origin
// asks to pair with a realm by having the user open one. Links come from outside and may be
// hostile, so the parser accepts a narrow grammar only. Pure function, no Qt, no state, no I/O:
// callable from any thread.

#include <optional>
#include <string>
#include <string_view>

namespace quillmar {

// A validated pairing request.
struct ParsedPairingURL {
    // The requesting origin, normalised: "https://" (or "http://" for a loopback host in
    // development mode), the percent-decoded host in full Unicode lower case, IPv6 literals in
    // brackets, then ":" and the port in decimal when the origin names a port (443 included).
    std::string origin;
    // The one-time ticket as decoded from the link: 1 to 4096 UTF-8 bytes, no NUL.
    std::string ticket;
    // The realm identifier as decoded: 1 to 48 characters of A-Z a-z 0-9 "_" "." "-", no empty
    // dot-separated piece.
    std::string realm;
    // The display name offered by the requester as decoded (1 to 128 UTF-8 bytes, no control or
    // format characters); absent when the link has no label item with a value.
    std::optional<std::string> label;

    friend bool operator==(const ParsedPairingURL&, const ParsedPairingURL&) = default;
};

// Why a link was refused. There is a single case on purpose: a hostile link learns nothing from
// the refusal, and the user is only ever told that the link is invalid.
enum class URLParserError { invalidURL };

// Parses and validates the absolute URL text of a pairing link. An absent result is the error
// URLParserError::invalidURL. `devMode` additionally accepts "http" origins on localhost,
// 127.0.0.1 and [::1]; the pairing flow relies on the default, false.
std::optional<ParsedPairingURL> parsePairingURL(std::string_view text, bool devMode = false);

}  // namespace quillmar
