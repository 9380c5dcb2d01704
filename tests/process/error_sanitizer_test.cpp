/*
 * Checks the text clean-up used on subprocess results: sanitizeError cuts text to 1000
 * user-perceived characters with a truncation marker, then masks runs of 64 hex digits and Bearer
 * tokens as ***; redactInputSecret masks exact occurrences of a given secret; formatSeconds
 * renders a number of seconds as short text. The tables pin the 1000-character and 64-digit
 * boundaries and the order of truncating before masking.
 */
#include "process/error_sanitizer.h"
#include "process/run_subprocess.h"

#include <gtest/gtest.h>

#include <string>

namespace quillmar {
namespace {

std::string repeat(std::string_view unit, std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i) {
        out.append(unit);
    }
    return out;
}

struct SanitizeCase {
    const char* name;
    std::string input;
    std::string expected;
};

TEST(SanitizeError, CutsLongTextAndMasksTokens) {
    const std::string hex64 = repeat("0123456789abcdef", 4);
    const std::string upperHex64 = repeat("0123456789ABCDEF", 4);
    // Hex runs are masked in whole 64-digit blocks: 70 digits become *** plus the six left over,
    // and 128 become two masks.
    const SanitizeCase cases[] = {
        {"1000 characters stay whole", repeat("x", 1000), repeat("x", 1000)},
        {"1001 characters are cut", repeat("x", 1001), repeat("x", 1000) + "\n... [truncated]"},
        {"1000 two-byte characters are 2000 bytes and stay whole", repeat("é", 1000),
         repeat("é", 1000)},
        // A flag is one character of two code points: the cut never splits it.
        {"clusters, not code points", repeat("🇫🇷", 1001), repeat("🇫🇷", 1000) + "\n... [truncated]"},
        {"64 hex digits in a sentence", "token " + hex64 + " rejected", "token *** rejected"},
        {"63 hex digits stay", "id " + hex64.substr(0, 63), "id " + hex64.substr(0, 63)},
        {"70 hex digits leave the last six", hex64 + "abcdef", "***abcdef"},
        {"128 hex digits are two masks", hex64 + hex64, "******"},
        {"upper-case hex", upperHex64, "***"},
        {"bearer header", "Authorization: Bearer abc.DEF-12_3", "Authorization: ***"},
        {"bearer in any case", "auth: bEaReR tok", "auth: ***"},
        {"bearer across a line break", "Bearer\nabc123 then", "*** then"},
        {"bearer without token stays", "Bearer ", "Bearer "},
        {"replacement text is literal", "$1 \\ Bearer x", "$1 \\ ***"},
        {"empty", "", ""},
    };
    for (const SanitizeCase& c : cases) {
        EXPECT_EQ(sanitizeError(c.input), c.expected) << c.name;
    }
}

TEST(SanitizeError, TruncationRunsBeforeMasking) {
    // A token cut by the truncation may stay partly visible; one wholly before it is masked.
    const std::string hex64 = repeat("f", 64);
    // 990 x plus 64 f is 1054 characters; the cut keeps 10 f, too short to mask, so they stay
    // visible.
    const std::string text = repeat("x", 990) + hex64;
    EXPECT_EQ(sanitizeError(text), repeat("x", 990) + repeat("f", 10) + "\n... [truncated]");
    // 64 f plus 1000 x is cut to 64 f plus 936 x, and the intact f run then becomes ***.
    EXPECT_EQ(sanitizeError(hex64 + repeat("x", 1000)),
              "***" + repeat("x", 936) + "\n... [truncated]");
}

TEST(RedactInputSecret, MasksExactOccurrencesOnly) {
    struct Case {
        std::optional<std::string> secret;
        std::string text;
        std::string expected;
    };
    // A missing or empty secret leaves the text unchanged; matches are case-sensitive and taken
    // left to right without overlap, so "aa" in "aaa" gives "***a".
    const Case cases[] = {
        {std::nullopt, "ticket abc", "ticket abc"},
        {"", "ticket abc", "ticket abc"},
        {"abc", "abc and abc", "*** and ***"},
        {"abc", "ABC stays", "ABC stays"},
        {"aa", "aaa", "***a"},
        {"ticket-1", "no echo here", "no echo here"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(redactInputSecret(c.text, c.secret), c.expected) << c.text;
    }
}

TEST(FormatSeconds, ShortestTextWithAFractionalDigit) {
    EXPECT_EQ(formatSeconds(15.0), "15.0");
    EXPECT_EQ(formatSeconds(0.5), "0.5");
    EXPECT_EQ(formatSeconds(2.25), "2.25");
    EXPECT_EQ(formatSeconds(0.1), "0.1");
    EXPECT_EQ(formatSeconds(1e-05), "1e-05");
}

}  // namespace
}  // namespace quillmar
