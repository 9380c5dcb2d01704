// The pairing link parser under libFuzzer, in both modes. The input is the link text. Besides
// crashes and sanitizer reports, the target traps when an accepted link breaks a promise the
// pairing flow relies on:
// - every field obeys its rules (realm identifier, ticket and label sizes, no control or format
//   characters in the label, a plausible normalised origin);
// - the normalised origin, with its host escaped again, parses as an origin URI naming the same
//   host and port;
// - a link rebuilt from the result parses to the same result (normalisation is idempotent);
// - development mode only adds http loopback origins and never changes a result.

#include "fuzz/fuzz_support.h"
#include "model/gui_model.h"
#include "model/unicode_text.h"
#include "pairing/pairing_url_parser.h"

#include <boost/url/parse.hpp>
#include <boost/url/url_view.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace {

using quillmar::fuzzing::require;

using quillmar::ParsedPairingURL;
namespace text = quillmar::unicode_text;

bool isUnreserved(char ch) {
    return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') ||
           ch == '-' || ch == '.' || ch == '_' || ch == '~';
}

// Escapes every byte for which `keep` is false.
template <typename Keep>
std::string escaped(std::string_view value, Keep keep) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (const char ch : value) {
        if (keep(ch)) {
            out += ch;
        } else {
            const auto byte = static_cast<unsigned char>(ch);
            out += '%';
            out += kHex[byte >> 4];
            out += kHex[byte & 0xF];
        }
    }
    return out;
}

std::string queryValue(std::string_view value) {
    return escaped(value, isUnreserved);
}

struct OriginParts {
    std::string_view scheme;
    std::string_view host;  // without brackets
    bool bracketed = false;
    std::optional<std::string_view> port;
};

// Splits a normalised origin: scheme "://" host [":" port], the host bracketed when it holds a
// colon and free of colons otherwise.
OriginParts splitOrigin(std::string_view origin) {
    OriginParts parts;
    const std::size_t separator = origin.find("://");
    require(separator != std::string_view::npos);
    parts.scheme = origin.substr(0, separator);
    std::string_view authority = origin.substr(separator + 3);
    if (authority.starts_with('[')) {
        const std::size_t close = authority.find(']');
        require(close != std::string_view::npos);
        parts.bracketed = true;
        parts.host = authority.substr(1, close - 1);
        authority.remove_prefix(close + 1);
        require(authority.empty() || authority.front() == ':');
        if (!authority.empty()) {
            parts.port = authority.substr(1);
        }
    } else {
        const std::size_t colon = authority.find(':');
        parts.host = authority.substr(0, colon);
        if (colon != std::string_view::npos) {
            parts.port = authority.substr(colon + 1);
        }
    }
    return parts;
}

// The normalised origin as a URI: its decoded host escaped again where a registered name needs it.
std::string originUri(std::string_view origin) {
    const OriginParts parts = splitOrigin(origin);
    std::string uri(parts.scheme);
    uri += "://";
    if (parts.bracketed) {
        uri += '[' + std::string(parts.host) + ']';
    } else {
        uri += escaped(parts.host, [](char ch) {
            return isUnreserved(ch) ||
                   std::string_view("!$&'()*+,;=").find(ch) != std::string_view::npos;
        });
    }
    if (parts.port) {
        uri += ':' + std::string(*parts.port);
    }
    return uri;
}

void checkOrigin(std::string_view origin, bool devMode) {
    require(text::isValidUtf8(origin) && !text::containsWhitespace(origin) &&
            !text::containsControlOrFormat(origin));
    const OriginParts parts = splitOrigin(origin);
    require(parts.scheme == "https" || (devMode && parts.scheme == "http"));
    require(!parts.host.empty());
    require(parts.bracketed == (parts.host.find(':') != std::string_view::npos));
    require(text::lowercaseFull(parts.host) == parts.host);
    if (parts.scheme == "http") {
        require(parts.host == "localhost" || parts.host == "127.0.0.1" || parts.host == "::1");
    }
    if (parts.port) {
        require(!parts.port->empty() &&
                parts.port->find_first_not_of("0123456789") == std::string_view::npos);
        require(*parts.port == "0" || !parts.port->starts_with('0'));
    }

    const std::string uriText = originUri(origin);  // the view below points into it
    const auto reparsed = boost::urls::parse_uri(uriText);
    require(reparsed.has_value());
    const boost::urls::url_view& uri = *reparsed;
    require(uri.scheme() == parts.scheme && !uri.has_userinfo() && !uri.has_query() &&
            !uri.has_fragment() && uri.encoded_path().empty());
    const std::string host =
        uri.host_type() == boost::urls::host_type::name ? uri.host() : uri.host_address();
    require(host == parts.host);
    require(uri.has_port() == parts.port.has_value());
}

void checkAccepted(const ParsedPairingURL& parsed, bool devMode) {
    require(quillmar::GuiModel::isSafeIdentifier(parsed.realm));
    const std::size_t realmLength = text::graphemeCount(parsed.realm);
    require(realmLength >= 1 && realmLength <= 48);

    require(!parsed.ticket.empty() && parsed.ticket.size() <= 4096);
    require(text::isValidUtf8(parsed.ticket) && parsed.ticket.find('\0') == std::string::npos);

    if (parsed.label) {
        require(!parsed.label->empty() && parsed.label->size() <= 128);
        require(text::isValidUtf8(*parsed.label) && !text::containsControlOrFormat(*parsed.label));
    }

    checkOrigin(parsed.origin, devMode);

    std::string link =
        "quillmar-browser://pair-v2/?origin=" + queryValue(originUri(parsed.origin)) +
        "&ticket=" + queryValue(parsed.ticket) + "&realm=" + queryValue(parsed.realm);
    if (parsed.label) {
        link += "&label=" + queryValue(*parsed.label);
    }
    require(quillmar::parsePairingURL(link, devMode) == parsed);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::optional<ParsedPairingURL> strict = quillmar::parsePairingURL(input);
    const std::optional<ParsedPairingURL> dev = quillmar::parsePairingURL(input, true);
    if (strict) {
        checkAccepted(*strict, false);
        require(dev == strict);
    }
    if (dev) {
        checkAccepted(*dev, true);
        require(strict || dev->origin.starts_with("http://"));
    }
    return 0;
}
