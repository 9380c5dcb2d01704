/*
 * Tests pin down the vault model's strict JSON readers for credential, passkey, item and grant
 * documents, the HTTPS-origin check, origin normalisation, collision grouping,
 * collision-resolution plans and the grant and access queries. Most parser tests start from a
 * known-good JSON object, apply one edit taken from a table, serialise the result into a
 * one-member document and check only whether the strict parser returns a value. Several tests also
 * check that the lenient parser returns an empty list for documents the strict one refuses. The
 * collision tests build VaultItemMetadata with local helpers and feed it to detectCollisions and
 * then to resolveCollisionPlan, so the plan tests depend on the same grouping rules.
 */
#include "model/gui_model_vault.h"
#include "model/vault_records.h"

#include <gtest/gtest.h>
#include <boost/json.hpp>

#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace quillmar {
namespace {

namespace json = boost::json;
using Mutation = std::function<void(json::object&)>;

// One table row: a label printed on failure, an edit applied to a fresh copy of a valid object,
// and whether the strict parser must accept the edited document.
struct MutationCase {
    const char* name;
    Mutation mutate;
    bool accepted;
};

// A valid item identifier made of one repeated base32 character.
std::string itemId(char c) {
    // The tests below accept lower-case letters and the digits 2 to 7, and refuse 0, 1, 8, 9,
    // upper case and lengths 25 or 27. So the character passed here must be a lower-case letter or
    // 2 to 7 for the result to be a valid id.
    return std::string(26, c);
}

// "e" + U+0301: one user-perceived character, three UTF-8 bytes.
std::string decomposedE(std::size_t count) {
    // Bytes grow three times as fast as characters: decomposedE(256) is 768 bytes. This lets a
    // limit counted in characters be tested apart from a byte limit.
    std::string text;
    for (std::size_t i = 0; i < count; ++i) {
        text += "e\xCC\x81";
    }
    return text;
}

std::string document(std::string_view key, const json::object& element) {
    // Wraps a single element into a one-key document; for example, document("items", x) serialises
    // to {"items":[x]}. The key must match exactly, because the parsers refuse "Credentials" and
    // any extra top-level member.
    return json::serialize(json::object{{key, json::array{element}}});
}

// ---------------------------------------------------------------------------------------------
// Enumerations

TEST(VaultEnumerations, RawValuesRoundTripAndNothingElseBuilds) {
    // rawValue and each ...FromRawValue function map between enumerators and their exact
    // lower-case strings, in both directions.
    EXPECT_EQ(rawValue(VaultItemKind::passkey), "passkey");
    EXPECT_EQ(rawValue(VaultGrantMode::list), "list");
    EXPECT_EQ(vaultItemKindFromRawValue("credential"), VaultItemKind::credential);
    EXPECT_EQ(vaultSignCountModeFromRawValue("counted"), VaultSignCountMode::counted);
    EXPECT_EQ(vaultMetadataStateFromRawValue("unknown"), VaultMetadataState::unknown);
    EXPECT_EQ(vaultPasskeyStateFromRawValue("local"), VaultPasskeyState::local);
    EXPECT_EQ(vaultGrantModeFromRawValue("all"), VaultGrantMode::all);
    // Changed case, leading or trailing spaces, the empty string and a prefix all give nullopt.
    // Matching is therefore exact, with no trimming and no case folding.
    for (const char* raw : {"Ready", "READY", " ready", "ready ", "", "rea"}) {
        EXPECT_EQ(vaultMetadataStateFromRawValue(raw), std::nullopt) << raw;
    }
}

// ---------------------------------------------------------------------------------------------
// Credential list

json::object validCredential() {
    // Baseline element that the strict credential parser accepts. Every member is required;
    // has_totp may be null, and a null value is kept apart from false. The mutation table removes
    // or changes one member at a time.
    return {{"account", "work_account-1"}, {"origin", "https://a.example"},
            {"username", "alice"},         {"has_password", true},
            {"has_totp", nullptr},         {"metadata_state", "ready"}};
}

TEST(VaultCredentialList, ReadsEveryField) {
    json::object c = validCredential();
    // Surrounding spaces and a port do not make the origin invalid. The validity test trims before
    // it checks, and the URL form allows a port.
    c["origin"] = "  https://a.example:8443  ";
    const auto list = GuiModel::parseVaultCredentialMetadataListStrict(document("credentials", c));
    ASSERT_TRUE(list.has_value());
    ASSERT_EQ(list->size(), 1u);
    // Aggregate order of VaultCredentialMetadata: account, origin, username, hasPassword, hasTotp,
    // metadataState.
    const VaultCredentialMetadata expected{"work_account-1", "  https://a.example:8443  ",
                                           "alice",          true,
                                           std::nullopt,     VaultMetadataState::ready};
    // The origin is stored as written; only the validity test trims.
    EXPECT_EQ((*list)[0], expected);
    EXPECT_EQ((*list)[0].origin, "  https://a.example:8443  ");
}

// The top level must be an object with exactly one member, "credentials", holding an array whose
// elements are all objects. An empty array is a successful parse, which is different from a
// refusal.
TEST(VaultCredentialList, DocumentLevelRules) {
    const std::string good = document("credentials", validCredential());
    EXPECT_TRUE(GuiModel::parseVaultCredentialMetadataListStrict(good).has_value());
    const auto empty = GuiModel::parseVaultCredentialMetadataListStrict(R"({"credentials":[]})");
    ASSERT_TRUE(empty.has_value());
    EXPECT_TRUE(empty->empty());
    for (const char* text : {
             R"({"credentials":[],"extra":1})",
             R"({})",
             R"([])",
             R"({"credentials":{}})",
             R"({"credentials":[1]})",
             R"({"credentials":[null]})",
             R"({"Credentials":[]})",
             "not json",
             "",
         }) {
        // On every refused document the strict form gives nullopt while the lenient form gives an
        // empty list. A caller of the lenient form cannot tell a refusal from an empty vault.
        EXPECT_EQ(GuiModel::parseVaultCredentialMetadataListStrict(text), std::nullopt) << text;
        EXPECT_TRUE(GuiModel::parseVaultCredentialMetadataList(text).empty()) << text;
    }
}

TEST(VaultCredentialList, MemberRules) {
    // Rules traced by these rows: the account holds 1 to 262 bytes and no dot or space; the origin
    // must pass the HTTPS-origin check and stay within 2048 characters before trimming; the
    // username may be null or empty and may hold inner spaces, up to 256 characters, so
    // decomposedE(256) at 768 bytes passes; NUL is refused everywhere; has_password must be a JSON
    // boolean, not 0, 1 or "true"; metadata_state takes only the exact lower-case words.
    const MutationCase cases[] = {
        {"missing username", [](json::object& c) { c.erase("username"); }, false},
        {"extra member", [](json::object& c) { c["rp_id"] = nullptr; }, false},
        {"missing has_totp", [](json::object& c) { c.erase("has_totp"); }, false},
        {"account 262 bytes", [](json::object& c) { c["account"] = std::string(262, 'a'); }, true},
        {"account 263 bytes", [](json::object& c) { c["account"] = std::string(263, 'a'); }, false},
        {"account empty", [](json::object& c) { c["account"] = ""; }, false},
        {"account with dot", [](json::object& c) { c["account"] = "a.b"; }, false},
        {"account with space", [](json::object& c) { c["account"] = "a b"; }, false},
        {"account not a string", [](json::object& c) { c["account"] = 5; }, false},
        {"origin inner space", [](json::object& c) { c["origin"] = "https://a .example"; }, false},
        {"origin empty", [](json::object& c) { c["origin"] = ""; }, false},
        {"origin http", [](json::object& c) { c["origin"] = "http://a.example"; }, false},
        {"origin bare host", [](json::object& c) { c["origin"] = "*.a.example"; }, true},
        // The character limit of the origin bites before the byte limit of the trimmed URL.
        {"origin padded to 2048 characters",
         [](json::object& c) { c["origin"] = "a.example" + std::string(2039, ' '); }, true},
        {"origin padded to 2049 characters",
         [](json::object& c) { c["origin"] = "a.example" + std::string(2040, ' '); }, false},
        {"origin with NUL", [](json::object& c) { c["origin"] = std::string("a.example\0", 10); },
         false},
        {"username null", [](json::object& c) { c["username"] = nullptr; }, true},
        {"username empty", [](json::object& c) { c["username"] = ""; }, true},
        {"username inner spaces", [](json::object& c) { c["username"] = "a  b"; }, true},
        {"username 256 characters", [](json::object& c) { c["username"] = decomposedE(256); },
         true},
        {"username 257 characters", [](json::object& c) { c["username"] = decomposedE(257); },
         false},
        {"username with NUL", [](json::object& c) { c["username"] = std::string("al\0ice", 6); },
         false},
        {"username number", [](json::object& c) { c["username"] = 1; }, false},
        {"has_password 1", [](json::object& c) { c["has_password"] = 1; }, false},
        {"has_password 0", [](json::object& c) { c["has_password"] = 0; }, false},
        {"has_password string", [](json::object& c) { c["has_password"] = "true"; }, false},
        {"has_totp false", [](json::object& c) { c["has_totp"] = false; }, true},
        {"metadata_state Ready", [](json::object& c) { c["metadata_state"] = "Ready"; }, false},
        {"metadata_state null", [](json::object& c) { c["metadata_state"] = nullptr; }, false},
        {"metadata_state unknown", [](json::object& c) { c["metadata_state"] = "unknown"; }, true},
    };
    // Each mutated element is placed second, after a valid one, so an accepted result would show
    // that one bad element left the earlier good one in place; the parse must be all or nothing.
    for (const MutationCase& testCase : cases) {
        json::object c = validCredential();
        testCase.mutate(c);
        // The broken element sits after a valid one: nothing of the document may survive.
        const std::string text =
            json::serialize(json::object{{"credentials", json::array{validCredential(), c}}});
        const auto list = GuiModel::parseVaultCredentialMetadataListStrict(text);
        EXPECT_EQ(list.has_value(), testCase.accepted) << testCase.name;
    }
}

// A null username and an empty username give different results, nullopt and "", and a null
// has_totp stays nullopt rather than becoming false.
TEST(VaultCredentialList, NullableValuesKeepTheirDistinction) {
    json::object nullName = validCredential();
    nullName["username"] = nullptr;
    json::object emptyName = validCredential();
    emptyName["username"] = "";
    const auto list = GuiModel::parseVaultCredentialMetadataListStrict(
        json::serialize(json::object{{"credentials", json::array{nullName, emptyName}}}));
    ASSERT_TRUE(list.has_value());
    ASSERT_EQ(list->size(), 2u);
    EXPECT_EQ((*list)[0].username, std::nullopt);
    EXPECT_EQ((*list)[1].username, std::optional<std::string>(""));
    EXPECT_EQ((*list)[0].hasTotp, std::nullopt);
}

// ---------------------------------------------------------------------------------------------
// Passkey list

json::object validPasskey() {
    // Baseline passkey element. Unlike a credential account, a passkey account may hold "@" and
    // ".".
    return {{"account", "alice@a.example"}, {"rp_id", "a.example"}, {"state", "local"}};
}

// The passkey account may hold dots, colons, spaces and non-ASCII text, from 1 to 32768 bytes, but
// no NUL. rp_id is required but may be null, up to 512 characters; decomposedE(512) is 1536 bytes
// and still passes. state takes only exact lower-case values, and any member beyond the three is
// refused.
TEST(VaultPasskeyList, MemberRules) {
    const MutationCase cases[] = {
        {"valid", [](json::object&) {}, true},
        {"account with dots, colons, spaces, non-ASCII",
         [](json::object& p) { p["account"] = "Zoë: a.b c"; }, true},
        {"account 32768 bytes", [](json::object& p) { p["account"] = std::string(32768, 'x'); },
         true},
        {"account 32769 bytes", [](json::object& p) { p["account"] = std::string(32769, 'x'); },
         false},
        {"account empty", [](json::object& p) { p["account"] = ""; }, false},
        {"account with NUL", [](json::object& p) { p["account"] = std::string("a\0b", 3); }, false},
        {"rp_id null", [](json::object& p) { p["rp_id"] = nullptr; }, true},
        {"rp_id missing", [](json::object& p) { p.erase("rp_id"); }, false},
        {"rp_id 512 characters", [](json::object& p) { p["rp_id"] = decomposedE(512); }, true},
        {"rp_id 513 characters", [](json::object& p) { p["rp_id"] = decomposedE(513); }, false},
        {"state Local", [](json::object& p) { p["state"] = "Local"; }, false},
        {"state unknown", [](json::object& p) { p["state"] = "unknown"; }, true},
        {"extra member", [](json::object& p) { p["origin"] = "https://a.example"; }, false},
    };
    for (const MutationCase& testCase : cases) {
        json::object p = validPasskey();
        testCase.mutate(p);
        // Each case is parsed alone, so acceptance depends only on the edited element.
        const auto list = GuiModel::parseVaultPasskeyMetadataListStrict(document("passkeys", p));
        EXPECT_EQ(list.has_value(), testCase.accepted) << testCase.name;
    }
    // Smallest accepted passkey. VaultPasskeyMetadata is built in the order account, rpId, state.
    const auto list = GuiModel::parseVaultPasskeyMetadataListStrict(
        R"({"passkeys":[{"account":"a","rp_id":null,"state":"unknown"}]})");
    ASSERT_TRUE(list.has_value());
    EXPECT_EQ(*list,
              (std::vector<VaultPasskeyMetadata>{{"a", std::nullopt, VaultPasskeyState::unknown}}));
    // A stray top-level member makes the lenient passkey parser return an empty list, even though
    // the passkeys array itself is valid.
    EXPECT_TRUE(GuiModel::parseVaultPasskeyMetadataList(R"({"passkeys":[],"x":0})").empty());
}

// ---------------------------------------------------------------------------------------------
// Item list

json::object validCredentialItem() {
    // A credential item carries origin, username, has_password and has_totp. version must be a
    // positive JSON integer.
    return {{"item_id", itemId('a')}, {"kind", "credential"}, {"version", 3},
            {"origin", "a.example"},  {"username", "alice"},  {"has_password", true},
            {"has_totp", false}};
}

// A passkey item carries rp_id instead of the credential fields. sign_count_mode may be left out.
json::object validPasskeyItem() {
    return {{"item_id", itemId('b')}, {"kind", "passkey"}, {"version", 1}, {"rp_id", "a.example"}};
}

// A passkey item may carry credential_id, sign_count, attachment and user_handle with any JSON
// value, even the string "anything". The parse still equals a record that sets only the fields
// below, so these values do not change the result.
TEST(VaultItemList, ReadsBothKindsWithTheOtherKindsFieldsAbsent) {
    json::object passkey = validPasskeyItem();
    passkey["sign_count_mode"] = "counted";
    passkey["credential_id"] = json::array{1, 2};
    passkey["sign_count"] = "anything";
    passkey["attachment"] = nullptr;
    passkey["user_handle"] = json::object{};
    const auto list = GuiModel::parseVaultItemMetadataListStrict(
        json::serialize(json::object{{"items", json::array{validCredentialItem(), passkey}}}));
    ASSERT_TRUE(list.has_value());
    // Fields left unset keep their defaults, for example rpId on the credential and origin on the
    // passkey. The comparison at the end relies on those defaults.
    VaultItemMetadata credential;
    credential.itemId = itemId('a');
    credential.kind = VaultItemKind::credential;
    credential.version = 3;
    credential.origin = "a.example";
    credential.username = "alice";
    credential.hasPassword = true;
    credential.hasTotp = false;
    VaultItemMetadata key;
    key.itemId = itemId('b');
    key.kind = VaultItemKind::passkey;
    key.version = 1;
    key.rpId = "a.example";
    key.signCountMode = VaultSignCountMode::counted;
    EXPECT_EQ(*list, (std::vector<VaultItemMetadata>{credential, key}));
}

// Item ids are exactly 26 characters from lower-case a-z and 2-7. version must be a JSON integer
// from 1 up to the int64 maximum; 1.0, true and "1" are refused. A credential item refuses rp_id
// and credential_id even when null, but accepts sign_count_mode with any value, here 42.
TEST(VaultItemList, CredentialItemRules) {
    const MutationCase cases[] = {
        {"item id with 0", [](json::object& i) { i["item_id"] = "0" + itemId('a').substr(1); },
         false},
        {"item id with 1", [](json::object& i) { i["item_id"] = "1" + itemId('a').substr(1); },
         false},
        {"item id with 8", [](json::object& i) { i["item_id"] = "8" + itemId('a').substr(1); },
         false},
        {"item id with 9", [](json::object& i) { i["item_id"] = "9" + itemId('a').substr(1); },
         false},
        {"item id upper case", [](json::object& i) { i["item_id"] = "A" + itemId('a').substr(1); },
         false},
        {"item id 25", [](json::object& i) { i["item_id"] = std::string(25, 'a'); }, false},
        {"item id 27", [](json::object& i) { i["item_id"] = std::string(27, 'a'); }, false},
        {"item id with 2 and 7",
         [](json::object& i) { i["item_id"] = "27" + std::string(24, 'z'); }, true},
        {"kind Credential", [](json::object& i) { i["kind"] = "Credential"; }, false},
        {"kind missing", [](json::object& i) { i.erase("kind"); }, false},
        {"version 0", [](json::object& i) { i["version"] = 0; }, false},
        {"version -1", [](json::object& i) { i["version"] = -1; }, false},
        {"version string", [](json::object& i) { i["version"] = "1"; }, false},
        {"version 1.0", [](json::object& i) { i["version"] = 1.0; }, false},
        {"version true", [](json::object& i) { i["version"] = true; }, false},
        {"version int64 max",
         [](json::object& i) { i["version"] = std::numeric_limits<std::int64_t>::max(); }, true},
        {"version above int64",
         [](json::object& i) {
             // int64 max plus one fits only in an unsigned 64-bit number, so the JSON holds
             // 9223372036854775808 as an unsigned value. The parser must refuse it rather than
             // wrap it.
             i["version"] =
                 static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1;
         },
         false},
        {"username missing", [](json::object& i) { i.erase("username"); }, false},
        {"username null", [](json::object& i) { i["username"] = nullptr; }, true},
        {"has_password missing", [](json::object& i) { i.erase("has_password"); }, false},
        {"origin missing", [](json::object& i) { i.erase("origin"); }, false},
        {"origin with path", [](json::object& i) { i["origin"] = "https://a.example/"; }, false},
        {"rp_id member", [](json::object& i) { i["rp_id"] = nullptr; }, false},
        {"sign_count_mode any value", [](json::object& i) { i["sign_count_mode"] = 42; }, true},
        {"credential_id member", [](json::object& i) { i["credential_id"] = "x"; }, false},
    };
    for (const MutationCase& testCase : cases) {
        json::object item = validCredentialItem();
        testCase.mutate(item);
        // Every case is parsed as a one-element items document.
        const auto list = GuiModel::parseVaultItemMetadataListStrict(document("items", item));
        EXPECT_EQ(list.has_value(), testCase.accepted) << testCase.name;
    }
}

// A passkey item refuses origin and username members even when null. rp_id is required but may be
// null. sign_count_mode may be absent, null or an exact lower-case word such as "synced";
// "Counted" and numbers are refused. Unknown members such as label are refused.
TEST(VaultItemList, PasskeyItemRules) {
    const MutationCase cases[] = {
        {"origin member", [](json::object& i) { i["origin"] = "https://a.example"; }, false},
        {"username member", [](json::object& i) { i["username"] = nullptr; }, false},
        {"rp_id missing", [](json::object& i) { i.erase("rp_id"); }, false},
        {"rp_id null", [](json::object& i) { i["rp_id"] = nullptr; }, true},
        {"sign_count_mode synced", [](json::object& i) { i["sign_count_mode"] = "synced"; }, true},
        {"sign_count_mode null", [](json::object& i) { i["sign_count_mode"] = nullptr; }, true},
        {"sign_count_mode Counted", [](json::object& i) { i["sign_count_mode"] = "Counted"; },
         false},
        {"sign_count_mode number", [](json::object& i) { i["sign_count_mode"] = 1; }, false},
        {"unknown extra member", [](json::object& i) { i["label"] = "x"; }, false},
    };
    for (const MutationCase& testCase : cases) {
        json::object item = validPasskeyItem();
        testCase.mutate(item);
        const auto list = GuiModel::parseVaultItemMetadataListStrict(document("items", item));
        EXPECT_EQ(list.has_value(), testCase.accepted) << testCase.name;
    }
    // The first item has sign_count_mode null and the second has none at all; the parser reads
    // both as nullopt.
    json::object nullMode = validPasskeyItem();
    nullMode["sign_count_mode"] = nullptr;
    const auto list = GuiModel::parseVaultItemMetadataListStrict(
        json::serialize(json::object{{"items", json::array{nullMode, validPasskeyItem()}}}));
    ASSERT_TRUE(list.has_value());
    EXPECT_EQ((*list)[0].signCountMode, std::nullopt);
    EXPECT_EQ((*list)[1].signCountMode, std::nullopt);
}

// The parser keeps the document's order and keeps repeated items: b, a, b comes back as three
// records with no merging by id.
TEST(VaultItemList, KeepsOrderAndRepeatsAndRejectsExtraTopLevelMembers) {
    const json::object a = validCredentialItem();
    const json::object b = validPasskeyItem();
    const auto list = GuiModel::parseVaultItemMetadataListStrict(
        json::serialize(json::object{{"items", json::array{b, a, b}}}));
    ASSERT_TRUE(list.has_value());
    ASSERT_EQ(list->size(), 3u);
    EXPECT_EQ((*list)[0].itemId, itemId('b'));
    EXPECT_EQ((*list)[1].itemId, itemId('a'));
    EXPECT_EQ((*list)[2].itemId, itemId('b'));
    // A top-level member other than "items", even one set to null, makes the whole document fail;
    // the lenient parser then returns an empty list.
    EXPECT_TRUE(GuiModel::parseVaultItemMetadataList(
                    json::serialize(json::object{{"items", json::array{a}}, {"next", nullptr}}))
                    .empty());
}

// ---------------------------------------------------------------------------------------------
// Grants snapshot

TEST(VaultGrantsSnapshot, ParsesModesAndKeepsListOrderWithRepeats) {
    // Realm keys may hold dots, digits, underscores and hyphens. A "none" grant may leave out
    // items, an "all" grant may carry an empty array, and a "list" grant keeps its ids in document
    // order, repeats included (c, a, c).
    const std::string text = R"({"version":1,"generation":7,"grants":{
        "alpha":{"mode":"none"},
        "beta.2":{"mode":"all","items":[]},
        "gamma_x-1":{"mode":"list","items":[")" +
                             itemId('c') + R"(",")" + itemId('a') + R"(",")" + itemId('c') +
                             R"("]}}})";
    const auto snapshot = GuiModel::parseVaultGrantsSnapshotStrict(text);
    ASSERT_TRUE(snapshot.has_value());
    // The grants map is keyed by realm id, and each grant repeats its own realm id in its first
    // field.
    VaultGrantsSnapshot expected;
    expected.version = 1;
    expected.generation = 7;
    expected.grants["alpha"] = {"alpha", VaultGrantMode::none, {}};
    expected.grants["beta.2"] = {"beta.2", VaultGrantMode::all, {}};
    expected.grants["gamma_x-1"] = {
        "gamma_x-1", VaultGrantMode::list, {itemId('c'), itemId('a'), itemId('c')}};
    EXPECT_EQ(*snapshot, expected);
}

