/*
 * Tests the GUI model that turns a realm list document and per-realm live status documents into
 * sorted display rows. parseRealmsListStrict either returns every realm or rejects the whole
 * document, while parseRealmsList returns an empty list on rejection. applyLiveStatus folds one
 * status document into an existing record only when identifier and creation stamp match.
 * buildRowsIfConsistent combines these steps and sorts the result, and buildRows is its
 * empty-on-failure form. Identifiers compare up to Unicode canonical equivalence throughout, and
 * the last tests cover the validators and the presentation strings derived from a record.
 */
#include "model/gui_model.h"
#include "model/quillmar_realm.h"

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace quillmar {

// Readable failure messages for whole-record comparisons.
void PrintTo(const QuillmarRealm& r, std::ostream* os) {
    // Absent optionals print as the word absent and present ones in quotes, so an empty string and
    // a missing value look different in a failure.
    const auto opt = [](const std::optional<std::string>& s) {
        return s ? "\"" + *s + "\"" : std::string("absent");
    };
    *os << "{id=" << r.realmId << " created=" << r.createdAt << " name=" << r.displayName
        << " transport=" << r.transport << " origin=" << opt(r.serviceOrigin)
        << " dataDir=" << r.dataDir << " desired=" << r.desiredState
        << " observed=" << r.observedState << " render=" << r.render << " autostart=" << r.autostart
        << " reason=" << opt(r.waitReason) << " category=" << opt(r.waitCategory) << "}";
}

namespace {

using GuiModel::buildRows;
using GuiModel::buildRowsIfConsistent;
using GuiModel::parseRealmsList;
using GuiModel::parseRealmsListStrict;

// Shared creation stamp: statuses built with it belong to the same incarnation as the list realms
// built by realmJson.
constexpr const char* kStamp = "2024-05-01T10:00:00.000Z";

// A realm object with the two required members and `extra` members appended.
std::string realmJson(const std::string& id, const std::string& extra = "") {
    // Builds the text by plain concatenation with no escaping, so id and extra must already be
    // valid JSON fragments. For id r1 and no extra, the result holds only realm_id and created_at.
    return R"({"realm_id":")" + id + R"(","created_at":")" + kStamp + "\"" +
           (extra.empty() ? "" : "," + extra) + "}";
}

QuillmarRealm minimalRealm(const std::string& id) {
    // The record expected from an object with only the two required members: the display name
    // falls back to the id, transport is local, there is no service origin, the data dir is empty,
    // both states are stopped, render is windowed and autostart is on.
    return QuillmarRealm(id, kStamp, id, "local", std::nullopt, "", "stopped", "stopped",
                         "windowed", true);
}

// Reduces records to their identifiers so order and membership can be compared in one EXPECT_EQ.
std::vector<std::string> ids(const std::vector<QuillmarRealm>& realms) {
    std::vector<std::string> out;
    for (const QuillmarRealm& r : realms) {
        out.push_back(r.realmId);
    }
    return out;
}

// --- List documents -----------------------------------------------------------------------------

TEST(RealmList, AcceptedAndRejectedDocumentForms) {
    const std::string r1 = realmJson("r1");
    const std::string r2 = realmJson("r2");
    struct Case {
        const char* name;
        std::string document;
        std::optional<std::vector<std::string>> ids;  // absent: the document is rejected
    };
    const std::vector<Case> cases = {
        {"object with empty realms", R"({"realms":[]})", std::vector<std::string>{}},
        {"empty array", "[]", std::vector<std::string>{}},
        {"bare array keeps order", "[" + r2 + "," + r1 + "]", std::vector<std::string>{"r2", "r1"}},
        {"other top-level members ignored", R"({"version":3,"realms":[)" + r1 + "]}",
         std::vector<std::string>{"r1"}},
        {"empty object", "{}", std::nullopt},
        {"realms is an object", R"({"realms":{}})", std::nullopt},
        {"realms is null", R"({"realms":null})", std::nullopt},
        {"top-level string", R"("realms")", std::nullopt},
        {"top-level number", "42", std::nullopt},
        {"not JSON", "[" + r1, std::nullopt},
        {"element that is not an object", "[" + r1 + ",5]", std::nullopt},
        {"element that is null", "[null]", std::nullopt},
        {"nested array element", "[[" + r1 + "]]", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case is checked in both forms: strict must accept exactly the cases that list ids,
        // and the lenient parser must give those ids, or an empty vector where strict refuses.
        // That is why "{}" and "[]" are told apart only through the strict parser.
        const auto strict = parseRealmsListStrict(c.document);
        ASSERT_EQ(strict.has_value(), c.ids.has_value());
        if (strict) {
            EXPECT_EQ(ids(*strict), *c.ids);
        }
        EXPECT_EQ(ids(parseRealmsList(c.document)), c.ids.value_or(std::vector<std::string>{}));
    }
}

// One bad realm among good ones rejects the whole list: nothing is skipped.
TEST(RealmList, OneInvalidRealmRejectsTheList) {
    // created_at is limited to 128 bytes of UTF-8, counted in bytes rather than characters. The
    // two multi-byte strings built below probe that limit from both sides: 43 euro signs are 129
    // bytes and fail.
    const std::string stamp128(128, 's');
    const std::string stamp129(129, 's');
    std::string eAcute64;  // 64 two-byte characters: 128 bytes
    std::string euro43;    // 43 three-byte characters: 129 bytes
    for (int i = 0; i < 64; ++i) {
        eAcute64 += "\u00e9";
    }
    for (int i = 0; i < 43; ++i) {
        euro43 += "\u20ac";
    }
    struct Case {
        const char* name;
        std::string realm;
        bool accepted;
    };
    // Tab, DEL and an escaped NUL are each refused in created_at. The last case shows that
    // realm_id gets no such control-character check during list parsing.
    const std::vector<Case> cases = {
        {"empty realm_id", R"({"realm_id":"","created_at":"x"})", false},
        {"numeric realm_id", R"({"realm_id":7,"created_at":"x"})", false},
        {"missing realm_id", R"({"created_at":"x"})", false},
        {"missing created_at", R"({"realm_id":"b"})", false},
        {"null created_at", R"({"realm_id":"b","created_at":null})", false},
        {"empty created_at", R"({"realm_id":"b","created_at":""})", false},
        {"numeric created_at", R"({"realm_id":"b","created_at":1714557600})", false},
        {"128-byte created_at", R"({"realm_id":"b","created_at":")" + stamp128 + "\"}", true},
        {"129-byte created_at", R"({"realm_id":"b","created_at":")" + stamp129 + "\"}", false},
        {"128 bytes of two-byte characters", R"({"realm_id":"b","created_at":")" + eAcute64 + "\"}",
         true},
        {"129 bytes in 43 characters", R"({"realm_id":"b","created_at":")" + euro43 + "\"}", false},
        {"tab in created_at", R"({"realm_id":"b","created_at":"2024\t05"})", false},
        {"DEL in created_at", R"({"realm_id":"b","created_at":"2024\u007f"})", false},
        {"NUL in created_at", R"({"realm_id":"b","created_at":"2024\u0000"})", false},
        {"NUL in realm_id is not checked here", R"({"realm_id":"b\u0000","created_at":"x"})", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each candidate follows a valid realm a. A rejection therefore proves the whole list is
        // refused rather than the bad element being dropped, and an acceptance must keep both
        // realms.
        const std::string document = "[" + realmJson("a") + "," + c.realm + "]";
        const auto realms = parseRealmsListStrict(document);
        ASSERT_EQ(realms.has_value(), c.accepted);
        if (realms) {
            EXPECT_EQ(realms->size(), 2u);
        }
    }
}

