/*
 * Checks the vault contract's pure functions without running any tool: its fixed French texts, the
 * validators, the command-line vector builders, the JSON payloads of credential and item
 * mutations, and the binary reveal request. Whenever any input fails its validator, the builders
 * return an empty vector or an empty optional. Each table therefore pairs inputs with either the
 * whole expected output or a refusal. Payloads are checked to be compact objects of string
 * members, then decoded and compared as JSON objects.
 */
#include "vault/vault_gui_contract.h"

#include <gtest/gtest.h>
#include <boost/json.hpp>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quillmar {
namespace {

namespace json = boost::json;
namespace Contract = VaultGUIContract;
using Words = std::vector<std::string>;

// A realm id that isSafeIdentifier accepts, shared by every realm-scoped builder case.
constexpr std::string_view kRealm = "equipe-ventes";
// A creation stamp the builders accept; the refusal cases only need a stamp to be non-empty and
// free of control bytes.
constexpr std::string_view kStamp = "2024-03-04T09:30:00.000Z";
// Both are 26 lowercase letters, so both are valid item ids; having two distinct ones lets the
// grants cases show that order is kept.
const std::string kItem(26, 'a');
const std::string kOtherItem = "abcdefghijklmnopqrstuvwxyz";

// ---------------------------------------------------------------------------------------------
// Fixed texts

TEST(VaultContractTexts, AreTheFrenchTextsWithTheirTypographicCharacters) {
    EXPECT_EQ(Contract::manageMenuTitle, "G\u00e9rer les mots de passe\u2026");
    EXPECT_EQ(Contract::grantEffectiveNotice,
              "Cocher un realm est effectif imm\u00e9diatement sans red\u00e9marrage.");
    EXPECT_EQ(Contract::revocationNotice,
              "D\u00e9cocher un realm r\u00e9voque l'acc\u00e8s sous 5 minutes au plus tard "
              "(expiration du trousseau worker).");
    EXPECT_EQ(Contract::revealCapabilityBytes, 32u);
}

// ---------------------------------------------------------------------------------------------
// Validators

struct ValidatorCase {
    const char* validator;
    std::string input;
    bool accepted;
};

// Maps a validator name to its function. Any other name, "item" included, falls through to
// isSafeItemId, so a misspelled name would silently test item ids.
bool runValidator(std::string_view validator, std::string_view input) {
    if (validator == "identifier") {
        return Contract::isSafeIdentifier(input);
    }
    if (validator == "account") {
        return Contract::isSafeCredentialAccount(input);
    }
    if (validator == "new account") {
        return Contract::isSafeNewCredentialAccount(input);
    }
    if (validator == "passkey") {
        return Contract::isSafePasskeyAccount(input);
    }
    return Contract::isSafeItemId(input);
}

TEST(VaultContractValidators, AcceptExactlyTheirAlphabetAndLengths) {
    using namespace std::string_literals;
    // The table pins down these rules. Identifiers are 1 to 48 ASCII bytes of letters, digits,
    // '_', '-' and dots, with no dot at either end or doubled. Credential accounts are 1 to 262
    // bytes of letters, digits, '_' and '-', and new ones at most 64. Passkey accounts are valid
    // UTF-8 of 1 to 32768 bytes without NUL. Item ids are exactly 26 lowercase letters or digits 2
    // to 7.
    const ValidatorCase cases[] = {
        {"identifier", "a.b", true},
        {"identifier", "A_b-9", true},
        {"identifier", "-rf", true},
        {"identifier", std::string(48, 'r'), true},
        {"identifier", std::string(49, 'r'), false},
        {"identifier", ".a", false},
        {"identifier", "a.", false},
        {"identifier", "a..b", false},
        {"identifier", "a b", false},
        {"identifier", "\u00e9", false},
        {"identifier", "", false},
        {"identifier", "a\0b"s, false},

        {"account", std::string(262, 'a'), true},
        {"account", std::string(263, 'a'), false},
        {"account", "Work_account-9", true},
        {"account", "-rf", true},
        {"account", "a.b", false},
        {"account", "a b", false},
        {"account", "a@b", false},
        {"account", "\u00e9t\u00e9", false},
        {"account", "", false},

        {"new account", std::string(64, 'a'), true},
        {"new account", std::string(65, 'a'), false},
        {"new account", "a.b", false},
        {"new account", "", false},

        {"passkey", "-x y/\u00e9", true},
        {"passkey", "lea.martin@example.com: cl\u00e9 USB", true},
        {"passkey", std::string(32768, 'p'), true},
        {"passkey", std::string(32769, 'p'), false},
        // The byte limit, not a character count: 16384 two-byte letters fill it exactly.
        {"passkey",
         [] {
             // 16385 two-byte letters make 32770 bytes, two over the limit, while the count of
             // characters stays far below it.
             std::string text;
             for (int i = 0; i < 16385; ++i) {
                 text += "\u00e9";
             }
             return text;
         }(),
         false},
        {"passkey", "a\0b"s, false},
        {"passkey", "\0"s, false},
        {"passkey", "", false},
        {"passkey", "caf\xC3", false},  // cut in the middle of a character

        {"item", kItem, true},
        {"item", "abcdefghijklmnopqrstuvwxyz", true},
        {"item", "234567" + std::string(20, 'z'), true},
        {"item", std::string(25, 'a'), false},
        {"item", std::string(27, 'a'), false},
        {"item", "0" + std::string(25, 'a'), false},
        {"item", "1" + std::string(25, 'a'), false},
        {"item", "8" + std::string(25, 'a'), false},
        {"item", "9" + std::string(25, 'a'), false},
        {"item", "A" + std::string(25, 'a'), false},
    };
    for (const ValidatorCase& c : cases) {
        // Only the first 60 bytes of the input are printed, plus its size, since some inputs run
        // to 32768 bytes.
        EXPECT_EQ(runValidator(c.validator, c.input), c.accepted)
            << c.validator << ": '" << c.input.substr(0, 60) << "' (" << c.input.size()
            << " bytes)";
    }
}

// ---------------------------------------------------------------------------------------------
// Argument vectors

struct BuilderCase {
    const char* name;
    std::function<Words()> build;
    Words expected;  // empty: refused
};

TEST(VaultContractArguments, BuildTheWholeVectorOrNothing) {
    const std::string realm(kRealm);
    const std::string stamp(kStamp);
    const Words realmWords = {"--realm", realm, "--realm-created-at", stamp};
    // Builds the shape of every realm-scoped vector: "vault", the family, the verb, the realm and
    // its stamp, any extra words, then "--json" last.
    const auto scoped = [&](const char* family, const char* verb, Words extra) {
        Words words = {"vault", family, verb};
        words.insert(words.end(), realmWords.begin(), realmWords.end());
        words.insert(words.end(), extra.begin(), extra.end());
        words.emplace_back("--json");
        return words;
    };
    using namespace Contract;
    // A credential account goes after --account as a separate word, while a passkey remove joins
    // its account, spaces, '=' and non-ASCII included, into one "--account=" word. The reveal
    // builders give the single word "vault-private-reveal", and item remove repeats the id after
    // --confirm.
    const BuilderCase cases[] = {
        {"credential list", [&] { return credentialListArguments(kRealm, kStamp); },
         scoped("credentials", "list", {})},
        {"credential add", [&] { return credentialAddArguments(kRealm, kStamp); },
         scoped("credentials", "add", {})},
        {"credential update", [&] { return credentialUpdateArguments(kRealm, kStamp, "crm-1"); },
         scoped("credentials", "update", {"--account", "crm-1"})},
        // A credential account is always a word of its own, a leading "-" included.
        {"credential remove", [&] { return credentialRemoveArguments(kRealm, kStamp, "-rf"); },
         scoped("credentials", "remove", {"--account", "-rf"})},
        {"credential reveal",
         [&] { return credentialRevealArguments(kRealm, kStamp, "crm-1"); },
         {"vault-private-reveal"}},
        {"passkey list", [&] { return passkeyListArguments(kRealm, kStamp); },
         scoped("passkeys", "list", {})},
        {"passkey remove joins the account",
         [&] { return passkeyRemoveArguments(kRealm, kStamp, "-rf"); },
         scoped("passkeys", "remove", {"--account=-rf"})},
        {"passkey remove keeps spaces and '='",
         [&] { return passkeyRemoveArguments(kRealm, kStamp, "a b=c \u00e9"); },
         scoped("passkeys", "remove", {"--account=a b=c \u00e9"})},
        {"grants list",
         [] { return grantsListArguments(std::nullopt); },
         {"vault", "grants", "list", "--json"}},
        {"grants list of a realm",
         [] { return grantsListArguments("local"); },
         {"vault", "grants", "list", "--realm", "local", "--json"}},
        {"grants add",
         [&] { return grantsAddArguments("local", kItem); },
         {"vault", "grants", "add", "local", kItem, "--json"}},
        {"grants remove",
         [&] { return grantsRemoveArguments("local", kItem); },
         {"vault", "grants", "remove", "local", kItem, "--json"}},
        {"item list",
         [] { return itemListArguments(std::nullopt); },
         {"vault", "items", "list", "--json"}},
        {"item list of passkeys",
         [] { return itemListArguments("passkey"); },
         {"vault", "items", "list", "--kind", "passkey", "--json"}},
        {"item list of credentials",
         [] { return itemListArguments("credential"); },
         {"vault", "items", "list", "--kind", "credential", "--json"}},
        {"item add",
         [] { return itemAddArguments(std::nullopt); },
         {"vault", "items", "add", "--json"}},
        {"item add counted",
         [] { return itemAddArguments("counted"); },
         {"vault", "items", "add", "--sign-count-mode", "counted", "--json"}},
        {"item add synced",
         [] { return itemAddArguments("synced"); },
         {"vault", "items", "add", "--sign-count-mode", "synced", "--json"}},
        {"item update",
         [&] { return itemUpdateArguments(kItem); },
         {"vault", "items", "update", kItem, "--json"}},
        {"item remove confirms with the id",
         [&] { return itemRemoveArguments(kItem); },
         {"vault", "items", "remove", kItem, "--confirm", kItem, "--json"}},
        {"item reveal", [&] { return itemRevealArguments(kItem); }, {"vault-private-reveal"}},

        // Refusals: one bad input empties the whole vector.
        {"list, unsafe realm", [&] { return credentialListArguments("a..b", kStamp); }, {}},
        {"list, empty stamp", [&] { return credentialListArguments(kRealm, ""); }, {}},
        {"list, stamp with a control",
         [&] { return credentialListArguments(kRealm, "2024\n"); },
         {}},
        {"add, unsafe realm", [&] { return credentialAddArguments("r r", kStamp); }, {}},
        {"update, dotted account",
         [&] { return credentialUpdateArguments(kRealm, kStamp, "a.b"); },
         {}},
        {"update, 263-byte account",
         [&] { return credentialUpdateArguments(kRealm, kStamp, std::string(263, 'a')); },
         {}},
        {"remove, empty account",
         [&] { return credentialRemoveArguments(kRealm, kStamp, ""); },
         {}},
        {"remove, bad stamp", [&] { return credentialRemoveArguments(kRealm, "", "crm"); }, {}},
        {"reveal, bad account",
         [&] { return credentialRevealArguments(kRealm, kStamp, "a b"); },
         {}},
        {"reveal, unsafe realm", [&] { return credentialRevealArguments(".r", kStamp, "a"); }, {}},
        {"passkey list, unsafe realm", [&] { return passkeyListArguments("r r", kStamp); }, {}},
        {"passkey remove, NUL",
         [&] { return passkeyRemoveArguments(kRealm, kStamp, std::string("a\0b", 3)); },
         {}},
        {"passkey remove, empty", [&] { return passkeyRemoveArguments(kRealm, kStamp, ""); }, {}},
        {"passkey remove, bad stamp", [&] { return passkeyRemoveArguments(kRealm, "", "p"); }, {}},
        {"grants list, unsafe realm", [] { return grantsListArguments("a."); }, {}},
        {"grants add, bad item", [] { return grantsAddArguments("local", "short"); }, {}},
        {"grants add, unsafe realm", [&] { return grantsAddArguments("", kItem); }, {}},
        {"grants remove, bad item",
         [] { return grantsRemoveArguments("local", std::string(26, '1')); },
         {}},
        {"grants remove, unsafe realm", [&] { return grantsRemoveArguments("\u00e9", kItem); }, {}},
        {"item list, other kind", [] { return itemListArguments("Credential"); }, {}},
        {"item list, empty kind", [] { return itemListArguments(""); }, {}},
        {"item add, other mode", [] { return itemAddArguments("count"); }, {}},
        {"item update, bad id", [] { return itemUpdateArguments(std::string(27, 'a')); }, {}},
        {"item remove, bad id", [] { return itemRemoveArguments(""); }, {}},
        {"item reveal, bad id", [] { return itemRevealArguments("A" + std::string(25, 'a')); }, {}},
    };
    for (const BuilderCase& c : cases) {
        // The whole vector is compared, so a builder that returned a partial vector for a bad
        // input would not pass.
        EXPECT_EQ(c.build(), c.expected) << c.name;
    }
}

TEST(VaultContractArguments, GrantsSetTakesItemsOnlyInListMode) {
    using Items = std::optional<Words>;
    // Every grants set vector starts with the realm and "--mode"; the mode word is matched
    // case-sensitively.
    const Words head = {"vault", "grants", "set", "local", "--mode"};
    const auto vector = [&](const char* mode, Words tail) {
        Words words = head;
        words.emplace_back(mode);
        words.insert(words.end(), tail.begin(), tail.end());
        words.emplace_back("--json");
        return words;
    };
    // items tells no list (nullopt) from an empty one. List mode refuses nullopt, and for an empty
    // list it leaves out --items. The "all" and "none" modes accept either but refuse any item.
    const struct {
        const char* name;
        const char* realm;
        const char* mode;
        Items items;
        Words expected;
    } cases[] = {
        {"list of two, order kept", "local", "list", Words{kOtherItem, kItem},
         vector("list", {"--items", kOtherItem + "," + kItem})},
        {"list keeps a repeated id", "local", "list", Words{kItem, kItem},
         vector("list", {"--items", kItem + "," + kItem})},
        {"empty list: no --items", "local", "list", Words{}, vector("list", {})},
        {"list without a list", "local", "list", std::nullopt, {}},
        {"list with one bad id", "local", "list", Words{kItem, "nope"}, {}},
        {"all without items", "local", "all", std::nullopt, vector("all", {})},
        {"all with an empty list", "local", "all", Words{}, vector("all", {})},
        {"all with an item", "local", "all", Words{kItem}, {}},
        {"none without items", "local", "none", std::nullopt, vector("none", {})},
        {"none with an item", "local", "none", Words{kItem}, {}},
        {"other mode word", "local", "some", std::nullopt, {}},
        {"mode in capitals", "local", "LIST", Words{}, {}},
        {"unsafe realm", "a..b", "all", std::nullopt, {}},
    };
    for (const auto& c : cases) {
        // In list mode the ids are joined with commas in the given order, repeats kept, and one
        // invalid id refuses the whole vector.
        EXPECT_EQ(Contract::grantsSetArguments(c.realm, c.mode, c.items), c.expected) << c.name;
    }
}

// ---------------------------------------------------------------------------------------------
// Payloads

TEST(VaultContractPayloads, ChangedUsernameSaysWhatAnEditSends) {
    // The expected results show that a missing initial name counts as empty, so an empty edit is
    // no change, while clearing a set name yields "". Case and spaces count as changes, but
    // canonically equivalent Unicode forms do not.
    const struct {
        std::optional<std::string_view> initial;
        std::string_view edited;
        std::optional<std::string> expected;
    } cases[] = {
        {std::nullopt, "", std::nullopt},
        {std::nullopt, "bob", "bob"},
        {"bob", "bob", std::nullopt},
        {"bob", "", ""},  // clearing is a change
        {"bob", "Bob", "Bob"},
        {"bob", " bob", " bob"},
        {"", "", std::nullopt},
        {"", "x", "x"},
        // The same text in another normalisation form is no change.
        {"Jos\u00e9", "Jose\u0301", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Contract::changedCredentialUsername(c.initial, c.edited), c.expected)
            << "initial " << c.initial.value_or("(none)") << ", edited '" << c.edited << "'";
    }
}

// True when nothing but JSON strings holds a blank or a line break.
bool isCompact(std::string_view text) {
    bool inString = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // Inside a string, a backslash skips the next byte, so the escaped quote in "a\"b" does
        // not end the string.
        if (inString && c == '\\') {
            ++i;
        } else if (c == '"') {
            inString = !inString;
        } else if (!inString && (c == ' ' || c == '\n' || c == '\t' || c == '\r')) {
            // Any blank outside a string means the text was not emitted compactly.
            return false;
        }
    }
    return true;
}

