// HTTPS origins of vault credentials: which texts are acceptable, and the common form that lets
// two spellings of one site's origin be recognised as duplicates.

#include "model/gui_model_vault.h"

#include "model/unicode_text.h"

#include <boost/url/parse.hpp>
#include <boost/url/url_view.hpp>

#include <vector>

namespace quillmar::GuiModel {
namespace {

constexpr std::size_t kOriginMaxBytes = 2048;
constexpr std::size_t kHostMaxBytes = 253;
constexpr std::size_t kLabelMaxBytes = 63;

// Full Unicode lower-casing, which for ASCII text is ASCII lower-casing; origins are nearly
// always ASCII, and the ICU round trip is most of normalizeOrigin's cost otherwise.
std::string lowercased(std::string_view text) {
    if (!unicode_text::isAscii(text)) {
        return unicode_text::lowercaseFull(text);
    }
    std::string lowered(text);
    for (char& ch : lowered) {
        if (ch >= 'A' && ch <= 'Z') {
            ch = static_cast<char>(ch - 'A' + 'a');
        }
    }
    return lowered;
}

bool equalsAsciiCaseless(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i];
        if (x >= 'A' && x <= 'Z') {
            x = static_cast<char>(x - 'A' + 'a');
        }
        if (x != b[i]) {
            return false;
        }
    }
    return true;
}

// URL form. Components are inspected as written: Boost.URL neither lower-cases nor repairs
// anything, so "?" and "#" with nothing after them still count as a query and a fragment, and a
// lone "@" still counts as user information.
bool isValidOriginUrl(std::string_view text) {
    const auto parsed = boost::urls::parse_uri(text);
    if (!parsed) {
        return false;
    }
    const boost::urls::url_view& url = *parsed;
    // RFC 3986 schemes are ASCII, so ASCII case folding is the full lower-casing here.
    if (!url.has_scheme() || !equalsAsciiCaseless(url.scheme(), "https")) {
        return false;
    }
    if (!url.has_authority() || url.encoded_host().empty()) {
        return false;
    }
    if (url.has_userinfo() || url.has_query() || url.has_fragment()) {
        return false;
    }
    // The port is whatever the parser accepts; the tool decides what it can reach.
    return url.encoded_path().empty();
}

bool isLdhLabel(std::string_view label) {
    if (label.empty() || label.size() > kLabelMaxBytes || label.front() == '-' ||
        label.back() == '-') {
        return false;
    }
    for (const char ch : label) {
        if (!((ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') || ch == '-')) {
            return false;
        }
    }
    return true;
}

// A non-empty run of decimal digits whose value is at most 255, leading zeros allowed.
bool isOctetLabel(std::string_view label) {
    if (label.empty()) {
        return false;
    }
    unsigned int octet = 0;
    for (const char ch : label) {
        if (ch < '0' || ch > '9') {
            return false;
        }
        octet = octet * 10 + static_cast<unsigned int>(ch - '0');
        if (octet > 255) {
            return false;
        }
    }
    return true;
}

// Bare host form: a host name, optionally "*."-prefixed and "."-suffixed.
bool isValidBareHostPattern(std::string_view text) {
    // Internationalised names must come in their ASCII-compatible (punycode) form. Checking
    // before lower-casing matters: full lower-casing maps U+212A KELVIN SIGN to an ASCII "k",
    // which would otherwise let a non-ASCII host through as if it were plain ASCII.
    if (!unicode_text::isAscii(text)) {
        return false;
    }
    const std::string lowered = lowercased(text);
    std::string_view host = lowered;
    if (host.starts_with("*.")) {
        host.remove_prefix(2);
    }
    if (host.ends_with(".")) {
        host.remove_suffix(1);
    }
    if (host.size() > kHostMaxBytes) {
        return false;
    }
    std::vector<std::string_view> labels;
    std::size_t start = 0;
    while (true) {
        const std::size_t dot = host.find('.', start);
        labels.push_back(host.substr(start, dot == std::string_view::npos ? dot : dot - start));
        if (dot == std::string_view::npos) {
            break;
        }
        start = dot + 1;
    }
    // A single label is a machine name, not a site.
    if (labels.size() < 2) {
        return false;
    }
    bool allOctets = true;
    for (const std::string_view label : labels) {
        allOctets = allOctets && isOctetLabel(label);
    }
    if (allOctets) {
        return false;
    }
    for (const std::string_view label : labels) {
        if (!isLdhLabel(label)) {
            return false;
        }
    }
    return true;
}

// The host of an https URL, or nothing when `text` is not one. The host is percent-decoded, as
// two spellings of one host must normalise alike, and lower-cased again because an escape such
// as "%41" decodes to an upper-case letter. A host that does not decode to UTF-8 is unusable.
std::optional<std::string> httpsHost(std::string_view text) {
    const auto parsed = boost::urls::parse_uri(text);
    if (!parsed || !parsed->has_scheme() || parsed->scheme() != "https" ||
        !parsed->has_authority() || parsed->encoded_host().empty()) {
        return std::nullopt;
    }
    // After an authority a path must begin with "/". Boost.URL 1.81 reads "https://a.com:12ab" as
    // port 12 and path "ab"; such text is no URI, so it is normalised as plain text.
    const auto path = parsed->encoded_path();
    if (!path.empty() && path.front() != '/') {
        return std::nullopt;
    }
    const std::string host = parsed->host();
    if (!unicode_text::isValidUtf8(host)) {
        return std::nullopt;
    }
    return lowercased(host);
}

}  // namespace

bool isValidHttpsOrigin(std::string_view origin) {
    const std::string trimmed = unicode_text::trimWhitespace(origin);
    if (trimmed.empty() || trimmed.size() > kOriginMaxBytes) {
        return false;
    }
    if (trimmed.find("://") != std::string::npos) {
        return isValidOriginUrl(trimmed);
    }
    return isValidBareHostPattern(trimmed);
}

std::string normalizeOrigin(std::string_view origin) {
    const std::string lowered = lowercased(unicode_text::trimWhitespace(origin));
    std::string working = httpsHost(lowered).value_or(lowered);
    // Each affix goes at most once, in this order: "*.*.a.example" keeps its second "*.".
    std::string_view result = working;
    if (result.starts_with("https://")) {
        result.remove_prefix(8);
    }
    if (result.starts_with("*.")) {
        result.remove_prefix(2);
    }
    if (result.ends_with("/")) {
        result.remove_suffix(1);
    }
    if (result.ends_with(".")) {
        result.remove_suffix(1);
    }
    return std::string(result);
}

}  // namespace quillmar::GuiModel