TEST(RealmList, IdentifiersMustBeUniqueUpToCanonicalEquivalence) {
    EXPECT_FALSE(parseRealmsListStrict("[" + realmJson("r1") + "," + realmJson("r1") + "]"));
    // "é" precomposed and as e + COMBINING ACUTE ACCENT are the same identifier.
    EXPECT_FALSE(
        parseRealmsListStrict("[" + realmJson("caf\u00e9") + "," + realmJson("cafe\u0301") + "]"));
    // No case folding and no trimming.
    const auto distinct = parseRealmsListStrict("[" + realmJson("Work") + "," + realmJson("work") +
                                                "," + realmJson("work ") + "]");
    ASSERT_TRUE(distinct);
    EXPECT_EQ(distinct->size(), 3u);
}

// --- Realm objects: defaults and type confusion --------------------------------------------------

TEST(RealmObject, DefaultsAndMembersOfTheWrongType) {
    struct Case {
        const char* name;
        std::string members;
        std::function<void(QuillmarRealm&)> expect;  // changes to the minimal realm
    };
    // Each case starts from minimalRealm and applies only the expected differences, so a case with
    // a no-op lambda asserts that the member was ignored and the default kept.
    const std::vector<Case> cases = {
        {"only the required members", "", [](QuillmarRealm&) {}},
        {"every member given",
         R"("display_name":"Travail","transport":"tcp","service_origin":"https://svc.example",)"
         R"("data_dir":"/data/w","desired_state":"running","observed_state":"starting",)"
         R"("render":"background","autostart":false)",
         [](QuillmarRealm& r) {
             r.displayName = "Travail";
             r.transport = "tcp";
             r.serviceOrigin = "https://svc.example";
             r.dataDir = "/data/w";
             r.desiredState = "running";
             r.observedState = "starting";
             r.render = "background";
             r.autostart = false;
         }},
        {"running true stands in for both states", R"("running":true)",
         [](QuillmarRealm& r) { r.desiredState = r.observedState = "running"; }},
        {"numeric desired_state falls back to running", R"("desired_state":5,"running":true)",
         [](QuillmarRealm& r) { r.desiredState = r.observedState = "running"; }},
        {"running 1 is not a boolean", R"("running":1)", [](QuillmarRealm&) {}},
        {"running \"true\" is not a boolean", R"("running":"true")", [](QuillmarRealm&) {}},
        {"state when observed_state is missing", R"("running":true,"state":"crashed")",
         [](QuillmarRealm& r) {
             // Precedence traced here: the observed state takes an observed_state string, else a
             // state string, else whatever desired_state resolved to. desired_state takes a
             // desired_state string, else a boolean running true, else stopped. Here running true
             // gives desired running, and state crashed overrides the observed copy.
             r.desiredState = "running";
             r.observedState = "crashed";
         }},
        {"observed_state wins over state", R"("observed_state":"starting","state":"crashed")",
         [](QuillmarRealm& r) { r.observedState = "starting"; }},
        {"numeric observed_state falls back to state", R"("observed_state":3,"state":"crashed")",
         [](QuillmarRealm& r) { r.observedState = "crashed"; }},
        {"observed follows an explicit desired_state", R"("desired_state":"paused")",
         [](QuillmarRealm& r) { r.desiredState = r.observedState = "paused"; }},
        {"string autostart", R"("autostart":"false")", [](QuillmarRealm&) {}},
        {"numeric autostart", R"("autostart":0)", [](QuillmarRealm&) {}},
        {"null display_name", R"("display_name":null)", [](QuillmarRealm&) {}},
        {"empty display_name is kept", R"("display_name":"")",
         [](QuillmarRealm& r) { r.displayName = ""; }},
        {"wrong types elsewhere",
         R"("transport":1,"service_origin":null,"data_dir":[],"render":{},"waiting_human":{"reason":"x"})",
         [](QuillmarRealm&) {}},
        {"unknown members ignored", R"("colour":"blue","realms":[])", [](QuillmarRealm&) {}},
        {"last duplicate member wins", R"("render":"background","render":"windowed")",
         [](QuillmarRealm&) {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto realms = parseRealmsListStrict("[" + realmJson("r1", c.members) + "]");
        ASSERT_TRUE(realms);
        ASSERT_EQ(realms->size(), 1u);
        // A well-formed waiting_human object in a list realm still leaves both wait fields absent,
        // as the wrong-types case expects, so waits arrive only through live status.
        QuillmarRealm expected = minimalRealm("r1");
        c.expect(expected);
        // Compares whole records, printed through PrintTo on failure. The duplicate render case
        // passes because the later windowed value equals the default.
        EXPECT_EQ(realms->front(), expected);
    }
}

// --- Live status ---------------------------------------------------------------------------------

TEST(LiveStatus, AppliesOnlyToTheSameRealmAndIncarnation) {
    // The realm already waits, so "left as it was" and "cleared" look different.
    const QuillmarRealm base("caf\u00e9", kStamp, "Café", "local", std::nullopt, "", "running",
                             "running", "windowed", true, "old reason", "old category");
    // self carries an escaped é identifier and the shared stamp, matching base, so appending
    // members to it yields a status for the same incarnation.
    const std::string self =
        std::string(R"("realm_id":"caf\u00e9","created_at":")") + kStamp + "\"";

    struct Case {
        const char* name;
        std::string status;
        bool applied;
        std::function<void(QuillmarRealm&)> expect;
    };
    // unchanged is also the expectation for every refused case, where applyLiveStatus returns
    // false and the record must be left untouched.
    const auto unchanged = [](QuillmarRealm&) {};
    const std::vector<Case> cases = {
        {"observed_state replaces the state", "{" + self + R"(,"observed_state":"crashed"})", true,
         [](QuillmarRealm& r) { r.observedState = "crashed"; }},
        {"running false when observed_state is not a string",
         "{" + self + R"(,"observed_state":null,"running":false})", true,
         [](QuillmarRealm& r) { r.observedState = "stopped"; }},
        {"running 0 is not a boolean", "{" + self + R"(,"running":0})", true, unchanged},
        {"neither state member", "{" + self + "}", true, unchanged},
        {"canonically equal identifier",
         std::string(R"({"realm_id":"cafe\u0301","created_at":")") + kStamp +
             R"(","observed_state":"starting"})",
         true, [](QuillmarRealm& r) { r.observedState = "starting"; }},
        {"reason only", "{" + self + R"(,"waiting_human":{"reason":"captcha"}})", true,
         [](QuillmarRealm& r) {
             // A waiting_human object replaces both wait fields together. A member that is absent
             // or not a string clears its field, so reason only resets the category and the empty
             // object clears both. A waiting_human that is not an object leaves them as they were.
             r.waitReason = "captcha";
             r.waitCategory.reset();
         }},
        {"category only, reason of another type",
         "{" + self + R"(,"waiting_human":{"reason":5,"category":"login"}})", true,
         [](QuillmarRealm& r) {
             r.waitReason.reset();
             r.waitCategory = "login";
         }},
        {"empty waiting_human object clears the wait", "{" + self + R"(,"waiting_human":{}})", true,
         [](QuillmarRealm& r) {
             r.waitReason.reset();
             r.waitCategory.reset();
         }},
        {"waiting_human null", "{" + self + R"(,"waiting_human":null})", true, unchanged},
        {"waiting_human false", "{" + self + R"(,"waiting_human":false})", true, unchanged},
        {"waiting_human string", "{" + self + R"(,"waiting_human":"captcha"})", true, unchanged},
        // Refused: nothing at all may change, even with state members present.
        {"another incarnation",
         R"({"realm_id":"caf\u00e9","created_at":"2024-06-01","observed_state":"stopped",)"
         R"("waiting_human":{}})",
         false, unchanged},
        {"another realm",
         std::string(R"({"realm_id":"cafe","created_at":")") + kStamp +
             R"(","observed_state":"stopped"})",
         false, unchanged},
        {"missing created_at", R"({"realm_id":"caf\u00e9","observed_state":"stopped"})", false,
         unchanged},
        {"numeric realm_id",
         std::string(R"({"realm_id":1,"created_at":")") + kStamp + R"(","observed_state":"x"})",
         false, unchanged},
        {"array document", "[{" + self + R"(,"observed_state":"stopped"}])", false, unchanged},
        {"not JSON", "{" + self, false, unchanged},
        {"empty text", "", false, unchanged},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a copy of base, so a refused status can be shown to change
        // nothing, and the return value must agree with whether the status was applied.
        QuillmarRealm realm = base;
        EXPECT_EQ(GuiModel::applyLiveStatus(realm, c.status), c.applied);
        QuillmarRealm expected = base;
        c.expect(expected);
        EXPECT_EQ(realm, expected);
    }
}

