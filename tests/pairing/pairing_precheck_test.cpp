// How a pairing link is treated, decided from the realm list read just before the consent dialog.

#include "pairing/pairing_precheck.h"

#include <gtest/gtest.h>

namespace quillmar {
namespace {

// Wraps realm entries in the {"realms":[...]} document the precheck reads; listed(paired, 1) gives
// status 1 with a well-formed list, so a failed exit is tested apart from the content.
ProcessResult listed(const std::string& realms, int status = 0) {
    ProcessResult r;
    r.status = status;
    r.output = R"({"realms":[)" + realms + "]}";
    return r;
}

// A listed realm is reauthorised only when it is paired and its origin matches exactly, case
// included. A realm that is listed any other way is refused. A failed, unparsable or oddly shaped
// list falls back to a new pairing.
TEST(PairingPrecheck, DecisionTable) {
    const std::string paired =
        R"({"realm_id":"ventes","transport":"paired","service_origin":"https://app.example"})";
    const std::string local = R"({"realm_id":"ventes","transport":"local"})";
    struct Case {
        const char* what;
        ProcessResult precheck;
        std::string realm;
        std::string origin;
        PairingMode expected;
    };
    // Status stays at its default, so only the unparsable output makes this case fail.
    ProcessResult garbage;
    garbage.output = "not json";
    // Valid JSON, but without the realms member.
    ProcessResult noRealms;
    noRealms.output = R"({"other":[]})";
    const Case cases[] = {
        {"absent realm", listed(local), "autre", "https://app.example", PairingMode::newPairing},
        {"paired with this origin", listed(paired), "ventes", "https://app.example",
         PairingMode::reauthorisation},
        {"paired with another origin", listed(paired), "ventes", "https://evil.example",
         PairingMode::refused},
        {"origin differs in case only", listed(paired), "ventes", "https://App.example",
         PairingMode::refused},
        {"a local realm", listed(local), "ventes", "https://app.example", PairingMode::refused},
        // "e" + U+0301 is canonically the same id as "é": a look-alike is not a new realm.
        {"canonically equal id", listed(R"({"realm_id":"caf\u00e9","transport":"local"})"),
         "cafe\xcc\x81", "https://app.example", PairingMode::refused},
        {"list failed", listed(paired, 1), "ventes", "https://app.example",
         PairingMode::newPairing},
        {"unparsable list", garbage, "ventes", "https://app.example", PairingMode::newPairing},
        {"no realms member", noRealms, "ventes", "https://app.example", PairingMode::newPairing},
        {"an entry that is no object", listed(paired + ",42"), "ventes", "https://app.example",
         PairingMode::newPairing},
    };
    // The row's description labels whichever case fails.
    for (const Case& c : cases) {
        EXPECT_EQ(decidePairingMode(c.precheck, c.realm, c.origin), c.expected) << c.what;
    }
}

}  // namespace
}  // namespace quillmar
