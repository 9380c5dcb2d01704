#include "captcha/captcha_gui_contract.h"

#include <gtest/gtest.h>
#include <boost/json.hpp>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace quillmar {

void PrintTo(const CaptchaRedactedState& s, std::ostream* os) {
    *os << "{realmId=" << s.realmId << " enabled=" << s.enabled
        << " provider=" << (s.provider ? "\"" + *s.provider + "\"" : std::string("absent"))
        << " apiKeySet=" << s.apiKeySet << "}";
}

void PrintTo(const CaptchaMutationOutcome& o, std::ostream* os) {
    PrintTo(o.state, os);
    *os << (o.partialFailure ? " restartFailed" : "");
}

namespace {

namespace contract = CaptchaGUIContract;
namespace json = boost::json;

constexpr const char* kStamp = "2024-03-01T08:00:00.000Z";

std::string repeat(const std::string& piece, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) {
        out += piece;
    }
    return out;
}

// --- Identifiers and argument vectors ----------------------------------------------------------

TEST(CaptchaIdentifier, AcceptsLettersMarksAndNumbersOfAnyScriptAndThreePunctuations) {
    struct Case {
        std::string id;
        bool safe;
    };
    const std::vector<Case> cases = {
        {"local", true},
        {"réalm-1", true},
        {"re\u0301alm", true},  // decomposed é: a combining mark, which u_isalnum would refuse
        {"..", true},           // no rule about dots, unlike the realm menu's check
        {"_-.", true},
        {"équipe_ventes.2", true},
        {"東京", true},
        {"٣٤", true},  // Arabic-Indic digits
        {"Ⅻ", true},   // a letter number (Nl)
        {repeat("a", 64), true},
        {repeat("a", 65), false},
        // 64 clusters of e + combining acute are 128 code points and still 64 characters.
        {repeat("e\u0301", 64), true},
        {repeat("e\u0301", 65), false},
        {"", false},
        {"a b", false},
        {"a/b", false},
        {"a\tb", false},
        {"a\u00A0b", false},  // no-break space
        {"a\u200Bb", false},  // zero-width space (Cf)
        {"a@b", false},
        {"a+b", false},
        {"😀", false},  // a symbol, not a letter
        {std::string("a\0b", 3), false},
        {"\xC3", false},      // truncated UTF-8
        {"\xC0\xAF", false},  // overlong "/"
    };
    for (const Case& c : cases) {
        EXPECT_EQ(contract::isSafeIdentifier(c.id), c.safe) << c.id;
    }
}

TEST(CaptchaArguments, BuildsBothVectorsOrRefusesWithTheEmptyVector) {
    EXPECT_EQ(contract::captchaGetArguments("réalm-1", kStamp),
              (std::vector<std::string>{"realms", "captcha", "get", "réalm-1", "--realm-created-at",
                                        kStamp, "--json"}));
    EXPECT_EQ(contract::captchaSetArguments("local", kStamp),
              (std::vector<std::string>{"realms", "captcha", "set", "local", "--realm-created-at",
                                        kStamp, "--json"}));

    struct Refused {
        std::string id;
        std::string createdAt;
    };
    for (const Refused& r : std::vector<Refused>{
             {"a b", kStamp},
             {"", kStamp},
             {"local", ""},
             {"local", "2024\n"},
             {"local", repeat("x", 129)},
         }) {
        EXPECT_TRUE(contract::captchaGetArguments(r.id, r.createdAt).empty()) << r.id;
        EXPECT_TRUE(contract::captchaSetArguments(r.id, r.createdAt).empty()) << r.id;
    }
}

// --- Payload -----------------------------------------------------------------------------------

struct PayloadCase {
    const char* name;
    bool enabled;
    std::string provider;
    std::optional<std::string> apiKey;
    bool removeKey;
    json::object expected;
};