// --- Rows
// ------------------------------------------------------------------------------------------

std::string status(const std::string& id, const std::string& stamp, const std::string& extra) {
    // Same shape as realmJson but with a chosen stamp, so a status can claim a different
    // incarnation or a different realm.
    return R"({"realm_id":")" + id + R"(","created_at":")" + stamp + "\"" +
           (extra.empty() ? "" : "," + extra) + "}";
}

TEST(Rows, StatusesAreMergedAndOnlyConsistentSnapshotsPass) {
    const std::string list = "[" + realmJson("w", R"("display_name":"Work","running":true)") + "," +
                             realmJson("p", R"("display_name":"Perso","running":true)") + "]";

    // p has no status (its command failed): it keeps the list's state. Unknown ids are ignored.
    const GuiModel::StatusByRealm partial = {
        {"w",
         status("w", kStamp, R"("observed_state":"crashed","waiting_human":{"category":"sms"})")},
        {"ghost", "not even JSON"},
    };
    const auto rows = buildRowsIfConsistent(list, partial);
    ASSERT_TRUE(rows);
    // Rows come back sorted by display name, Perso before Work, not in list order. The ghost entry
    // is ignored even though it is not JSON, because no listed realm has that key.
    ASSERT_EQ(ids(*rows), (std::vector<std::string>{"p", "w"}));
    EXPECT_EQ((*rows)[0].observedState, "running");
    EXPECT_EQ((*rows)[1].observedState, "crashed");
    EXPECT_EQ((*rows)[1].waitCategory, "sms");
    // With a consistent snapshot, buildRows yields exactly the same rows.
    EXPECT_EQ(buildRows(list, partial), *rows);

    struct Case {
        const char* name;
        GuiModel::StatusByRealm statuses;
    };
    // A status that names a different realm or stamp than its key's realm, or that fails to parse,
    // makes the whole snapshot inconsistent, unlike the unknown ghost key above. Two canonically
    // equal keys carrying different documents also fail.
    const std::vector<Case> inconsistent = {
        {"one status from another incarnation",
         {{"w", status("w", kStamp, "")}, {"p", status("p", "2024-05-02", "")}}},
        {"status naming another realm", {{"w", status("p", kStamp, "")}}},
        {"status that is not JSON", {{"p", "oops"}}},
        {"equivalent keys with different documents",
         {{"caf\u00e9", status("caf\u00e9", kStamp, R"("observed_state":"stopped")")},
          {"cafe\u0301", status("cafe\u0301", kStamp, R"("observed_state":"running")")}}},
    };
    // Appends a café realm before the closing bracket so the equivalent-key case has a listed
    // realm to collide on.
    const std::string listWithCafe =
        list.substr(0, list.size() - 1) + "," + realmJson("caf\u00e9") + "]";
    for (const Case& c : inconsistent) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(buildRowsIfConsistent(listWithCafe, c.statuses));
        // On inconsistency buildRows returns no rows at all rather than a partial table.
        EXPECT_TRUE(buildRows(listWithCafe, c.statuses).empty());
    }

    // A rejected list document counts as inconsistent too, even with no statuses.
    EXPECT_FALSE(buildRowsIfConsistent("{}", {}));
    EXPECT_TRUE(buildRows("{}", {}).empty());
}

