/*
 * Checks how parsePairingURL turns a quillmar-browser pairing link into origin, ticket, realm and
 * optional label, or refuses it with nullopt. Links are written by hand to test the link's own
 * syntax, or built by linkFor, which escapes each field with pct so that value and origin rules
 * can be tested apart from escaping. The syntax tables run each link with and without development
 * mode and expect the same outcome. Development mode is what lets http origins on localhost and
 * loopback addresses through. PrintTo lets gtest show a parsed result when an expectation fails.
 */
#include "pairing/pairing_url_parser.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace quillmar {

// Found by gtest through argument-dependent lookup; an absent label prints as none, so it cannot
// be confused with an empty one.
void PrintTo(const ParsedPairingURL& parsed, std::ostream* os) {
    *os << "{origin=\"" << parsed.origin << "\" ticket=\"" << parsed.ticket << "\" realm=\""
        << parsed.realm << "\" label=" << (parsed.label ? '"' + *parsed.label + '"' : "none")
        << "}";
}

namespace {

// Percent-encodes every byte but the unreserved characters, as a careful link builder would.
std::string pct(std::string_view text) {
    // Indexed by nibble: byte 0xC3 gives '%', kHex[0xC] and kHex[3], that is "%C3".
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (const char ch : text) {
        // Unsigned, so a UTF-8 byte such as 0xE2 splits into nibbles 14 and 2; a negative char
        // would shift into an index outside kHex.
        const auto byte = static_cast<unsigned char>(ch);
        if ((byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
            (byte >= '0' && byte <= '9') || ch == '-' || ch == '.' || ch == '_' || ch == '~') {
            out += ch;
        } else {
            out += '%';
            out += kHex[byte >> 4];
            out += kHex[byte & 0xF];
        }
    }
    return out;
}

// The defaults make a valid link, so each table case changes one field and tests only that field's
// rule.
struct Fields {
    std::string origin = "https://example.com";
    std::string ticket = "t0k";
    std::string realm = "dev";
    std::optional<std::string> label;
};

// Items always come out in the order origin, ticket, realm, label, and the label item is left out
// when it is unset.
std::string linkFor(const Fields& fields) {
    std::string link = "quillmar-browser://pair?origin=" + pct(fields.origin) +
                       "&ticket=" + pct(fields.ticket) + "&realm=" + pct(fields.realm);
    if (fields.label) {
        link += "&label=" + pct(*fields.label);
    }
    return link;
}

// The three required items with plain values, which cases extend or repeat.
constexpr std::string_view kItems = "origin=https://example.com&ticket=t0k&realm=dev";

// Prepends scheme and host "pair" without escaping anything, so the query is read exactly as
// written.
std::string pairLink(std::string_view query) {
    return "quillmar-browser://pair?" + std::string(query);
}

TEST(PairingLink, ReadsItemsAsDecodedText) {
    struct Case {
        const char* name;
        std::string link;
        ParsedPairingURL expected;
    };
    // What kItems alone parses to.
    const ParsedPairingURL plain{"https://example.com", "t0k", "dev", std::nullopt};
    // A bare name with no "=" sets nothing, so a later item of that name is still its first value;
    // "+" is kept as a literal plus and only %20 decodes to a space.
    const Case cases[] = {
        {"host pair, origin normalised",
         "quillmar-browser://pair?origin=https://Example.COM/&ticket=t0k&realm=dev.box_1-a",
         {"https://example.com", "t0k", "dev.box_1-a", std::nullopt}},
        {"host pair-v2", "quillmar-browser://pair-v2?" + std::string(kItems), plain},
        {"link path \"/\" and a port on the link",
         "quillmar-browser://pair:7/?" + std::string(kItems), plain},
        {"link host compared after decoding", "quillmar-browser://p%61ir?" + std::string(kItems),
         plain},
        {"items in any order",
         pairLink("realm=dev&label=Lab&ticket=t0k&origin=https://example.com"),
         {"https://example.com", "t0k", "dev", "Lab"}},
        {"names and values percent-decoded",
         pairLink("%6Frigin=https%3A%2F%2Fexample.com&ti%63ket=a%26b%3Dc%23&realm=%41b"),
         {"https://example.com", "a&b=c#", "Ab", std::nullopt}},
        {"plus stays plus, %20 is a space",
         pairLink("origin=https://example.com&ticket=a+b&realm=dev&label=Team+A%20B"),
         {"https://example.com", "a+b", "dev", "Team+A B"}},
        {"item without \"=\" leaves its key unset",
         pairLink("realm&label&origin=https://example.com&ticket=t0k&realm=dev"), plain},
        {"item without \"=\" then a later label",
         pairLink("label&" + std::string(kItems) + "&label=%C3%89quipe"),
         {"https://example.com", "t0k", "dev", "\u00c9quipe"}},
    };
    // Development mode must not change how any of these links parses.
    for (const Case& c : cases) {
        EXPECT_EQ(parsePairingURL(c.link), c.expected) << c.name;
        EXPECT_EQ(parsePairingURL(c.link, true), c.expected) << c.name << " (devMode)";
    }
}

// Scheme and host must match exactly in lower case, the authority may carry only a port, the path
// may only be "/", and any fragment, user information or empty query is refused. Each item must be
// a known lower-case name given once; a bare name after its key already has a value, or a trailing
// "&", also refuses the link.
TEST(PairingLink, RefusesMalformedLinks) {
    const std::string items(kItems);
    struct Case {
        const char* name;
        std::string link;
    };
    const Case cases[] = {
        {"empty text", ""},
        {"relative reference", "pair?" + items},
        {"bad escape", pairLink(items + "&label=%zz")},
        {"scheme in other letter case", "Quillmar-Browser://pair?" + items},
        {"other scheme", "https://pair?" + items},
        {"other host", "quillmar-browser://pairing?" + items},
        {"host in other letter case", "quillmar-browser://PAIR?" + items},
        {"empty host", "quillmar-browser:///?" + items},
        {"no authority", "quillmar-browser:pair?" + items},
        {"path", "quillmar-browser://pair/x?" + items},
        {"path \"//\"", "quillmar-browser://pair//?" + items},
        {"empty fragment", pairLink(items + "#")},
        {"fragment", pairLink(items + "#f")},
        {"empty user information", "quillmar-browser://@pair?" + items},
        {"user and password", "quillmar-browser://u:p@pair?" + items},
        {"no query", "quillmar-browser://pair"},
        {"empty query", "quillmar-browser://pair?"},
        {"query of empty items", "quillmar-browser://pair?&"},
        {"unknown item after the required ones", pairLink(items + "&extra=1")},
        {"known name in other letter case", pairLink(items + "&Label=x")},
        {"item with an empty name", pairLink(items + "&=x")},
        {"trailing \"&\"", pairLink(items + "&")},
        {"second realm with the same value", pairLink(items + "&realm=dev")},
        {"item without \"=\" after a value", pairLink(items + "&realm")},
        {"second label", pairLink(items + "&label=a&label=b")},
        {"no origin", pairLink("ticket=t0k&realm=dev")},
        {"no ticket", pairLink("origin=https://example.com&realm=dev")},
        {"no realm", pairLink("origin=https://example.com&ticket=t0k")},
        {"realm only without \"=\"", pairLink("origin=https://example.com&ticket=t0k&realm")},
    };
    // A link refused in one mode must be refused in the other.
    for (const Case& c : cases) {
        EXPECT_EQ(parsePairingURL(c.link), std::nullopt) << c.name;
        EXPECT_EQ(parsePairingURL(c.link, true), std::nullopt) << c.name << " (devMode)";
    }
}

TEST(PairingLink, ValueRules) {
    enum class Field { realm, label, ticket };
    struct Case {
        Field field;
        std::string value;
        bool accepted;
    };
    // "ab" plus 42 three-byte signs is 44 characters in 128 bytes and is accepted, while 43 signs
    // is 43 characters in 129 bytes and is refused, so the label limit counts bytes.
    std::string labelOf128 = "ab";
    for (int i = 0; i < 42; ++i) {
        labelOf128 += "\u20ac";  // three bytes in UTF-8
    }
    std::string labelOf129;
    for (int i = 0; i < 43; ++i) {
        labelOf129 += "\u20ac";
    }
    // Realm: 1 to 48 ASCII letters, digits, '-', '_' or '.', with no dot at either end and no two
    // dots together. Label: 1 to 128 bytes of valid UTF-8 with no control or format characters.
    // Ticket: 1 to 4096 bytes of valid UTF-8, tabs and newlines allowed, NUL refused.
    const Case cases[] = {
        {Field::realm, std::string(48, 'a'), true},
        {Field::realm, std::string(49, 'a'), false},
        {Field::realm, "", false},
        {Field::realm, "Aa09-_.b.c", true},
        {Field::realm, ".a", false},
        {Field::realm, "a.", false},
        {Field::realm, ".", false},
        {Field::realm, "a..b", false},
        {Field::realm, "a b", false},
        {Field::realm, "ab\n", false},
        {Field::realm, "a/b", false},
        {Field::realm, "caf\u00e9", false},

        {Field::label, std::string(128, 'L'), true},
        {Field::label, std::string(129, 'L'), false},
        {Field::label, labelOf128, true},
        {Field::label, labelOf129, false},
        {Field::label, "", false},
        {Field::label, "\u00c9quipe A \u00a0 \U0001F511", true},
        {Field::label, "a\tb", false},
        {Field::label, "a\nb", false},
        {Field::label, "a\x7f", false},
        {Field::label, "a\u0085b", false},  // NEL: a control character outside ASCII
        {Field::label, "a\u200bb", false},  // zero-width space (format)
        {Field::label, "\u202emoc.elgoog", false},
        {Field::label, "a\xC3", false},  // not UTF-8

        {Field::ticket, std::string(4096, 't'), true},
        {Field::ticket, std::string(4097, 't'), false},
        {Field::ticket, "", false},
        {Field::ticket, "\U0001F511 \tline\n+/=&#", true},
        {Field::ticket, std::string("a\0b", 3), false},
        {Field::ticket, "\xFF", false},
    };
    // Each case starts from the default fields, so at most one value breaks a rule.
    for (const Case& c : cases) {
        Fields fields;
        // The expectation starts from the same defaults as the link, with the origin already in
        // normal form.
        ParsedPairingURL expected{"https://example.com", fields.ticket, fields.realm, std::nullopt};
        switch (c.field) {
            case Field::realm:
                // Chained assignment keeps the link's value and the expected value identical.
                fields.realm = expected.realm = c.value;
                break;
            case Field::label:
                fields.label = expected.label = c.value;
                break;
            case Field::ticket:
                fields.ticket = expected.ticket = c.value;
                break;
        }
        // Default mode only: none of these values depend on development mode.
        const auto parsed = parsePairingURL(linkFor(fields));
        if (c.accepted) {
            // The field prints as its enumerator number: 0 realm, 1 label, 2 ticket.
            EXPECT_EQ(parsed, expected) << static_cast<int>(c.field) << ": " << c.value;
        } else {
            EXPECT_EQ(parsed, std::nullopt) << static_cast<int>(c.field) << ": " << c.value;
        }
    }
}

// Host letters and IPv6 hex digits are lower-cased, one trailing "/" and an empty port are
// dropped, leading zeros leave the port, and an explicit 443 stays. Escapes in the host are
// decoded before comparison, so %45 becomes "e".
TEST(PairingLink, NormalisesOrigin) {
    struct Case {
        std::string origin;
        bool devMode;
        std::string expected;
    };
    const Case cases[] = {
        {"https://Example.COM/", false, "https://example.com"},
        {"https://[::1]:8443", false, "https://[::1]:8443"},
        {"https://[2001:DB8::A]/", false, "https://[2001:db8::a]"},
        {"https://example.com:443", false, "https://example.com:443"},
        {"https://example.com:0443", false, "https://example.com:443"},
        {"https://example.com:", false, "https://example.com"},
        {"https://192.0.2.1:8080/", false, "https://192.0.2.1:8080"},
        {"https://%45xample.com", false, "https://example.com"},
        // Full lower-casing: U+0130 becomes "i" and a combining dot, not a bare "i".
        {"https://%C4%B0stanbul.example", false, "https://i\u0307stanbul.example"},
        {"http://localhost:8080", true, "http://localhost:8080"},
        {"http://%6Cocalhost", true, "http://localhost"},
        {"http://127.0.0.1/", true, "http://127.0.0.1"},
        {"http://[::1]:3000", true, "http://[::1]:3000"},
    };
    for (const Case& c : cases) {
        Fields fields;
        fields.origin = c.origin;
        const auto parsed = parsePairingURL(linkFor(fields), c.devMode);
        ASSERT_TRUE(parsed.has_value()) << c.origin;
        EXPECT_EQ(parsed->origin, c.expected) << c.origin;
        // Development mode only widens what is accepted; it never changes a result.
        if (!c.devMode) {
            // Compares the whole optional, so a refusal in development mode would also fail.
            EXPECT_EQ(parsePairingURL(linkFor(fields), true), parsed) << c.origin;
        }
    }
}

TEST(PairingLink, RefusesOrigins) {
    struct Case {
        std::string origin;
        bool devMode;
    };
    const Case cases[] = {
        {"https://example.com/x", false},
        {"https://example.com//", false},
        {"https://example.com?", false},
        {"https://example.com/?a=1", false},
        {"https://example.com#", false},
        {"https://@example.com", false},
        {"https://u:p@example.com", false},
        {"HTTPS://example.com", false},
        {"https://", false},
        {"https:///", false},
        {"https:example.com", false},
        {"example.com", false},
        {"//example.com", false},
        {"https://exa mple.com", false},
        {"https://[v1.x]", false},
        {"ftp://localhost", true},

        {"http://example.com", false},
        {"http://example.com", true},
        {"http://localhost:8080", false},
        {"http://LOCALHOST", true},
        {"http://localhost.example", true},
        {"http://127.0.0.2", true},
        {"http://[::2]", true},
        {"http://[0::1]", true},

        // Escapes in the host must not smuggle in what no real host contains.
        {"https://good.example%2F.evil", false},
        {"https://good.example%5C.evil", false},
        {"https://good.example%3F.evil", false},
        {"https://good.example%23.evil", false},
        {"https://good.example%40evil", false},
        {"https://good.example%3A8443", false},
        {"https://%5B%3A%3A1%5D", false},
        {"https://%5Bexample.com%5D", false},
        {"http://%5Blocalhost%5D", true},
        {"https://good%20example", false},
        {"https://good%C2%A0example", false},
        {"https://good%00example", false},
        {"https://%E2%80%AEelpmaxe.com", false},
        {"https://%FF.example", false},
    };
    // Each origin is refused in the mode its row gives, which shows that development mode alone
    // does not open these.
    for (const Case& c : cases) {
        Fields fields;
        fields.origin = c.origin;
        EXPECT_EQ(parsePairingURL(linkFor(fields), c.devMode), std::nullopt)
            << c.origin << (c.devMode ? " (devMode)" : "");
    }
}

}  // namespace
}  // namespace quillmar