TEST(CaptchaPayload, TrimsLowerCasesAndSendsTheKeyOnlyWhenItMeansSomething) {
    const std::vector<PayloadCase> cases = {
        {"trimmed and lower-cased",
         true,
         " CapSolver \n",
         " k ",
         false,
         {{"enabled", true}, {"provider", "capsolver"}, {"api_key", "k"}}},
        {"removal wins over a key",
         false,
         "2Captcha",
         "kept-out",
         true,
         {{"enabled", false}, {"provider", "2captcha"}, {"remove_key", true}}},
        {"blank key left out",
         true,
         "capsolver",
         " \t\u3000\n",
         false,
         {{"enabled", true}, {"provider", "capsolver"}}},
        {"absent key left out",
         false,
         "capsolver",
         std::nullopt,
         false,
         {{"enabled", false}, {"provider", "capsolver"}}},
        // Unicode white space and full lower-casing: U+0130 becomes "i" + combining dot above.
        {"unicode rules",
         true,
         "\u00A0\u0130SOLVER\u2028",
         "\u2003clé\u2003",
         false,
         {{"enabled", true}, {"provider", "i\u0307solver"}, {"api_key", "clé"}}},
        {"provider present even when empty",
         false,
         "  ",
         std::nullopt,
         true,
         {{"enabled", false}, {"provider", ""}, {"remove_key", true}}},
        // JSON specials in the key survive escaping and decode back to the same text.
        {"escaped key",
         true,
         "capsolver",
         "a\"b\\c\x01/d",
         false,
         {{"enabled", true}, {"provider", "capsolver"}, {"api_key", "a\"b\\c\x01/d"}}},
    };
    for (const PayloadCase& c : cases) {
        const std::optional<std::string_view> key =
            c.apiKey ? std::optional<std::string_view>(*c.apiKey) : std::nullopt;
        const std::optional<SecretBytes> payload =
            contract::makeCaptchaMutationPayload(c.enabled, c.provider, key, c.removeKey);
        ASSERT_TRUE(payload.has_value()) << c.name;
        const std::string text(payload->view());
        EXPECT_EQ(text.find_first_of(" \n"), std::string::npos) << c.name << ": compact " << text;
        boost::system::error_code ec;
        const json::value decoded = json::parse(text, ec);
        ASSERT_FALSE(ec) << c.name << ": " << text;
        EXPECT_EQ(decoded, json::value(c.expected)) << c.name << ": " << text;
    }
}

TEST(CaptchaPayload, TextThatIsNotUtf8GivesNoPayload) {
    EXPECT_FALSE(contract::makeCaptchaMutationPayload(true, "cap\xFFsolver", std::nullopt, false)
                     .has_value());
    EXPECT_FALSE(
        contract::makeCaptchaMutationPayload(true, "capsolver", std::string_view("k\xC3"), false)
            .has_value());
    // A key that is not sent is not looked at.
    EXPECT_TRUE(
        contract::makeCaptchaMutationPayload(false, "capsolver", std::string_view("k\xC3"), true)
            .has_value());
}

// --- Parsers -----------------------------------------------------------------------------------

