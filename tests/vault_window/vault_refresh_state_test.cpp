// The vault window's view state: which actions its predicates allow for every combination of
// lists, rows, tab and availability; what a load forgets; collision lookup; fence resolution.

#include "vault_window/vault_refresh_state.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace quillmar {
namespace {

VaultCredentialMetadata credential(const std::string& account) {
    return {account, "https://" + account + ".example.com",
            "user",  true,
            false,   VaultMetadataState::ready};
}

// Every passkey sits on the same relying party, "example.com", in the local state.
VaultPasskeyMetadata passkey(const std::string& account) {
    return {account, "example.com", VaultPasskeyState::local};
}

// Items: 26 characters of the base32 alphabet, made from a short tag.
std::string itemId(const std::string& tag) {
    // The tag "i" gives "i" followed by 25 'a', the same 26-character id this file's matcher tests
    // build.
    return (tag + std::string(26, 'a')).substr(0, 26);
}

VaultItemMetadata credentialItem(const std::string& tag, const std::string& origin,
                                 std::optional<std::string> username) {
    VaultItemMetadata item;
    item.itemId = itemId(tag);
    item.kind = VaultItemKind::credential;
    item.origin = origin;
    item.username = std::move(username);
    item.hasPassword = true;
    item.hasTotp = false;
    return item;
}

// Every passkey item has the fixed rpId "example.com". The predicate cases use such items as a
// neutral item list, since only row ranges matter there.
VaultItemMetadata passkeyItem(const std::string& tag) {
    VaultItemMetadata item;
    item.itemId = itemId(tag);
    item.kind = VaultItemKind::passkey;
    item.rpId = "example.com";
    return item;
}

QuillmarRealm realm(const std::string& id) {
    return {id,           "2024-03-01T08:00:00Z",
            id,           "local",
            std::nullopt, "",
            "running",    "running",
            "windowed",   true};
}

// Produces count records whose accounts are "r0" to "r<count-1>"; a count of zero yields an empty
// list. Record is given explicitly at each call because make alone does not fix the element type.
template <typename Record, typename Make>
std::vector<Record> several(int count, Make make) {
    std::vector<Record> out;
    for (int i = 0; i < count; ++i) {
        out.push_back(make("r" + std::to_string(i)));
    }
    return out;
}

// One predicate scenario: the size of each list, which rows are selected (possibly negative or
// past the end), the tab and availability. The last four fields are the expected values of the
// four action predicates.
struct PredicateCase {
    const char* name;
    int credentials;
    int passkeys;
    int items;
    std::optional<int> itemRow;
    std::optional<int> credentialRow;
    std::optional<int> passkeyRow;
    bool passkeysTab;
    bool available;
    // Expected: credential, passkey, item actions, item add.
    bool credentialActions;
    bool passkeyActions;
    bool itemActions;
    bool itemAdd;
};

// Rows are expected to count only when they are within range: a negative row or a row equal to the
// list size enables nothing. Credential actions need the passwords tab and passkey actions need
// the passkeys tab, while item actions ignore the tab. When the state is unavailable, every
// predicate is false, including item add, which is otherwise always true.
TEST(VaultRefreshState, ActionPredicatesFollowRowsTabAndAvailability) {
    const std::optional<int> none;
    const PredicateCase cases[] = {
        {"empty state", 0, 0, 0, none, none, none, false, true, false, false, false, true},
        {"credential row past two credentials", 2, 0, 0, none, 2, none, false, true, false, false,
         false, true},
        {"credential row on the passkeys tab", 3, 0, 0, none, 2, none, true, true, false, false,
         false, true},
        {"credential row on the passwords tab", 3, 0, 0, none, 2, none, false, true, true, false,
         false, true},
        {"negative credential row", 3, 0, 0, none, -1, none, false, true, false, false, false,
         true},
        {"passkey row on the passkeys tab", 0, 1, 0, none, none, 0, true, true, false, true, false,
         true},
        {"passkey row on the passwords tab", 0, 1, 0, none, none, 0, false, true, false, false,
         false, true},
        {"passkey row past the list", 0, 1, 0, none, none, 1, true, true, false, false, false,
         true},
        {"negative passkey row", 0, 1, 0, none, none, -1, true, true, false, false, false, true},
        {"item row on either tab", 0, 0, 2, 1, none, none, true, true, false, false, true, true},
        {"item row past the list", 0, 0, 2, 2, none, none, false, true, false, false, false, true},
        {"negative item row", 0, 0, 2, -3, none, none, false, true, false, false, false, true},
        {"unavailable with every row in range", 3, 3, 3, 0, 0, none, false, false, false, false,
         false, false},
        {"unavailable on the passkeys tab", 3, 3, 3, 0, none, 0, true, false, false, false, false,
         false},
    };
    for (const PredicateCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The fourth argument and the two optional values after the rows are left empty, so only
        // lists, rows, tab and availability vary between cases.
        const VaultRefreshState state(several<VaultCredentialMetadata>(c.credentials, credential),
                                      several<VaultPasskeyMetadata>(c.passkeys, passkey),
                                      several<VaultItemMetadata>(c.items, passkeyItem), {},
                                      c.itemRow, c.credentialRow, c.passkeyRow, std::nullopt,
                                      std::nullopt, c.passkeysTab, c.available);
        EXPECT_EQ(state.credentialActionsEnabled(), c.credentialActions);
        EXPECT_EQ(state.passkeyActionsEnabled(), c.passkeyActions);
        EXPECT_EQ(state.itemActionsEnabled(), c.itemActions);
        EXPECT_EQ(state.itemAddEnabled(), c.itemAdd);
    }
}

// A default state must equal one built explicitly from empty lists with no rows, on the passwords
// tab, available. Its grants snapshot starts at version 1, generation 0, with no grants.
TEST(VaultRefreshState, EmptyStateIsAvailableWithNothingSelectedAndTheEmptyGrants) {
    const VaultRefreshState state;
    EXPECT_TRUE(state.isAvailable);
    EXPECT_FALSE(state.isPasskeysTab);
    EXPECT_FALSE(state.selectedItem());
    EXPECT_TRUE(state.collisionGroups().empty());
    EXPECT_EQ(state.grantsSnapshot.version, 1);
    EXPECT_EQ(state.grantsSnapshot.generation, 0);
    EXPECT_TRUE(state.grantsSnapshot.grants.empty());
    EXPECT_EQ(state, VaultRefreshState({}, {}, {}, {}, std::nullopt, std::nullopt, std::nullopt,
                                       std::nullopt, std::nullopt, false, true));
}

TEST(VaultRefreshState, SelectedItemIsTheItemAtAnInRangeRow) {
    VaultRefreshState state({}, {}, {passkeyItem("first"), passkeyItem("second")}, {}, 1,
                            std::nullopt, std::nullopt, std::nullopt, std::nullopt, false, true);
    ASSERT_TRUE(state.selectedItem());
    EXPECT_EQ(state.selectedItem()->itemId, itemId("second"));
    // Row 2 is one past the two items and row -1 is negative; both must give no selected item.
    for (const int outside : {2, -1}) {
        state.selectedItemRow = outside;
        EXPECT_FALSE(state.selectedItem()) << outside;
    }
}

// A load forgets rows and the revealed secret, a failure forgets the lists too; both keep the tab.
TEST(VaultRefreshState, LoadsForgetRowsAndSecretsButKeepTheTab) {
    // Generation 7 and one all-mode grant make this snapshot differ from the empty one, so a reset
    // of the snapshot would be visible.
    VaultGrantsSnapshot grants;
    grants.generation = 7;
    grants.grants["r1"] = VaultRealmGrant{"r1", VaultGrantMode::all, {}};
    // Every row is 0, an account and an item are marked as revealed, and the passkeys tab is open.
    // This is the fullest state that a load is expected to forget.
    VaultRefreshState state({credential("a")}, {passkey("p")}, {passkeyItem("i")}, grants,
                            {realm("r1")}, 0, 0, 0, "a", itemId("i"), true, true);
    ASSERT_TRUE(state.passkeyActionsEnabled());

    // A failure is expected to empty the lists, grants and realms, clear all rows and both
    // revealed values, and mark the state unavailable. Only the passkeys tab survives, so even
    // item add is turned off.
    state.applyFailure();
    EXPECT_EQ(state, VaultRefreshState({}, {}, {}, {}, std::nullopt, std::nullopt, std::nullopt,
                                       std::nullopt, std::nullopt, true, false));
    EXPECT_FALSE(state.passkeyActionsEnabled());
    EXPECT_FALSE(state.itemAddEnabled());

    // A row and a revealed account are set again so the test can see that a successful load clears
    // them as well.
    state.selectedPasskeyRow = 0;
    state.revealedAccount = "a";
    // Success takes the new lists, grants and realms, clears rows and revealed values, and makes
    // the state available again. The tab stays as it was.
    state.applySuccess({credential("b")}, {passkey("q")}, {}, grants, {realm("r2")});
    EXPECT_EQ(state, VaultRefreshState({credential("b")}, {passkey("q")}, {}, grants, {realm("r2")},
                                       std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                                       std::nullopt, true, true));

    // An empty grants argument is expected to leave exactly emptyGrantsSnapshot(), not the
    // generation-7 snapshot that was held before.
    state.applySuccess({}, {}, {}, {});
    EXPECT_EQ(state.grantsSnapshot, VaultRefreshState::emptyGrantsSnapshot());
}

// The items form two collisions: mailone with mailtwo and crmone with crmtwo, each pair differing
// only in how its origin is written. The single credential and the passkey item collide with
// nothing.
TEST(VaultRefreshState, CollisionGroupIsTheFirstGroupHoldingTheItem) {
    // Two independent collisions; "mail" sorts after "crm" by identity.
    VaultRefreshState state;
    state.items = {
        credentialItem("mailone", "https://mail.example.org", "ventes"),
        credentialItem("crmone", "https://crm.example.com", "alice"),
        credentialItem("mailtwo", "mail.example.org.", "ventes"),
        credentialItem("crmtwo", "crm.example.com", "alice"),
        credentialItem("single", "https://solo.example.net", "bob"),
        passkeyItem("passkey"),
    };
    ASSERT_EQ(state.collisionGroups().size(), 2u);

    // Lookup is by item id. The group's origin is reported as "mail.example.org", a form neither
    // item wrote.
    const std::optional<VaultCollisionGroup> second = state.collisionGroup(itemId("mailtwo"));
    ASSERT_TRUE(second);
    EXPECT_EQ(*second, state.collisionGroups()[1]);
    EXPECT_EQ(second->origin, "mail.example.org");

    EXPECT_EQ(state.collisionGroup(itemId("crmone")), state.collisionGroups()[0]);
    // The ids that must find no group are an item without a partner, a passkey item, an unknown
    // id, and a 25-character prefix of a colliding id, which shows the lookup is exact rather than
    // by prefix.
    for (const std::string& outside : {itemId("single"), itemId("passkey"), itemId("nowhere"),
                                       itemId("mailtwo").substr(0, 25)}) {
        EXPECT_FALSE(state.collisionGroup(outside)) << outside;
    }
}

// A completion is current only when its fence equals the current fence, and only then does it
// carry the succeeded flag; any other pair is stale. The maximum value against itself must match,
// and the maximum against 0 must not count as equal through wrap-around.
TEST(VaultMutationCompletionTransition, ResolvesByFenceEquality) {
    using T = VaultMutationCompletionTransition;
    constexpr std::uint64_t kTop = std::numeric_limits<std::uint64_t>::max();
    struct Case {
        std::uint64_t completion;
        std::uint64_t current;
        bool succeeded;
        T expected;
    };
    const Case cases[] = {
        {5, 5, false, T::current(false)}, {5, 5, true, T::current(true)},
        {5, 6, true, T::stale()},         {5, 6, false, T::stale()},
        {6, 5, true, T::stale()},         {kTop, kTop, true, T::current(true)},
        {kTop, 0, true, T::stale()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.completion) + " / " + std::to_string(c.current));
        const T resolved = T::resolve(c.completion, c.current, c.succeeded);
        EXPECT_EQ(resolved, c.expected);
        EXPECT_EQ(resolved.isCurrent(), c.completion == c.current);
    }
    // The outcome is part of equality, so two current transitions with different results differ,
    // and a stale one never reports success.
    EXPECT_NE(T::current(true), T::current(false));
    EXPECT_FALSE(T::stale().succeeded());
}

}  // namespace
}  // namespace quillmar