// Document rules traced by these rows: version is optional but, when present, must be the integer
// 1; generation is required and must be an integer from 0 to the int64 maximum; no other top-level
// member is allowed. items must be absent or an array, never null. "all" with ids is refused,
// "none" with an empty array is accepted, and "list" needs an array of valid ids. Realm keys may
// not be empty or hold a space or a leading dot.
TEST(VaultGrantsSnapshot, DocumentRules) {
    const std::string id = itemId('d');
    const struct {
        const char* name;
        std::string text;
        bool accepted;
    } cases[] = {
        {"no version", R"({"generation":0,"grants":{}})", true},
        {"version 1", R"({"version":1,"generation":0,"grants":{}})", true},
        {"version 2", R"({"version":2,"generation":0,"grants":{}})", false},
        {"version string", R"({"version":"1","generation":0,"grants":{}})", false},
        {"version 1.0", R"({"version":1.0,"generation":0,"grants":{}})", false},
        {"version true", R"({"version":true,"generation":0,"grants":{}})", false},
        {"version null", R"({"version":null,"generation":0,"grants":{}})", false},
        {"generation -1", R"({"generation":-1,"grants":{}})", false},
        {"generation 0.0", R"({"generation":0.0,"grants":{}})", false},
        {"generation above int64", R"({"generation":9223372036854775808,"grants":{}})", false},
        {"generation missing", R"({"grants":{}})", false},
        {"extra member", R"({"generation":0,"grants":{},"x":1})", false},
        {"grants array", R"({"generation":0,"grants":[]})", false},
        {"top-level array", R"([])", false},
        {"all with items",
         R"({"generation":0,"grants":{"r":{"mode":"all","items":[")" + id + R"("]}}})", false},
        {"none with empty items", R"({"generation":0,"grants":{"r":{"mode":"none","items":[]}}})",
         true},
        {"none with items null", R"({"generation":0,"grants":{"r":{"mode":"none","items":null}}})",
         false},
        {"list without items", R"({"generation":0,"grants":{"r":{"mode":"list"}}})", false},
        {"list empty", R"({"generation":0,"grants":{"r":{"mode":"list","items":[]}}})", true},
        {"list with a bad id",
         R"({"generation":0,"grants":{"r":{"mode":"list","items":["ABCDEFGHIJKLMNOPQRSTUVWXYZ"]}}})",
         false},
        {"list with a number", R"({"generation":0,"grants":{"r":{"mode":"list","items":[1]}}})",
         false},
        {"extra grant member",
         R"({"generation":0,"grants":{"r":{"mode":"list","items":[],"x":0}}})", false},
        {"mode List", R"({"generation":0,"grants":{"r":{"mode":"List"}}})", false},
        {"mode missing", R"({"generation":0,"grants":{"r":{}}})", false},
        {"grant not an object", R"({"generation":0,"grants":{"r":"all"}})", false},
        {"realm key with leading dot", R"({"generation":0,"grants":{".r":{"mode":"all"}}})", false},
        {"realm key with space", R"({"generation":0,"grants":{"r 1":{"mode":"all"}}})", false},
        {"realm key empty", R"({"generation":0,"grants":{"":{"mode":"all"}}})", false},
    };
    // Every accepted case, including the one without a version member, reads version as 1.
    for (const auto& testCase : cases) {
        const auto snapshot = GuiModel::parseVaultGrantsSnapshotStrict(testCase.text);
        EXPECT_EQ(snapshot.has_value(), testCase.accepted) << testCase.name;
        if (snapshot) {
            EXPECT_EQ(snapshot->version, 1) << testCase.name;
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Origins

TEST(VaultOrigin, IsValidHttpsOrigin) {
    // Sixty-three characters is the longest host label allowed; the row with 64 characters fails.
    const std::string label63(63, 'a');
    const std::string longHostUrl = "https://" + std::string(2040, 'h');  // 2048 bytes
    const struct {
        std::string origin;
        bool valid;
    } cases[] = {
        {"https://a.example", true},
        {"https://a.example:8443", true},
        {"https://a.example:8443/", false},
        {"HTTPS://A.EXAMPLE", true},
        {"http://a.example", false},
        {"https://user@a.example", false},
        {"https://user:pw@a.example", false},
        {"https://@a.example", false},
        {"https://a.example?q=1", false},
        {"https://a.example?", false},
        {"https://a.example#x", false},
        {"https://a.example#", false},
        {"https://a.example/path", false},
        {"https://", false},
        {"https://:443", false},
        {"https://a .example", false},
        {"  https://a.example \n", true},
        {"https://localhost", true},  // the URL form does not look at the host's labels
        {"https://[::1]:8443", true},
        {"ftp://a.example", false},
        {"a.example", true},
        {"*.a.example", true},
        {"a.example.", true},
        {" \t*.a.example.\u2028", true},
        {"a.example..", false},
        {"*.*.a.example", false},
        {"localhost", false},
        {"*.example", false},
        {"192.168.0.1", false},
        {"192.168.0.256", true},
        {"1.2", false},
        {"001.002.003.004", false},
        {label63 + ".example", true},
        {label63 + "a.example", false},
        {"-a.example", false},
        {"a-.example", false},
        {"a-b.example", true},
        {"a_b.example", false},
        {"A.Example", true},
        {"a.example:443", false},
        {"a.example/", false},
        {"xn--bcher-kva.example", true},
        {"b\xC3\xBC"
         "cher.example",
         false},
        // KELVIN SIGN lower-cases to an ASCII "k"; it is still not an ASCII host.
        {"\xE2\x84\xAA"
         "a.example",
         false},
        {"", false},
        {"   ", false},
        {longHostUrl, true},
        {longHostUrl + "h", false},
        {std::string(63, 'a') + "." + std::string(63, 'b') + "." + std::string(63, 'c') + "." +
             std::string(61, 'd'),
         true},  // 253 bytes
        {std::string(63, 'a') + "." + std::string(63, 'b') + "." + std::string(63, 'c') + "." +
             std::string(62, 'd'),
         false},  // 254 bytes
    };
    // The origin is printed in quotes so that leading and trailing white space shows in failure
    // messages.
    for (const auto& testCase : cases) {
        EXPECT_EQ(GuiModel::isValidHttpsOrigin(testCase.origin), testCase.valid)
            << "\"" << testCase.origin << "\"";
    }
}

TEST(VaultOrigin, NormalizeOrigin) {
    const struct {
        std::string origin;
        std::string normalized;
    } cases[] = {
        {"HTTPS://A.Example:8443/Path", "a.example"},
        {"https://a.example", "a.example"},
        {"https://user@a.example?q#f", "a.example"},
        {"*.A.Example.", "a.example"},
        {"  a.example/ ", "a.example"},
        {"http://A.Example/", "http://a.example"},
        {"https://a .example/", "a .example"},
        {"https://a .example.", "a .example"},
        {"https://*.a.example", "a.example"},
        {"*.*.a.example", "*.a.example"},
        {"a.example/.", "a.example/"},  // the "/" test comes before the "." test
        {"https://a%2Eexample", "a.example"},
        {"https://%41.example", "a.example"},
        {"https://", ""},
        {"", ""},
        // Not a URI (a path after the authority must start with "/"): plain text, less "https://".
        {"https://a.com:12ab", "a.com:12ab"},
    };
    // Expected outputs are compared exactly, so any change to the order of the stripping steps
    // shows up here.
    for (const auto& testCase : cases) {
        EXPECT_EQ(GuiModel::normalizeOrigin(testCase.origin), testCase.normalized)
            << "\"" << testCase.origin << "\"";
    }
}

// ---------------------------------------------------------------------------------------------
// Collisions

VaultItemMetadata credentialItem(char id, std::optional<std::string> origin,
                                 std::optional<std::string> username) {
    // Every credential built here has a password and no TOTP and keeps the default version, so two
    // items differ only in id, origin and user name.
    VaultItemMetadata item;
    item.itemId = itemId(id);
    item.kind = VaultItemKind::credential;
    item.origin = std::move(origin);
    item.username = std::move(username);
    item.hasPassword = true;
    item.hasTotp = false;
    return item;
}

// Every passkey shares the rp id "a.example", yet the tests below show that passkeys never form a
// collision group.
VaultItemMetadata passkeyItem(char id) {
    VaultItemMetadata item;
    item.itemId = itemId(id);
    item.kind = VaultItemKind::passkey;
    item.rpId = "a.example";
    return item;
}

// Lists a group's item ids in the group's own order, so tests can check how items are sorted.
std::vector<std::string> groupItemIds(const VaultCollisionGroup& group) {
    std::vector<std::string> ids;
    for (const VaultItemMetadata& item : group.items) {
        ids.push_back(item.itemId);
    }
    return ids;
}

TEST(VaultCollisions, OneSiteWrittenTwoWaysAndTrailingSpaceInUserName) {
    const std::vector<VaultItemMetadata> items = {
        credentialItem('z', "https://a.example:8443", "alice "),
        credentialItem('m', "a.example.", "alice"),
    };
    const auto groups = GuiModel::detectCollisions(items);
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(groups[0].identity, "a.example::alice");
    EXPECT_EQ(groups[0].origin, "a.example");
    EXPECT_EQ(groups[0].username, std::optional<std::string>("alice"));
    EXPECT_EQ(groups[0].items, (std::vector<VaultItemMetadata>{items[1], items[0]}));
}

// User names are compared after trimming and canonical composition but keep their case. A missing
// name and a blank name both count as no name, and such items still collide. Credentials without
// an origin, and passkeys, never group. The grouping compares origin and name as separate parts,
// so text that would read the same once joined does not merge.
TEST(VaultCollisions, WhatCollidesAndWhatDoesNot) {
    const struct {
        const char* name;
        std::vector<VaultItemMetadata> items;
        std::size_t groups;
        std::optional<std::string> username;  // of the group, when there is one
    } cases[] = {
        {"user names differing in case",
         {credentialItem('a', "a.example", "Alice"), credentialItem('b', "a.example", "alice")},
         0,
         std::nullopt},
        {"no user names",
         {credentialItem('a', "a.example", std::nullopt), credentialItem('b', "a.example", " ")},
         1,
         std::nullopt},
        {"credential without origin",
         {credentialItem('a', std::nullopt, "x"), credentialItem('b', std::nullopt, "x")},
         0,
         std::nullopt},
        {"passkeys", {passkeyItem('a'), passkeyItem('b')}, 0, std::nullopt},
        {"one credential and one passkey of the same site",
         {credentialItem('a', "a.example", std::nullopt), passkeyItem('b')},
         0,
         std::nullopt},
        // Equivalent spellings of one user name ("é" precomposed and decomposed) are one name.
        {"canonically equivalent user names",
         {credentialItem('a', "a.example", "jos\xC3\xA9"),
          credentialItem('b', "a.example", "jose\xCC\x81")},
         1,
         "jos\xC3\xA9"},
        // Joined with "::" these two pairs would both read "a::b::c"; they are not one site.
        {"separator inside the parts",
         {credentialItem('a', "a::b", "c"), credentialItem('b', "a", "b::c")},
         0,
         std::nullopt},
    };
    // Whenever a group exists, its items must equal the whole input, so each input is written
    // already in id order.
    for (const auto& testCase : cases) {
        const auto groups = GuiModel::detectCollisions(testCase.items);
        ASSERT_EQ(groups.size(), testCase.groups) << testCase.name;
        if (!groups.empty()) {
            EXPECT_EQ(groups[0].username, testCase.username) << testCase.name;
            EXPECT_EQ(groups[0].items, testCase.items) << testCase.name;
        }
    }
}

// Groups come sorted by identity, and items inside a group by id. The lone c.example credential
// and the passkey form no group. The reversed input gives the same result, so the output does not
// depend on input order.
TEST(VaultCollisions, GroupsSortedByIdentityAndItemsById) {
    const std::vector<VaultItemMetadata> items = {
        credentialItem('q', "b.example", "bob"),
        credentialItem('c', "a.example", "x"),
        credentialItem('k', "a.example", "x"),
        credentialItem('b', "b.example", "bob"),
        credentialItem('z', "c.example", "solo"),
        credentialItem('a', "https://a.example", "x"),
        passkeyItem('d'),
    };
    const auto groups = GuiModel::detectCollisions(items);
    ASSERT_EQ(groups.size(), 2u);
    EXPECT_EQ(groups[0].identity, "a.example::x");
    EXPECT_EQ(groupItemIds(groups[0]),
              (std::vector<std::string>{itemId('a'), itemId('c'), itemId('k')}));
    EXPECT_EQ(groups[1].identity, "b.example::bob");
    EXPECT_EQ(groupItemIds(groups[1]), (std::vector<std::string>{itemId('b'), itemId('q')}));

    std::vector<VaultItemMetadata> reversed(items.rbegin(), items.rend());
    EXPECT_EQ(GuiModel::detectCollisions(reversed), groups);
}

// ---------------------------------------------------------------------------------------------
// Resolution plans

class VaultCollisionPlanTest : public ::testing::Test {
  protected:
    // The items k, d and b all normalise to a.example with the trimmed name alice and form one
    // group. x is a.example with bob, and p is a passkey.
    const std::string keep = itemId('k');
    const std::string d1 = itemId('d');
    const std::string d2 = itemId('b');
    const std::vector<VaultItemMetadata> items = {
        credentialItem('k', "https://a.example", "alice"),
        credentialItem('d', "a.example.", "alice "),
        credentialItem('b', "*.a.example", "alice"),
        credentialItem('x', "a.example", "bob"),
        passkeyItem('p'),
    };

    // Keys the map by each grant's realm id; a later grant with the same id replaces the earlier
    // one.
    static VaultGrantsSnapshot grants(std::vector<VaultRealmGrant> list) {
        VaultGrantsSnapshot snapshot;
        for (VaultRealmGrant& grant : list) {
            snapshot.grants[grant.realmId] = grant;
        }
        return snapshot;
    }
};

// A list grant that names a discarded item but not the kept one gets one addition for the kept
// item. r-both already lists keep, and "all", "none" and unrelated realms need nothing. Additions
// come out sorted by realm id, so a-list precedes r-list. discardItemIds keeps the caller's order,
// while itemsToRemove is sorted: d2 ('b…') comes before d1 ('d…').
TEST_F(VaultCollisionPlanTest, CarriesListGrantsOverToTheKeptItem) {
    const VaultGrantsSnapshot snapshot = grants({
        {"r-all", VaultGrantMode::all, {}},
        {"r-list", VaultGrantMode::list, {d1}},
        {"r-both", VaultGrantMode::list, {d2, keep}},
        {"r-none", VaultGrantMode::none, {}},
        {"r-other", VaultGrantMode::list, {itemId('x')}},
        {"a-list", VaultGrantMode::list, {d2}},
    });
    const auto plan = GuiModel::resolveCollisionPlan(keep, {d1, d2}, items, snapshot);
    ASSERT_TRUE(plan.has_value());
    EXPECT_EQ(plan->keepItemId, keep);
    EXPECT_EQ(plan->discardItemIds, (std::vector<std::string>{d1, d2}));
    EXPECT_EQ(plan->itemsToRemove, (std::vector<std::string>{d2, d1}));
    ASSERT_EQ(plan->grantsToAdd.size(), 2u);
    EXPECT_EQ(plan->grantsToAdd[0], (VaultGrantAddition{"a-list", keep}));
    EXPECT_EQ(plan->grantsToAdd[1], (VaultGrantAddition{"r-list", keep}));
}

// r2 gets an addition for keep because it lists d1 alone. r3 already holds keep and r1 grants
// everything, so neither needs a change.
TEST_F(VaultCollisionPlanTest, ThreeRealmsGiveExactlyOneAddition) {
    const VaultGrantsSnapshot snapshot = grants({
        {"r1", VaultGrantMode::all, {}},
        {"r2", VaultGrantMode::list, {d1}},
        {"r3", VaultGrantMode::list, {d1, keep}},
    });
    const auto plan = GuiModel::resolveCollisionPlan(keep, {d1}, items, snapshot);
    ASSERT_TRUE(plan.has_value());
    EXPECT_EQ(plan->grantsToAdd, (std::vector<VaultGrantAddition>{{"r2", keep}}));
}

// Every inconsistent request gives nullopt rather than a partial plan: keep listed among the
// discards, no discards, unknown or malformed ids, an item with another user name, a discard named
// twice, or a passkey.
TEST_F(VaultCollisionPlanTest, InconsistentRequestsGiveNothing) {
    std::vector<VaultItemMetadata> repeated = items;
    // With d1 present twice, a check that counted matches against the vault could miss a repeated
    // or missing discard; the last two rows need exact matching by id.
    repeated.push_back(items[1]);  // d1 listed twice in the vault
    const struct {
        const char* name;
        std::string keepId;
        std::vector<std::string> discards;
        std::vector<VaultItemMetadata> itemList;
    } cases[] = {
        {"keep also discarded", keep, {d1, keep}, items},
        {"empty discard list", keep, {}, items},
        {"discard names no item", keep, {itemId('n')}, items},
        {"keep names no item", itemId('n'), {d1}, items},
        {"keep not an item id", "k", {d1}, items},
        {"discard not an item id", keep, {d1, "D"}, items},
        {"different user name", keep, {itemId('x')}, items},
        {"repeated discard", keep, {d1, d1}, items},
        {"repeated discard against a repeated item", keep, {d1, d1}, repeated},
        {"missing discard hidden by a repeated item", keep, {d1, itemId('n')}, repeated},
        {"passkey discarded", keep, {itemId('p')}, items},
    };
    for (const auto& testCase : cases) {
        EXPECT_EQ(GuiModel::resolveCollisionPlan(testCase.keepId, testCase.discards,
                                                 testCase.itemList, VaultGrantsSnapshot{}),
                  std::nullopt)
            << testCase.name;
    }
}

// Only items that detectCollisions would put in one group can be planned together.
TEST_F(VaultCollisionPlanTest, PassesOnlyWhatDetectCollisionsGroups) {
    // A passkey has neither origin nor user name; a credential whose origin normalises to
    // nothing must still not pull it into a plan that would delete it.
    const std::vector<VaultItemMetadata> odd = {credentialItem('k', "https://.", std::nullopt),
                                                passkeyItem('p')};
    // Neither direction is accepted: the passkey cannot be discarded in favour of the credential,
    // and it cannot be kept in place of it either.
    EXPECT_EQ(GuiModel::resolveCollisionPlan(itemId('k'), {itemId('p')}, odd, {}), std::nullopt);
    EXPECT_EQ(GuiModel::resolveCollisionPlan(itemId('p'), {itemId('k')}, odd, {}), std::nullopt);

    // The fixture's items form one group. Keeping its first item and discarding the other two
    // gives a plan, so the output of detectCollisions is valid input to resolveCollisionPlan.
    const auto groups = GuiModel::detectCollisions(items);
    ASSERT_EQ(groups.size(), 1u);
    const auto plan = GuiModel::resolveCollisionPlan(
        groups[0].items[0].itemId, {groups[0].items[1].itemId, groups[0].items[2].itemId}, items,
        {});
    EXPECT_TRUE(plan.has_value());
}

// Plan equality treats grantsToAdd as a multiset: order is ignored, repeats count. The other id
// lists are compared in order.
TEST(VaultCollisionPlanEquality, GrantsToAddIgnoreOrderButNotMultiplicity) {
    const std::string k = itemId('k');
    VaultCollisionResolutionPlan a{k, {itemId('d')}, {{"r1", k}, {"r2", k}}, {itemId('d')}};
    VaultCollisionResolutionPlan b = a;
    b.grantsToAdd = {{"r2", k}, {"r1", k}};
    EXPECT_EQ(a, b);

    b.grantsToAdd = {{"r1", k}, {"r3", k}};
    EXPECT_NE(a, b);

    VaultCollisionResolutionPlan twice = a;
    twice.grantsToAdd = {{"r1", k}, {"r1", k}};
    // Both directions are checked, so the multiset comparison must hold whichever side has the
    // repeat.
    EXPECT_NE(twice, a);
    EXPECT_NE(a, twice);

    b = a;
    b.discardItemIds = {itemId('d'), itemId('e')};
    b.itemsToRemove = {itemId('e'), itemId('d')};
    // c differs from b only in the order of discardItemIds; itemsToRemove is the same in both.
    VaultCollisionResolutionPlan c = b;
    c.discardItemIds = {itemId('e'), itemId('d')};
    EXPECT_NE(b, c);  // the caller's order of discards is part of the plan
}

// ---------------------------------------------------------------------------------------------
// Grants and access

TEST(VaultAccess, GrantForAndAccessState) {
    // A realm with no entry gives a "none" grant carrying the queried realm id, not an error or an
    // empty record.
    VaultGrantsSnapshot snapshot;
    EXPECT_EQ(snapshot.grantFor("r1"), (VaultRealmGrant{"r1", VaultGrantMode::none, {}}));

    snapshot.grants["all"] = {"all", VaultGrantMode::all, {}};
    snapshot.grants["none"] = {"none", VaultGrantMode::none, {}};
    snapshot.grants["list"] = {"list", VaultGrantMode::list, {itemId('a')}};
    snapshot.grants["empty"] = {"empty", VaultGrantMode::list, {}};
    // granted takes a flag marking access that comes from a list, so granted(false) and
    // granted(true) are different states.
    const VaultRealmAccessState granted = VaultRealmAccessState::granted(false);
    const VaultRealmAccessState listed = VaultRealmAccessState::granted(true);
    const VaultRealmAccessState denied = VaultRealmAccessState::denied();
    // Rows show that an "all" grant admits any string, even one that is not an item id. A "list"
    // grant admits only the ids it holds, so an empty list denies everything. A missing realm is
    // denied, and realm lookup keeps case, so "List" is not "list".
    const struct {
        const char* realm;
        std::string item;
        VaultRealmAccessState state;
    } cases[] = {
        {"all", itemId('z'), granted},    {"all", "not an item id", granted},
        {"none", itemId('a'), denied},    {"list", itemId('a'), listed},
        {"list", itemId('b'), denied},    {"empty", itemId('a'), denied},
        {"missing", itemId('a'), denied}, {"List", itemId('a'), denied},
    };
    for (const auto& testCase : cases) {
        EXPECT_EQ(snapshot.accessState(testCase.realm, testCase.item), testCase.state)
            << testCase.realm << " " << testCase.item;
        // isItemGranted must agree with accessState(...).isGranted() in every row.
        EXPECT_EQ(snapshot.isItemGranted(testCase.realm, testCase.item), testCase.state.isGranted())
            << testCase.realm << " " << testCase.item;
    }
    // The labels are fixed French strings, and the flag passed to granted picks "tous" or
    // "sélection".
    EXPECT_EQ(granted.label(), "Accordé (tous)");
    EXPECT_EQ(listed.label(), "Accordé (sélection)");
    EXPECT_EQ(denied.label(), "Refusé");
    EXPECT_NE(granted, listed);
}

// Realm lookup uses canonical equivalence: the key is stored precomposed, and a decomposed query
// still finds it through both isItemGranted and grantFor.
TEST(VaultAccess, RealmIdentifiersCompareByCanonicalEquivalence) {
    VaultGrantsSnapshot snapshot;
    snapshot.grants["caf\xC3\xA9"] = {"caf\xC3\xA9", VaultGrantMode::all, {}};
    EXPECT_TRUE(snapshot.isItemGranted("cafe\xCC\x81", itemId('a')));
    EXPECT_EQ(snapshot.grantFor("cafe\xCC\x81").mode, VaultGrantMode::all);
    // Records compare the same way.
    const VaultRealmGrant composed{"caf\xC3\xA9", VaultGrantMode::none, {}};
    // VaultRealmGrant equality also compares realm ids by canonical equivalence; dropping the
    // accent makes them differ.
    EXPECT_EQ(composed, (VaultRealmGrant{"cafe\xCC\x81", VaultGrantMode::none, {}}));
    EXPECT_NE(composed, (VaultRealmGrant{"cafe", VaultGrantMode::none, {}}));
}

// Moving to none or all clears the ids. none to list gives an empty list whatever ids are passed.
// all to list takes allItemIds, drops invalid ids, keeps each id once and sorts them. list to list
// keeps the current ids, repeats included, and ignores allItemIds.
TEST(VaultAccess, TransitionGrantMode) {
    const std::string a = itemId('a');
    const std::string b = itemId('b');
    const std::vector<std::string> someIds = {b, "not-an-id", a, b};
    const VaultRealmGrant none{"r", VaultGrantMode::none, {}};
    const VaultRealmGrant all{"r", VaultGrantMode::all, {}};
    const VaultRealmGrant list{"r", VaultGrantMode::list, {b, a, b}};
    const struct {
        const char* name;
        VaultRealmGrant current;
        VaultGrantMode target;
        std::vector<std::string> allItemIds;
        VaultRealmGrant expected;
    } cases[] = {
        {"none to none", none, VaultGrantMode::none, someIds, none},
        {"none to all", none, VaultGrantMode::all, someIds, all},
        {"none to list ignores the ids",
         none,
         VaultGrantMode::list,
         someIds,
         {"r", VaultGrantMode::list, {}}},
        {"all to none", all, VaultGrantMode::none, someIds, none},
        {"all to all", all, VaultGrantMode::all, someIds, all},
        {"all to list keeps valid ids once, sorted",
         all,
         VaultGrantMode::list,
         someIds,
         {"r", VaultGrantMode::list, {a, b}}},
        {"all to list without ids", all, VaultGrantMode::list, {}, {"r", VaultGrantMode::list, {}}},
        {"list to none", list, VaultGrantMode::none, someIds, none},
        {"list to all", list, VaultGrantMode::all, someIds, all},
        {"list to list unchanged", list, VaultGrantMode::list, {a}, list},
    };
    for (const auto& testCase : cases) {
        EXPECT_EQ(
            GuiModel::transitionGrantMode(testCase.current, testCase.target, testCase.allItemIds),
            testCase.expected)
            << testCase.name;
    }
    // allItemIds has a default; with it, all to list gives a list with no ids.
    EXPECT_EQ(GuiModel::transitionGrantMode(all, VaultGrantMode::list).items.size(), 0u);
}

}  // namespace
}  // namespace quillmar