TEST(CaptchaParsers, StateDocuments) {
    struct Case {
        const char* name;
        std::string document;
        std::optional<CaptchaRedactedState> expected;
    };
    const std::vector<Case> cases = {
        {"null provider is absent",
         R"({"realm_id":"r","enabled":true,"provider":null,"api_key_set":false})",
         CaptchaRedactedState{"r", true, std::nullopt, false}},
        {"provider kept as written, even empty",
         R"({"api_key_set":true,"provider":"","enabled":false,"realm_id":"réalm"})",
         CaptchaRedactedState{"réalm", false, "", true}},
        {"provider not lower-cased",
         R"({"realm_id":"r","enabled":true,"provider":"2Captcha","api_key_set":true})",
         CaptchaRedactedState{"r", true, "2Captcha", true}},
        {"missing provider", R"({"realm_id":"r","enabled":true,"api_key_set":false})",
         std::nullopt},
        {"extra member",
         R"({"realm_id":"r","enabled":true,"provider":null,"api_key_set":false,"api_key":"k"})",
         std::nullopt},
        {"partial failure is not a state",
         R"({"realm_id":"r","enabled":true,"provider":null,"api_key_set":false,)"
         R"("partial_failure":"restart_failed"})",
         std::nullopt},
        {"empty realm id", R"({"realm_id":"","enabled":true,"provider":null,"api_key_set":false})",
         std::nullopt},
        {"number for a boolean",
         R"({"realm_id":"r","enabled":1,"provider":null,"api_key_set":false})", std::nullopt},
        {"string for a boolean",
         R"({"realm_id":"r","enabled":true,"provider":null,"api_key_set":"false"})", std::nullopt},
        {"number for the provider",
         R"({"realm_id":"r","enabled":true,"provider":2,"api_key_set":false})", std::nullopt},
        {"number for the realm",
         R"({"realm_id":7,"enabled":true,"provider":null,"api_key_set":false})", std::nullopt},
        {"array at the top", R"([{"realm_id":"r"}])", std::nullopt},
        {"not JSON", "Erreur: realm introuvable", std::nullopt},
        {"empty output", "", std::nullopt},
        {"invalid UTF-8",
         "{\"realm_id\":\"r\xFF\",\"enabled\":true,\"provider\":null,\"api_key_set\":false}",
         std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(contract::parseCaptchaRedactedState(c.document), c.expected) << c.name;
    }
}

TEST(CaptchaParsers, MutationOutcomes) {
    const std::string state =
        R"("realm_id":"r","enabled":true,"provider":"capsolver","api_key_set":true)";
    const CaptchaRedactedState parsed{"r", true, "capsolver", true};
    struct Case {
        const char* name;
        std::string document;
        std::optional<CaptchaMutationOutcome> expected;
    };
    const std::vector<Case> cases = {
        {"full success", "{" + state + "}", CaptchaMutationOutcome{parsed, std::nullopt}},
        {"restart failed", "{" + state + R"(,"partial_failure":"restart_failed"})",
         CaptchaMutationOutcome{parsed, CaptchaMutationPartialFailure::restartFailed}},
        {"other partial failure", "{" + state + R"(,"partial_failure":"other"})", std::nullopt},
        {"null partial failure", "{" + state + R"(,"partial_failure":null})", std::nullopt},
        {"partial failure in capitals", "{" + state + R"(,"partial_failure":"RESTART_FAILED"})",
         std::nullopt},
        {"another extra member", "{" + state + R"(,"restart":"failed"})", std::nullopt},
        {"two extra members", "{" + state + R"(,"partial_failure":"restart_failed","x":1})",
         std::nullopt},
        {"partial failure without the state",
         R"({"realm_id":"r","enabled":true,"provider":null,"partial_failure":"restart_failed"})",
         std::nullopt},
        {"bad state with a partial failure",
         R"({"realm_id":"","enabled":true,"provider":null,"api_key_set":false,)"
         R"("partial_failure":"restart_failed"})",
         std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(contract::parseCaptchaMutationOutcome(c.document), c.expected) << c.name;
    }
}

TEST(CaptchaRecords, TextsCompareByCanonicalEquivalence) {
    const CaptchaRedactedState composed{"r\u00E9", true, "caf\u00E9", false};
    const CaptchaRedactedState decomposed{"re\u0301", true, "cafe\u0301", false};
    EXPECT_EQ(composed, decomposed);
    CaptchaRedactedState noProvider = composed;
    noProvider.provider.reset();
    EXPECT_NE(composed, noProvider);
    CaptchaRedactedState otherCase = composed;
    otherCase.realmId = "R\u00E9";
    EXPECT_NE(composed, otherCase);
    EXPECT_EQ(contract::partialFailureText(CaptchaMutationPartialFailure::restartFailed),
              "restart_failed");
    EXPECT_EQ(contract::configureMenuTitle, "Configurer CAPTCHA\u2026");
}

}  // namespace
}  // namespace quillmar
