#include "pairing/pairing_url_parser.h"

#include "process/secret_bytes.h"

#include "model/gui_model.h"
#include "model/unicode_text.h"

#include <boost/url/encoding_opts.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/url_view.hpp>

#include <cstddef>
#include <utility>

namespace quillmar {
namespace {

namespace text = unicode_text;

constexpr std::string_view kLinkScheme = "quillmar-browser";
constexpr std::size_t kTicketMaxBytes = 4096;
constexpr std::size_t kLabelMaxBytes = 128;

// Components are inspected as Boost.URL parsed them, which keeps every component as written: a
// "?" or "#" with nothing after it is still a query or a fragment, a lone "@" is still user
// information, and nothing is lower-cased or repaired behind our back.
bool hasEmptyOrRootPath(const boost::urls::url_view& url) {
    const std::string_view path = url.encoded_path();
    return path.empty() || path == "/";
}

// Every decoded name, value and host ends up in a std::string handed to the consent dialog or to
// a child process, so it must be text: UTF-8 without NUL. A NUL would also cut the ticket short
// for any reader that treats it as a C string.
bool isUsableText(std::string_view decoded) {
    return decoded.find('\0') == std::string_view::npos && text::isValidUtf8(decoded);
}

// A registered name decodes escapes, so "%2F" or "%40" can smuggle a delimiter into it. No real
// host contains one, and the consent dialog shows the host to the user: "good.example/@evil" or
// a host with a direction override would name one site and mean another. Brackets belong to IP
// literals alone: the normalised form strips and re-adds them, so a name holding one would come
// out as a different host ("[example.com]" as "example.com"). Percent-encoded letters of other
// scripts remain acceptable.
bool isPlausibleRegisteredName(std::string_view host) {
    if (host.find_first_of("/\\?#@:[]") != std::string_view::npos) {
        return false;
    }
    return !text::containsWhitespace(host) && !text::containsControlOrFormat(host);
}

// The origin's host, decoded and without brackets; absent when it cannot be a real host.
std::optional<std::string> originHost(const boost::urls::url_view& origin) {
    switch (origin.host_type()) {
        case boost::urls::host_type::ipv4:
        case boost::urls::host_type::ipv6:
            // host_address() is the literal without brackets; literals hold no escapes.
            return std::string(origin.host_address());
        case boost::urls::host_type::name: {
            std::string host = origin.host();
            if (host.empty() || !isUsableText(host) || !isPlausibleRegisteredName(host)) {
                return std::nullopt;
            }
            return host;
        }
        default:
            // IPvFuture literals: no browser sends one, and without brackets "[v1.x]" would
            // normalise to the registered name "v1.x".
            return std::nullopt;
    }
}

bool isLoopbackHost(std::string_view host) {
    return host == "localhost" || host == "127.0.0.1" || host == "::1";
}

// "0443" is port 443; an all-zero port is "0".
std::string_view portInDecimal(std::string_view digits) {
    const std::size_t first = digits.find_first_not_of('0');
    return first == std::string_view::npos ? digits.substr(digits.size() - 1)
                                           : digits.substr(first);
}

std::optional<std::string> normalizedOrigin(std::string_view value, bool devMode) {
    const auto parsed = boost::urls::parse_uri(value);
    if (!parsed) {
        return std::nullopt;
    }
    const boost::urls::url_view& origin = *parsed;
    if (origin.has_fragment() || origin.has_query() || origin.has_userinfo() ||
        !hasEmptyOrRootPath(origin) || !origin.has_authority()) {
        return std::nullopt;
    }
    const std::optional<std::string> host = originHost(origin);
    if (!host) {
        return std::nullopt;
    }
    const std::string_view scheme = origin.scheme();
    if (scheme != "https" && !(devMode && scheme == "http" && isLoopbackHost(*host))) {
        return std::nullopt;
    }

    // The scheme matched exactly, so it is already lower case.
    std::string normalized(scheme);
    normalized += "://";
    const std::string lowered = text::lowercaseFull(*host);
    if (lowered.find(':') != std::string::npos) {
        normalized += '[' + lowered + ']';
    } else {
        normalized += lowered;
    }
    // "https://host:" has an empty port. RFC 3986 makes it equivalent to no port at all, so it
    // normalises to the origin without one rather than to a dangling ":".
    if (origin.has_port() && !origin.port().empty()) {
        normalized += ':';
        normalized += portInDecimal(origin.port());
    }
    return normalized;
}

bool isValidTicket(std::string_view ticket) {
    return !ticket.empty() && text::utf8ByteLength(ticket) <= kTicketMaxBytes;
}

bool isValidLabel(std::string_view label) {
    return !label.empty() && text::utf8ByteLength(label) <= kLabelMaxBytes &&
           !text::containsControlOrFormat(label);
}

struct QueryValues {
    std::optional<std::string> origin;
    std::optional<std::string> ticket;
    std::optional<std::string> realm;
    std::optional<std::string> label;

