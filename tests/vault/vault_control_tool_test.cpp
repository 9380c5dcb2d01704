// The vault contract against the development control tool: the vectors and payloads built here
// are what the tool accepts, and what it prints is what the model's strict parsers accept. The
// tool runs with exactly the environment a vault child gets.

#include "model/gui_model.h"
#include "model/gui_model_vault.h"
#include "process/run_subprocess.h"
#include "tests/support/control_tool.h"
#include "tests/support/spawned_process.h"
#include "vault/vault_child_environment.h"
#include "vault/vault_gui_contract.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

namespace quillmar {
namespace {

namespace Contract = VaultGUIContract;
using Words = std::vector<std::string>;

class VaultControlTool : public ::testing::Test {
  protected:
    // Runs /usr/bin/env -i, which starts from an empty environment, sets only the entries
    // VaultChildEnvironment gives for this fixture's HOME, then runs node on the tool script
    // followed by the given words.
    ProcessResult run(const Words& words, std::optional<std::string_view> input = std::nullopt) {
        Words args = {"-i"};
        for (const std::string& entry : VaultChildEnvironment::entries(home_.str())) {
            args.push_back(entry);
        }
        args.emplace_back("node");
        args.push_back(testing::controlToolPath());
        args.insert(args.end(), words.begin(), words.end());
        // Payload or not, standard input is never the test's own.
        return runSubprocess("/usr/bin/env", args, input.value_or(std::string_view()));
    }

    // The output of a command that must succeed.
    std::string output(const Words& words, std::optional<std::string_view> input = std::nullopt) {
        // The contract's builders return an empty vector when they refuse an input, so an empty
        // command means the test built something the contract rejects.
        EXPECT_FALSE(words.empty()) << "the contract refused to build this command";
        const ProcessResult result = run(words, input);
        EXPECT_EQ(result.status, 0) << ::testing::PrintToString(words) << ": " << result.error;
        // The output is returned even after a failed status, and the test carries on with whatever
        // the tool printed.
        return result.output;
    }

    std::vector<QuillmarRealm> realms() {
        // A refused realm list becomes an empty vector, which the callers' size checks then catch.
        return GuiModel::parseRealmsListStrict(output({"realms", "list", "--json"}))
            .value_or(std::vector<QuillmarRealm>{});
    }

    // Returns a reference into all, so all must outlive every use of the result.
    const QuillmarRealm& realm(const std::vector<QuillmarRealm>& all, std::string_view id) {
        const auto found = std::find_if(all.begin(), all.end(),
                                        [&](const QuillmarRealm& r) { return r.realmId == id; });
        EXPECT_NE(found, all.end()) << id;
        return *found;
    }

    // The lists of one realm; a list the strict parser refuses fails the test.
    std::vector<VaultCredentialMetadata> credentials(const QuillmarRealm& r) {
        const auto parsed = GuiModel::parseVaultCredentialMetadataListStrict(
            output(Contract::credentialListArguments(r.realmId, r.createdAt)));
        EXPECT_TRUE(parsed.has_value()) << r.realmId;
        return parsed.value_or(std::vector<VaultCredentialMetadata>{});
    }

    std::vector<VaultPasskeyMetadata> passkeys(const QuillmarRealm& r) {
        const auto parsed = GuiModel::parseVaultPasskeyMetadataListStrict(
            output(Contract::passkeyListArguments(r.realmId, r.createdAt)));
        EXPECT_TRUE(parsed.has_value()) << r.realmId;
        return parsed.value_or(std::vector<VaultPasskeyMetadata>{});
    }

    // Lists the items of every kind, with no kind filter on the tool's side.
    std::vector<VaultItemMetadata> items() {
        const auto parsed = GuiModel::parseVaultItemMetadataListStrict(
            output(Contract::itemListArguments(std::nullopt)));
        EXPECT_TRUE(parsed.has_value());
        return parsed.value_or(std::vector<VaultItemMetadata>{});
    }

    VaultGrantsSnapshot grants() {
        const auto parsed = GuiModel::parseVaultGrantsSnapshotStrict(
            output(Contract::grantsListArguments(std::nullopt)));
        EXPECT_TRUE(parsed.has_value());
        return parsed.value_or(VaultGrantsSnapshot{});
    }