// The payload decoded, or nothing when the builder refused. A payload that is not one compact
// JSON object of string members fails the test.
std::optional<json::object> decoded(const std::optional<VaultSecretBuffer>& buffer) {
    if (!buffer) {
        return std::nullopt;
    }
    const std::string_view text = buffer->view();
    // Compactness is checked on the raw text, before parsing discards the layout.
    EXPECT_TRUE(isCompact(text)) << text;
    boost::system::error_code ec;
    json::value value = json::parse(text, ec);
    // A text that is not a JSON object fails the test and yields an empty object, so the
    // comparison still runs.
    if (ec || !value.is_object()) {
        ADD_FAILURE() << "not a JSON object: " << text;
        return json::object{};
    }
    for (const auto& member : value.as_object()) {
        // Each member must be a string; a number, boolean or nested value fails the test.
        EXPECT_TRUE(member.value().is_string()) << member.key();
    }
    return value.as_object();
}

// 2048 user-perceived characters of which only the last 17 are the origin itself: valid once
// trimmed, and exactly at the length limit.
std::string paddedOrigin(std::size_t characters) {
    const std::string origin = "https://a.example";
    // characters must be at least 17, the origin's length; for 2048 this gives 2031 spaces and
    // then the origin.
    return std::string(characters - origin.size(), ' ') + origin;
}