    QueryValues() = default;
    QueryValues(const QueryValues&) = delete;
    QueryValues& operator=(const QueryValues&) = delete;
    QueryValues(QueryValues&&) = default;
    QueryValues& operator=(QueryValues&&) = default;
    // The ticket is a one-time secret: whatever of it is still here when the values go (a link
    // refused after reading it) is wiped.
    ~QueryValues() {
        if (ticket) {
            secureWipe(*ticket);
        }
    }

    std::optional<std::string>* slot(std::string_view name) {
        if (name == "origin") {
            return &origin;
        }
        if (name == "ticket") {
            return &ticket;
        }
        if (name == "realm") {
            return &realm;
        }
        if (name == "label") {
            return &label;
        }
        return nullptr;
    }
};

// Reads the items in order. An item without "=" leaves its key unset, so a later item of the
// same name still counts as the first; any item whose name already holds a value is a duplicate.
std::optional<QueryValues> readQuery(const boost::urls::url_view& link) {
    // An empty query is present but has no item at all.
    if (!link.has_query() || link.encoded_query().empty()) {
        return std::nullopt;
    }
    // Boost.URL can read "+" as a space, as HTML forms do; in these links "+" is just "+".
    boost::urls::encoding_opts decoding;
    decoding.space_as_plus = false;
    QueryValues values;
    // Encoded views, decoded once straight into the string that keeps the value: a decoded
    // temporary would leave a copy of the ticket in freed memory.
    for (const auto& item : link.encoded_params()) {
        std::optional<std::string>* slot = values.slot(item.key.decode(decoding));
        if (slot == nullptr || slot->has_value()) {
            return std::nullopt;
        }
        if (item.has_value) {
            *slot = item.value.decode(decoding);
            if (!isUsableText(**slot)) {
                return std::nullopt;
            }
        }
    }
    if (!values.origin || !values.ticket || !values.realm) {
        return std::nullopt;
    }
    return values;
}

}  // namespace

std::optional<ParsedPairingURL> parsePairingURL(std::string_view linkText, bool devMode) {
    const auto parsed = boost::urls::parse_uri(linkText);
    if (!parsed) {
        return std::nullopt;
    }
    const boost::urls::url_view& link = *parsed;
    // The link's port is not looked at: it carries no meaning for us.
    if (link.scheme() != kLinkScheme || !link.has_authority() || link.has_userinfo() ||
        link.has_fragment() || !hasEmptyOrRootPath(link)) {
        return std::nullopt;
    }
    const std::string host = link.host();
    if (host != "pair" && host != "pair-v2") {
        return std::nullopt;
    }

    std::optional<QueryValues> values = readQuery(link);
    if (!values || !GuiModel::isSafeIdentifier(*values->realm) || !isValidTicket(*values->ticket) ||
        (values->label && !isValidLabel(*values->label))) {
        return std::nullopt;
    }
    std::optional<std::string> origin = normalizedOrigin(*values->origin, devMode);
    if (!origin) {
        return std::nullopt;
    }
    return ParsedPairingURL{std::move(*origin), std::move(*values->ticket),
                            std::move(*values->realm), std::move(values->label)};
}

}  // namespace quillmar
