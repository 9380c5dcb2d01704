#include "model/unicode_text.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace quillmar::unicode_text {
namespace {

TEST(UnicodeText, Utf8Validity) {
    struct Case {
        const char* name;
        std::string text;
        bool valid;
    };
    const Case cases[] = {
        {"empty", "", true},
        {"ascii with NUL", std::string("a\0b", 3), true},
        {"two, three and four bytes", "\u00e9\u20ac\U0001F600", true},
        {"highest code point", "\xF4\x8F\xBF\xBF", true},
        {"overlong slash", "\xC0\xAF", false},
        {"overlong three bytes", "\xE0\x80\xAF", false},
        {"encoded surrogate", "\xED\xA0\x80", false},
        {"above U+10FFFF", "\xF4\x90\x80\x80", false},
        {"truncated at the end", "ok\xE2\x82", false},
        {"lone continuation byte", "\x80", false},
        {"0xFF byte", "a\xFF", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(isValidUtf8(c.text), c.valid) << c.name;
    }
}

TEST(UnicodeText, GraphemeClustersAreUserPerceivedCharacters) {
    struct Case {
        std::string text;
        std::size_t count;
    };
    const Case cases[] = {
        {"", 0},
        {"abc", 3},
        {"e\u0301", 1},                                     // base plus combining accent
        {"\r\n", 1},                                        // CR LF is one cluster
        {"\U0001F1EB\U0001F1F7", 1},                        // regional-indicator flag
        {"\U0001F469\u200D\U0001F469\u200D\U0001F467", 1},  // ZWJ family
        {"\u26A0\uFE0F!", 2},                               // emoji presentation selector
    };
    for (const Case& c : cases) {
        EXPECT_EQ(graphemeCount(c.text), c.count) << c.text;
    }
    // A prefix never cuts a cluster in two.
    EXPECT_EQ(graphemePrefix("e\u0301xy", 1), "e\u0301");
    EXPECT_EQ(graphemePrefix("e\u0301xy", 0), "");
    EXPECT_EQ(graphemePrefix("ab", 5), "ab");
}

TEST(UnicodeText, CanonicalEquivalenceAndOrder) {
    EXPECT_EQ(nfc("e\u0301"), "\u00e9");
    EXPECT_EQ(nfc("\u212A"), "K");  // KELVIN SIGN is a singleton decomposition
    EXPECT_EQ(nfc("\xC0\xAF"), "\xC0\xAF");

    EXPECT_TRUE(canonicallyEqual("caf\u00e9", "cafe\u0301"));
    EXPECT_FALSE(canonicallyEqual("A", "a"));
    EXPECT_FALSE(canonicallyEqual("a", "a "));

    struct Case {
        std::string a;
        std::string b;
        int sign;
    };
    const Case cases[] = {
        {"A", "a", -1},       // upper-case ASCII before lower-case
        {"\u00e9", "z", 1},   // bytes compare unsigned, not as signed char
        {"e\u0301", "f", 1},  // compared after composition: é is U+00E9
        {"e\u0301", "\u00e9", 0},
        {"\uFF5E", "\U0001F600", -1},  // code-point order, not UTF-16 unit order
        {"ab", "abc", -1},
    };
    for (const Case& c : cases) {
        const int result = canonicalCompare(c.a, c.b);
        EXPECT_EQ((result > 0) - (result < 0), c.sign) << c.a << " vs " << c.b;
    }
}

TEST(UnicodeText, FullLowerCasingAndTrimming) {
    EXPECT_EQ(lowercaseFull("CAPTCHA"), "captcha");
    EXPECT_EQ(lowercaseFull("\u0130"), "i\u0307");  // one code point becomes two
    EXPECT_EQ(lowercaseFull("\u212A"), "k");
    EXPECT_EQ(lowercaseFull("\u039F\u03A3"), "\u03BF\u03C2");  // final sigma

    EXPECT_EQ(trimWhitespace(" \t\r\n x y \u00A0\u0085\u2028\u3000"), "x y");
    EXPECT_EQ(trimWhitespace("\u200Bx\u200B"),
              "\u200Bx\u200B");  // ZERO WIDTH SPACE is not White_Space
    EXPECT_EQ(trimWhitespace(" \n "), "");

    EXPECT_TRUE(containsAsciiControl("a\tb"));
    EXPECT_TRUE(containsAsciiControl("a\x7F"));
    EXPECT_TRUE(containsAsciiControl(std::string("a\0", 2)));
    EXPECT_FALSE(containsAsciiControl("caf\u00e9 \u0085"));  // C1 controls are not ASCII
}

}  // namespace
}  // namespace quillmar::unicode_text

namespace quillmar {
namespace {

TEST(UnicodeText, ControlFormatAndWhiteSpaceClasses) {
    struct Case {
        const char* text;
        bool controlOrFormat;
        bool whitespace;
    };
    const Case cases[] = {
        {"plain-text", false, false},
        {"a b", false, true},
        {"tab\there", true, true},
        {"zero\xE2\x80\x8Bwidth", true, false},    // U+200B is a format character
        {"rtl\xE2\x80\xAEoverride", true, false},  // U+202E
        {"nbsp\xC2\xA0", false, true},             // U+00A0
        {"line\xE2\x80\xA8sep", false, true},      // U+2028 is white space, not Cc/Cf
        {"caf\xC3\xA9", false, false},
        {"bad\xFF", true, true},  // invalid UTF-8 is refused by both
    };
    for (const Case& c : cases) {
        EXPECT_EQ(unicode_text::containsControlOrFormat(c.text), c.controlOrFormat) << c.text;
        EXPECT_EQ(unicode_text::containsWhitespace(c.text), c.whitespace) << c.text;
    }
}

}  // namespace
}  // namespace quillmar