TEST(VaultContractPayloads, CredentialPayloadsFollowTheAddAndUpdateRules) {
    using Fields = VaultCredentialMutationFields;
    // The fields are views: everything they point to lives as long as the table.
    const std::string newAccount64(64, 'n');
    const std::string newAccount65(65, 'n');
    const std::string account262(262, 'x');
    const std::string account263(263, 'x');
    // The expected payload keeps the padded text, so the limit counts the spaces even though the
    // text goes out as given.
    const std::string origin2048 = paddedOrigin(2048);
    const std::string origin2049 = paddedOrigin(2049);
    // An add always sends the account and origin and leaves out an empty user name or password. It
    // refuses a new account over 64 bytes, an origin over 2048 characters, a missing or http
    // origin, and a non-UTF-8 password. An update sends only changed fields and takes accounts up
    // to 262 bytes. It judges an origin only when it changed, drops a TOTP made only of blanks,
    // and sends passwords byte for byte.
    const struct {
        const char* name;
        Fields fields;
        std::optional<json::object> expected;
    } cases[] = {
        // Add: account and origin always, a user name only when not empty.
        {"add, minimal",
         {.add = true, .account = "crm-1", .origin = "crm.example.com"},
         json::object{{"account", "crm-1"}, {"origin", "crm.example.com"}}},
        {"add, everything",
         {.add = true,
          .account = "crm-1",
          .origin = "https://crm.example.com",
          .username = "alice",
          .password = "pw",
          .totp = "JBSWY3DP"},
         json::object{{"account", "crm-1"},
                      {"origin", "https://crm.example.com"},
                      {"username", "alice"},
                      {"password", "pw"},
                      {"totp", "JBSWY3DP"}}},
        {"add, empty user name and password left out",
         {.add = true, .account = "a", .origin = "a.example", .username = "", .password = ""},
         json::object{{"account", "a"}, {"origin", "a.example"}}},
        {"add, 64-byte account",
         {.add = true, .account = newAccount64, .origin = "a.example"},
         json::object{{"account", newAccount64}, {"origin", "a.example"}}},
        {"add, origin of 2048 characters",
         {.add = true, .account = "a", .origin = origin2048},
         json::object{{"account", "a"}, {"origin", origin2048}}},
        {"add, origin of 2049 characters",
         {.add = true, .account = "a", .origin = origin2049},
         std::nullopt},
        {"add, 65-byte account",
         {.add = true, .account = newAccount65, .origin = "a.example"},
         std::nullopt},
        {"add, dotted account",
         {.add = true, .account = "a.b", .origin = "a.example"},
         std::nullopt},
        {"add, no origin", {.add = true, .account = "a"}, std::nullopt},
        {"add, http origin",
         {.add = true, .account = "a", .origin = "http://a.example"},
         std::nullopt},
        {"add, password not UTF-8",
         {.add = true, .account = "a", .origin = "a.example", .password = "\xFF"},
         std::nullopt},

        // Update: the account stays on the command line; only changes are sent.
        {"update, nothing changed",
         {.account = "crm-1",
          .origin = "a.example",
          .username = "bob",
          .password = "",
          .totp = "",
          .initialUsername = "bob",
          .initialOrigin = "a.example"},
         json::object{}},
        {"update, user name cleared",
         {.account = "crm-1", .username = "", .initialUsername = "bob"},
         json::object{{"username", ""}}},
        {"update, user name first set",
         {.account = "crm-1", .username = "bob"},
         json::object{{"username", "bob"}}},
        {"update, origin changed",
         {.account = "crm-1", .origin = "b.example", .initialOrigin = "a.example"},
         json::object{{"origin", "b.example"}}},
        {"update, origin without an initial one",
         {.account = "crm-1", .origin = "b.example"},
         json::object{{"origin", "b.example"}}},
        {"update, changed origin invalid",
         {.account = "crm-1", .origin = "not an origin", .initialOrigin = "a.example"},
         std::nullopt},
        // An unchanged origin is not sent, so it is not judged either.
        {"update, unchanged invalid origin",
         {.account = "crm-1", .origin = "localhost", .initialOrigin = "localhost"},
         json::object{}},
        {"update, 262-byte account",
         {.account = account262, .password = "p"},
         json::object{{"password", "p"}}},
        {"update, 263-byte account", {.account = account263, .password = "p"}, std::nullopt},
        // Seeds: blanks of any kind are no seed; a seed with text goes as typed.
        {"update, TOTP of three spaces", {.account = "a", .totp = "   "}, json::object{}},
        {"update, TOTP of other blanks",
         {.account = "a", .totp = "\t\n\u00a0\u2028\u3000"},
         json::object{}},
        {"update, TOTP with spaces kept",
         {.account = "a", .totp = " ABC "},
         json::object{{"totp", " ABC "}}},
        {"update, password kept byte for byte",
         {.account = "a", .password = " p\"w\\\n\t\x01/\u00e9\U0001F511 "},
         json::object{{"password", " p\"w\\\n\t\x01/\u00e9\U0001F511 "}}},
        {"update, NUL inside a password",
         {.account = "a", .password = std::string_view("a\0b", 3)},
         json::object{{"password", std::string_view("a\0b", 3)}}},
    };
    for (const auto& c : cases) {
        // decoded turns both a refusal and a payload into optionals, so one comparison checks
        // either outcome.
        EXPECT_EQ(decoded(Contract::makeCredentialMutationBuffer(c.fields)), c.expected) << c.name;
    }
}