TEST(Rows, StatusKeysMatchCanonically) {
    // The list uses precomposed é and the status key uses the decomposed form. The key still
    // selects the realm and its status applies.
    const std::string list = "[" + realmJson("caf\u00e9") + "]";
    const GuiModel::StatusByRealm statuses = {
        {"cafe\u0301", status("cafe\u0301", kStamp, R"("observed_state":"starting")")}};
    const auto rows = buildRowsIfConsistent(list, statuses);
    ASSERT_TRUE(rows);
    ASSERT_EQ(rows->size(), 1u);
    EXPECT_EQ(rows->front().observedState, "starting");
}

TEST(Rows, SortedStablyByCodePointsOfComposedNames) {
    const auto named = [](const std::string& id, const std::string& name) {
        return realmJson(id, R"("display_name":")" + name + "\"");
    };
    // "e" + COMBINING ACUTE composes to U+00E9, which sorts after "z"; uncomposed it would sort
    // before "f", and compared as signed bytes it would sort first.
    const std::string list = "[" + named("1", "b") + "," + named("2", "A") + "," + named("3", "a") +
                             "," + named("4", "e\u0301") + "," + named("5", "z") + "," +
                             named("6", "Same") + "," + named("7", "f") + "," + named("8", "Same") +
                             "]";
    const auto rows = buildRowsIfConsistent(list, {});
    ASSERT_TRUE(rows);
    // Comparison is by code point with no case folding. The order is A (65), then both Same rows
    // in list order 6 then 8, then a, b, f, z, and the composed é (233) last.
    EXPECT_EQ(ids(*rows), (std::vector<std::string>{"2", "6", "8", "3", "1", "7", "5", "4"}));

    // Enough rows that an unstable sort would visibly reorder equal names.
    std::string many = "[";
    std::vector<std::string> expectedA;
    std::vector<std::string> expectedB;
    for (int i = 0; i < 60; ++i) {
        const std::string id = "r" + std::to_string(i);
        // (i * 7) % 3 equals i % 3, so every third row is named a and the two names interleave
        // across 60 rows. The expected order is every a id in list order followed by every b id.
        const bool isA = (i * 7) % 3 == 0;
        many += (i == 0 ? "" : ",") + named(id, isA ? "a" : "b");
        (isA ? expectedA : expectedB).push_back(id);
    }
    many += "]";
    expectedA.insert(expectedA.end(), expectedB.begin(), expectedB.end());
    const auto manyRows = buildRowsIfConsistent(many, {});
    ASSERT_TRUE(manyRows);
    EXPECT_EQ(ids(*manyRows), expectedA);
}