    // gtest builds a new fixture for each test, so each test gets its own temporary HOME. It
    // starts from whatever the tool finds there, and no test sees another's changes.
    testing::TemporaryDirectory home_;
};

TEST_F(VaultControlTool, EveryListTheWindowLoadsPassesTheStrictParsers) {
    const std::vector<QuillmarRealm> all = realms();
    // The tool's starting state is expected to hold at least five realms and at least one
    // credential somewhere; passkey lists only need to parse.
    ASSERT_GE(all.size(), 5u);
    std::size_t credentialCount = 0;
    for (const QuillmarRealm& r : all) {
        credentialCount += credentials(r).size();
        passkeys(r);
    }
    EXPECT_GT(credentialCount, 0u);

    const std::vector<VaultItemMetadata> everything = items();
    // Filtering by kind in the tool must give exactly as many items as counting passkeys in the
    // full list.
    const auto passkeyItems =
        GuiModel::parseVaultItemMetadataListStrict(output(Contract::itemListArguments("passkey")));
    ASSERT_TRUE(passkeyItems.has_value());
    EXPECT_EQ(passkeyItems->size(),
              static_cast<std::size_t>(std::count_if(
                  everything.begin(), everything.end(),
                  [](const VaultItemMetadata& i) { return i.kind == VaultItemKind::passkey; })));

    const VaultGrantsSnapshot snapshot = grants();
    // The full snapshot holds one grant entry per realm.
    EXPECT_EQ(snapshot.grants.size(), all.size());
    const auto one =
        GuiModel::parseVaultGrantsSnapshotStrict(output(Contract::grantsListArguments("archives")));
    ASSERT_TRUE(one.has_value());
    // The grant returned when asking for one realm must match that realm's entry in the full
    // snapshot.
    EXPECT_EQ(one->grantFor("archives"), snapshot.grantFor("archives"));

    // The seeded duplicate is one the model recognises.
    const auto groups = GuiModel::detectCollisions(everything);
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(groups[0].items.size(), 2u);
}

TEST_F(VaultControlTool, MutationsBuiltByTheContractChangeWhatTheListsShow) {
    const std::vector<QuillmarRealm> all = realms();
    const QuillmarRealm& archives = realm(all, "archives");
    // The password mixes a quote, a backslash, accented UTF-8 letters and a line break, so the
    // payload's JSON escaping goes through the real tool.
    const std::string_view secret = "Mot de passe \"fort\" \\ \xC3\xA9t\xC3\xA9\n";

    // Add through a realm: a credential of that realm, an item granted to it.
    const auto added = Contract::makeCredentialMutationBuffer({.add = true,
                                                               .account = "banque-perso",
                                                               .origin = "https://banque.example",
                                                               .username = "moi",
                                                               .password = secret,
                                                               .totp = " SEED "});
    ASSERT_TRUE(added.has_value());
    output(Contract::credentialAddArguments(archives.realmId, archives.createdAt), added->view());
    std::vector<VaultCredentialMetadata> creds = credentials(archives);
    // The expected single row: account, origin, user name, the two flags set, and the ready state.
    const VaultCredentialMetadata expected{"banque-perso", "https://banque.example", "moi", true,
                                           true,           VaultMetadataState::ready};
    ASSERT_EQ(creds, std::vector<VaultCredentialMetadata>{expected});
    std::vector<VaultItemMetadata> listed = items();
    // The new item is found by its origin, the field the add set that the item list shows.
    const auto fresh = std::find_if(listed.begin(), listed.end(), [](const VaultItemMetadata& i) {
        return i.origin == std::optional<std::string>("https://banque.example");
    });
    ASSERT_NE(fresh, listed.end());
    const VaultGrantsSnapshot afterAdd = grants();
    // Adding through a realm is expected to grant the new item to that realm.
    EXPECT_TRUE(afterAdd.isItemGranted("archives", fresh->itemId));

    // Update: clearing the user name.
    const auto cleared = Contract::makeCredentialMutationBuffer(
        {.account = "banque-perso", .username = "", .initialUsername = "moi"});
    ASSERT_TRUE(cleared.has_value());
    output(
        Contract::credentialUpdateArguments(archives.realmId, archives.createdAt, "banque-perso"),
        cleared->view());
    creds = credentials(archives);
    ASSERT_EQ(creds.size(), 1u);
    EXPECT_EQ(creds.front().username, std::nullopt);

    // Grants: revoke, then give back through a list.
    output(Contract::grantsRemoveArguments("archives", fresh->itemId));
    EXPECT_EQ(credentials(archives).size(), 0u);
    // List mode with only this id grants the item again, and its credential comes back.
    output(Contract::grantsSetArguments("archives", "list", Words{fresh->itemId}));
    EXPECT_EQ(credentials(archives).size(), 1u);
    // The grant changes are expected to raise the snapshot's generation.
    EXPECT_GT(grants().generation, afterAdd.generation);

    // A passkey account that begins with "-" reaches the tool whole.
    const QuillmarRealm& collecte = realm(all, "collecte");
    const std::vector<VaultPasskeyMetadata> keys = passkeys(collecte);
    const auto dashed = std::find_if(keys.begin(), keys.end(), [](const VaultPasskeyMetadata& p) {
        // Passed as a word of its own, such an account would read as an option; the builder joins
        // it into "--account=...".
        return p.account.starts_with("-");
    });
    ASSERT_NE(dashed, keys.end());
    output(Contract::passkeyRemoveArguments(collecte.realmId, collecte.createdAt, dashed->account));
    // Exactly one passkey fewer shows the dashed account matched whole.
    EXPECT_EQ(passkeys(collecte).size(), keys.size() - 1);

    // The credential goes away with its item.
    output(
        Contract::credentialRemoveArguments(archives.realmId, archives.createdAt, "banque-perso"));
    EXPECT_EQ(credentials(archives).size(), 0u);

    // Nothing the tool recorded holds the password.
    const std::string log = testing::controlTool(home_.str(), {"dev", "commands"}).output;
    EXPECT_EQ(log.find("Mot de passe"), std::string::npos);
}

// The collision dialog's sequence: grants added to the kept item, the others removed.
TEST_F(VaultControlTool, ResolvingTheSeededCollisionLeavesOneItemWithEveryGrant) {
    const std::vector<VaultItemMetadata> before = items();
    const auto groups = GuiModel::detectCollisions(before);
    ASSERT_EQ(groups.size(), 1u);
    // The last item of the group is kept and every other one discarded.
    const std::string keep = groups[0].items.back().itemId;
    Words discard;
    for (const VaultItemMetadata& i : groups[0].items) {
        if (i.itemId != keep) {
            discard.push_back(i.itemId);
        }
    }
    const VaultGrantsSnapshot snapshot = grants();
    // The plan is built from the items and grants as they stood before any change.
    const auto plan = GuiModel::resolveCollisionPlan(keep, discard, before, snapshot);
    ASSERT_TRUE(plan.has_value());
    // Grants are added before any item is removed, so the kept item already carries every realm's
    // access when the duplicates go.
    for (const VaultGrantAddition& addition : plan->grantsToAdd) {
        output(Contract::grantsAddArguments(addition.realmId, addition.itemId));
    }
    for (const std::string& id : plan->itemsToRemove) {
        output(Contract::itemRemoveArguments(id));
    }

    const std::vector<VaultItemMetadata> after = items();
    EXPECT_TRUE(GuiModel::detectCollisions(after).empty());
    // Exactly the discarded items are gone and no other item is touched.
    EXPECT_EQ(after.size(), before.size() - discard.size());
    const VaultGrantsSnapshot resolved = grants();
    // Every realm that granted a discarded item must grant the kept item afterwards.
    for (const auto& [realmId, grant] : snapshot.grants) {
        for (const std::string& gone : discard) {
            if (snapshot.isItemGranted(realmId, gone)) {
                EXPECT_TRUE(resolved.isItemGranted(realmId, keep)) << realmId;
            }
        }
    }
}

TEST_F(VaultControlTool, ItemPayloadsAndAStaleIncarnationAreHandledAsTheContractSays) {
    // An item with an origin only, added in synced mode; with no password in the payload,
    // hasPassword stays false.
    const auto payload = Contract::makeItemMutationBuffer({.origin = "outil.example"});
    ASSERT_TRUE(payload.has_value());
    output(Contract::itemAddArguments("synced"), payload->view());
    const std::vector<VaultItemMetadata> before = items();
    const auto found = std::find_if(before.begin(), before.end(), [](const VaultItemMetadata& i) {
        return i.origin == std::optional<std::string>("outil.example");
    });
    ASSERT_NE(found, before.end());
    const VaultItemMetadata added = *found;
    EXPECT_EQ(added.hasPassword, false);

    const auto update = Contract::makeItemMutationBuffer(
        {.origin = "outil.example", .password = "pw", .initialOrigin = "outil.example"});
    ASSERT_TRUE(update.has_value());
    output(Contract::itemUpdateArguments(added.itemId), update->view());
    const std::vector<VaultItemMetadata> after = items();
    const auto updated = std::find_if(after.begin(), after.end(), [&](const VaultItemMetadata& i) {
        return i.itemId == added.itemId;
    });
    ASSERT_NE(updated, after.end());
    // One update raises the item's version by exactly one.
    EXPECT_EQ(updated->version, added.version + 1);
    EXPECT_EQ(updated->hasPassword, true);

    // A realm re-created since the window opened: its old stamp is refused.
    const std::vector<QuillmarRealm> all = realms();
    // Copied rather than referenced, so it keeps the stamp from before the realm is re-created.
    const QuillmarRealm old = realm(all, "local");
    ASSERT_EQ(testing::controlTool(home_.str(), {"dev", "recreate", "local"}).status, 0);
    // The old id and stamp, as a window opened before the re-creation would send them.
    const ProcessResult stale = run(Contract::credentialListArguments(old.realmId, old.createdAt));
    EXPECT_NE(stale.status, 0);
    // A refused command prints nothing on standard output.
    EXPECT_EQ(stale.output, "");
}

}  // namespace
}  // namespace quillmar
