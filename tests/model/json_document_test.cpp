/*
 * Checks the contract of the JSON decoding helpers with table-driven and single-case tests.
 * decodeJsonDocument must yield a value only for a complete object or array whose strings are
 * valid UTF-8. The typed member accessors must return a value only when the member exists with
 * exactly the requested JSON kind. The later tests read the decoded document through get_object
 * and these accessors, so they depend on the acceptance rules checked first.
 */
#include "model/json_document.h"

#include <gtest/gtest.h>

#include <string>

namespace quillmar::json_document {
namespace {

// Top-level scalars are refused even though they are valid JSON. The UTF-8 cases place bad bytes
// both at the start of a string and after a long ASCII run, so invalid input is probed early and
// late in the text.
TEST(JsonDocument, DecodesOnlyObjectsAndArraysOfValidUtf8) {
    struct Case {
        const char* name;
        std::string text;
        bool decoded;
    };
    const Case cases[] = {
        {"object", R"({"a": [1, "x", null]})", true},
        {"array with surrounding whitespace", " \n[]\t", true},
        {"escaped surrogate pair", R"(["\ud83d\ude00"])", true},
        {"raw non-ASCII after a long ASCII run",
         "{\"name\": \"R\u00e9alm \u00e9t\u00e9 \U0001F600\"}", true},
        {"string", R"("x")", false},
        {"number", "5", false},
        {"true", "true", false},
        {"null", "null", false},
        {"empty text", "", false},
        {"trailing garbage", "{} x", false},
        {"two documents", "{}{}", false},
        {"trailing comma", "[1,]", false},
        {"comment", "[1] // note", false},
        {"NaN", "[NaN]", false},
        {"invalid UTF-8 in a string", "[\"\xC3\x28\"]", false},
        {"invalid UTF-8 in a key", "{\"\xFF\": 1}", false},
        {"truncated sequence after a long ASCII run", "{\"name\": \"abcdefghij\xE2\x82\"}", false},
        {"overlong sequence", "[\"\xC0\xAF\"]", false},
        {"encoded surrogate in a string", "[\"\xED\xA0\x80\"]", false},
        {"lone surrogate escape", R"(["\ud800"])", false},
        {"lone trailing surrogate escape", R"(["\udc00x"])", false},
    };
    for (const Case& c : cases) {
        // The case name goes into the failure message, since a failing row in this loop would
        // otherwise not say which case it was.
        EXPECT_EQ(decodeJsonDocument(c.text).has_value(), c.decoded) << c.name;
    }
}

TEST(JsonDocument, LastDuplicateKeyWins) {
    const auto document = decodeJsonDocument(R"({"k": 1, "other": true, "k": "last"})");
    ASSERT_TRUE(document.has_value());
    const boost::json::object& object = document->get_object();
    // Two members, not three: the repeated key replaces its earlier value instead of being stored
    // twice.
    EXPECT_EQ(object.size(), 2u);
    EXPECT_EQ(stringMember(object, "k"), "last");
}

TEST(JsonDocument, MembersOfAnotherKindAreAbsent) {
    const auto document = decodeJsonDocument(R"({
        "s": "text", "nul": "a\u0000b", "t": true, "one": 1, "one_f": 1.0, "neg": -5,
        "big": 18446744073709551615, "o": {}, "a": [], "n": null, "str_true": "true"
    })");
    ASSERT_TRUE(document.has_value());
    const boost::json::object& o = document->get_object();

    EXPECT_EQ(stringMember(o, "s"), "text");
    // A string with an escaped NUL comes back whole, three bytes long, so the accessor does not
    // stop at the zero byte.
    EXPECT_EQ(stringMember(o, "nul"), std::string("a\0b", 3));
    EXPECT_EQ(stringMember(o, "one"), std::nullopt);
    EXPECT_EQ(stringMember(o, "n"), std::nullopt);
    EXPECT_EQ(stringMember(o, "missing"), std::nullopt);

    EXPECT_EQ(boolMember(o, "t"), true);
    EXPECT_EQ(boolMember(o, "one"), std::nullopt);  // 1 is a number, never a boolean
    EXPECT_EQ(boolMember(o, "str_true"), std::nullopt);

    EXPECT_EQ(integerMember(o, "one"), 1);
    EXPECT_EQ(integerMember(o, "neg"), -5);
    // 1.0 is stored as a floating value and the largest unsigned 64-bit number does not fit the
    // signed result, so neither counts as an integer.
    EXPECT_EQ(integerMember(o, "one_f"), std::nullopt);
    EXPECT_EQ(integerMember(o, "big"), std::nullopt);
    EXPECT_EQ(integerMember(o, "t"), std::nullopt);

    EXPECT_NE(objectMember(o, "o"), nullptr);
    EXPECT_EQ(objectMember(o, "a"), nullptr);
    EXPECT_EQ(objectMember(o, "n"), nullptr);
    EXPECT_NE(arrayMember(o, "a"), nullptr);
    EXPECT_EQ(arrayMember(o, "o"), nullptr);

    // member returns a non-null pointer for a JSON null, which keeps null-valued and missing
    // members distinguishable.
    ASSERT_NE(member(o, "n"), nullptr);
    EXPECT_TRUE(member(o, "n")->is_null());
    EXPECT_EQ(member(o, "missing"), nullptr);
}

}  // namespace
}  // namespace quillmar::json_document