// --- Validators
// -----------------------------------------------------------------------------------

TEST(Validators, SafeIdentifiers) {
    struct Case {
        std::string identifier;
        bool safe;
    };
    // Cases probe a length of 1 to 48 bytes and dots that may not lead, trail or repeat. Space,
    // slash, é, an embedded NUL and a stray high byte are each refused.
    const Case cases[] = {
        {"Realm-01.main_x", true},
        {std::string(48, 'a'), true},
        {"a", true},
        {"", false},
        {std::string(49, 'a'), false},
        {".hidden", false},
        {"trailing.", false},
        {"a..b", false},
        {"..", false},
        {".", false},
        {"with space", false},
        {"caf\u00e9", false},
        {"slash/x", false},
        {std::string("a\0b", 3), false},
        {"a\xFF", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(GuiModel::isSafeIdentifier(c.identifier), c.safe) << c.identifier;
    }
}

TEST(Validators, CreationStamps) {
    struct Case {
        const char* name;
        std::string stamp;
        bool valid;
    };
    // C0 controls such as newline, unit separator and NUL are refused, as is DEL, while the C1
    // control U+0085 passes. The stamp must be non-empty, valid UTF-8 and at most 128 bytes.
    const Case cases[] = {
        {"ordinary", kStamp, true},
        {"opaque", "v7 \u00e9t\u00e9 #3", true},
        {"128 bytes", std::string(128, '9'), true},
        {"129 bytes", std::string(129, '9'), false},
        {"empty", "", false},
        {"newline", "2024\n", false},
        {"unit separator", "a\x1F", false},
        {"DEL", "a\x7F", false},
        {"NUL", std::string("a\0", 2), false},
        {"C1 control is allowed", "a\u0085", true},
        {"invalid UTF-8", "a\xC3", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(GuiModel::isValidRealmCreatedAt(c.stamp), c.valid) << c.name;
    }
}

// --- Presentation
// ---------------------------------------------------------------------------------

TEST(Presentation, DisplayStateAndRowTitle) {
    struct Case {
        std::string observed;
        std::optional<std::string> reason;
        std::optional<std::string> category;
        std::string state;
    };
    // The four exact lowercase states map to their own labels. The other spellings shown,
    // including Running, a trailing space, empty and paused, all display as stopped. Any wait,
    // even one with an empty reason, overrides the state.
    const std::vector<Case> cases = {
        {"running", std::nullopt, std::nullopt, "Actif"},
        {"starting", std::nullopt, std::nullopt, "D\u00e9marrage"},
        {"crashed", std::nullopt, std::nullopt, "Plant\u00e9"},
        {"stopped", std::nullopt, std::nullopt, "Arr\u00eat\u00e9"},
        {"Running", std::nullopt, std::nullopt, "Arr\u00eat\u00e9"},
        {"running ", std::nullopt, std::nullopt, "Arr\u00eat\u00e9"},
        {"", std::nullopt, std::nullopt, "Arr\u00eat\u00e9"},
        {"paused", std::nullopt, std::nullopt, "Arr\u00eat\u00e9"},
        {"running", std::nullopt, "login", "En attente humaine"},
        {"crashed", "", std::nullopt, "En attente humaine"},  // empty reason still waits
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.observed);
        const QuillmarRealm realm("r", kStamp, "Mon — realm", "local", std::nullopt, "", "running",
                                  c.observed, "windowed", true, c.reason, c.category);
        const bool waiting = c.reason.has_value() || c.category.has_value();
        EXPECT_EQ(realm.isWaiting(), waiting);
        EXPECT_EQ(realm.displayState(), c.state);
        // The title joins label and state with an em dash and appends a warning sign only while
        // waiting. The label stays the display name even when that name already contains a dash.
        EXPECT_EQ(realm.rowTitle(),
                  "Mon — realm \u2014 " + c.state + (waiting ? " \u26A0\uFE0F" : ""));
        EXPECT_EQ(realm.label(), "Mon — realm");
    }
}

TEST(Presentation, DisplayRender) {
    const auto withRender = [](const std::string& render) {
        return QuillmarRealm("r", kStamp, "r", "local", std::nullopt, "", "stopped", "stopped",
                             render, true);
    };
    // Only the exact lowercase background selects the headless label here. A capitalised variant
    // and the empty string fall back to the windowed one.
    EXPECT_EQ(withRender("background").displayRender(), "Background (headless)");
    EXPECT_EQ(withRender("Background").displayRender(), "Fen\u00eatr\u00e9 (headful)");
    EXPECT_EQ(withRender("windowed").displayRender(), "Fen\u00eatr\u00e9 (headful)");
    EXPECT_EQ(withRender("").displayRender(), "Fen\u00eatr\u00e9 (headful)");
}

TEST(Presentation, HumanWaitLabel) {
    struct Case {
        std::optional<std::string> reason;
        std::optional<std::string> category;
        std::string label;
    };
    const std::string fallback = "intervention humaine requise";
    // A present reason alone picks the label, matched case-insensitively with Unicode folding, so
    // the Kelvin sign matches K. The category is consulted only when the reason is absent, and
    // surrounding whitespace is not trimmed.
    const std::vector<Case> cases = {
        {"captcha", std::nullopt, "CAPTCHA \u00e0 r\u00e9soudre"},
        {"CAPTCHA", std::nullopt, "CAPTCHA \u00e0 r\u00e9soudre"},
        {std::nullopt, "sms", "v\u00e9rification 2FA requise"},
        {"Physical_Key", "captcha", "v\u00e9rification 2FA requise"},
        {"PHYSICAL_\u212AEY", std::nullopt, "v\u00e9rification 2FA requise"},  // KELVIN SIGN
        {"login", std::nullopt, "connexion manuelle requise"},
        {"missing_credential", std::nullopt, "identifiants manquants"},
        {std::nullopt, "account_locked", "compte \u00e0 d\u00e9bloquer"},
        {"automation_detected", std::nullopt, "d\u00e9tection anti-automatisation"},
        {"step_up_challenge", std::nullopt, "challenge non r\u00e9solu"},
        {"credential_required", std::nullopt, "identifiant requis"},
        {"", "captcha", fallback},         // an empty reason still wins over the category
        {"unknown", "captcha", fallback},  // the category is not a second chance
        {" captcha", std::nullopt, fallback},
        {"captcha\n", std::nullopt, fallback},
        {std::nullopt, std::nullopt, fallback},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(humanWaitLabel(c.reason, c.category), c.label)
            << c.reason.value_or("(absent)") << " / " << c.category.value_or("(absent)");
    }
}

// Equality merges canonically equal identifiers, but every other field must match exactly, as the
// autostart and service origin changes show.
TEST(Presentation, RecordsCompareFieldByFieldUpToCanonicalEquivalence) {
    const QuillmarRealm a = minimalRealm("caf\u00e9");
    QuillmarRealm b = minimalRealm("cafe\u0301");
    EXPECT_EQ(a, b);
    b.waitReason = "";
    EXPECT_FALSE(a == b);  // an empty reason is not an absent one
    b = a;
    b.autostart = false;
    EXPECT_FALSE(a == b);
    b = a;
    b.serviceOrigin = "https://x.example";
    EXPECT_FALSE(a == b);
}

}  // namespace
}  // namespace quillmar