TEST(VaultContractPayloads, UnchangedUpdateIsTheEmptyObjectAndEscapesAreJsonEscapes) {
    // The empty password and the blank TOTP are both dropped, leaving exactly "{}".
    const auto empty =
        Contract::makeCredentialMutationBuffer({.account = "crm-1", .password = "", .totp = "  "});
    ASSERT_TRUE(empty.has_value());
    EXPECT_EQ(empty->view(), "{}");

    const auto escaped =
        Contract::makeCredentialMutationBuffer({.account = "crm-1", .password = "a\"b\\c\n\x1f"});
    ASSERT_TRUE(escaped.has_value());
    EXPECT_EQ(escaped->view(), R"({"password":"a\"b\\c\n\u001f"})");
}

TEST(VaultContractPayloads, ItemPayloadsUseTheUpdateRulesWithoutAnAccount) {
    using Fields = VaultItemMutationFields;
    const std::string origin2049 = paddedOrigin(2049);
    // Item mutations apply the update rules with no account. An origin with no initial one counts
    // as changed. An origin with a path or over 2048 characters, and a user name that is not
    // UTF-8, are refused.
    const struct {
        const char* name;
        Fields fields;
        std::optional<json::object> expected;
    } cases[] = {
        {"nothing", {}, json::object{}},
        {"everything changed",
         {.origin = "b.example",
          .username = "",
          .password = "pw",
          .totp = " T ",
          .initialOrigin = "a.example",
          .initialUsername = "bob"},
         json::object{
             {"origin", "b.example"}, {"username", ""}, {"password", "pw"}, {"totp", " T "}}},
        {"nothing changed",
         {.origin = "a.example",
          .username = "bob",
          .initialOrigin = "a.example",
          .initialUsername = "bob"},
         json::object{}},
        {"changed origin invalid", {.origin = "https://a.example/path"}, std::nullopt},
        {"origin too long", {.origin = origin2049}, std::nullopt},
        {"user name not UTF-8", {.username = "\xC3("}, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(decoded(Contract::makeItemMutationBuffer(c.fields)), c.expected) << c.name;
    }
}

// ---------------------------------------------------------------------------------------------
// Reveal request

std::string capability(char first = 0) {
    // Builds 32 bytes of consecutive values starting at first; with the default they run from 0 to
    // 31.
    std::string bytes;
    for (int i = 0; i < 32; ++i) {
        // The int sum is narrowed back to char, so a first of 0xE0 gives the bytes 0xE0 through
        // 0xFF.
        bytes += static_cast<char>(first + i);
    }
    return bytes;
}

TEST(VaultContractRevealRequest, IsLaidOutByteForByte) {
    // High bytes, to show the capability is copied unescaped.
    const std::string cap = capability(static_cast<char>(0xE0));
    // The arguments come in the order realm, stamp, account, but the request lays the texts out as
    // realm, account, stamp.
    const auto request =
        Contract::makeCredentialRevealRequest("r1", "2024-05-01T10:00:00Z", "acc", cap);
    ASSERT_TRUE(request.has_value());
    // A five-byte header, then two-byte lengths of realm, account and stamp (2, 3, 20), then the
    // three texts in that order, then the capability.
    const std::string expected = std::string("QBR1\x02", 5) + std::string("\x00\x02", 2) +
                                 std::string("\x00\x03", 2) + std::string("\x00\x14", 2) + "r1" +
                                 "acc" + "2024-05-01T10:00:00Z" + cap;
    // 5 + 6 + 2 + 3 + 20 + 32 = 68 bytes.
    ASSERT_EQ(expected.size(), 68u);
    EXPECT_EQ(request->size(), 68u);
    EXPECT_EQ(request->view(), expected);
}

TEST(VaultContractRevealRequest, LengthsAreBigEndianBeyondOneByte) {
    const std::string account(262, 'a');
    const std::string stamp(128, '7');
    const auto request = Contract::makeCredentialRevealRequest("r", stamp, account, capability());
    ASSERT_TRUE(request.has_value());
    const std::string_view bytes = request->view();
    // Offsets 5 to 10 hold the lengths high byte first: 1 as 00 01, 262 as 01 06, 128 as 00 80.
    EXPECT_EQ(bytes.substr(5, 6), std::string_view("\x00\x01\x01\x06\x00\x80", 6));
    // The 11 bytes of header and lengths, then the 1-byte realm, the 262-byte account, the
    // 128-byte stamp and the 32-byte capability: 434 bytes in all.
    EXPECT_EQ(bytes.size(), 11u + 1 + 262 + 128 + 32);
    // The stamp starts right after the realm and the account, at offset 274.
    EXPECT_EQ(bytes.substr(11 + 1 + 262, 128), stamp);
}

TEST(VaultContractRevealRequest, RefusesUnsafeInputsAndAWrongCapabilitySize) {
    const std::string cap = capability();
    // Each case breaks one rule. The capability must be exactly 32 bytes, the realm an identifier,
    // and the stamp non-empty with no control byte, 0x7f included. The account must be a
    // credential account of at most 262 bytes.
    const struct {
        const char* name;
        std::string realm, stamp, account, capability;
    } cases[] = {
        {"31-byte capability", "r1", "s", "acc", cap.substr(0, 31)},
        {"33-byte capability", "r1", "s", "acc", cap + "x"},
        {"no capability", "r1", "s", "acc", ""},
        {"unsafe realm", "r..1", "s", "acc", cap},
        {"empty stamp", "r1", "", "acc", cap},
        {"stamp with a control", "r1", "s\x7f", "acc", cap},
        {"dotted account", "r1", "s", "a.c", cap},
        {"263-byte account", "r1", "s", std::string(263, 'a'), cap},
    };
    for (const auto& c : cases) {
        // The result is an optional, so EXPECT_FALSE checks that nothing was built.
        EXPECT_FALSE(
            Contract::makeCredentialRevealRequest(c.realm, c.stamp, c.account, c.capability))
            << c.name;
    }
}

}  // namespace
}  // namespace quillmar
