// Which per-realm record a vault item stands for. The lists below are deliberately in different
// orders, as the window's sorted lists are: a match must never be a row number.

#include "vault_window/vault_record_matcher.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace quillmar {
namespace {

// Pads the tag with 26 'a' characters and keeps the first 26, so "mail" becomes "mail" followed by
// 22 'a'. Tags longer than 26 characters are cut, and two tags that share their first 26
// characters give the same id.
std::string itemId(const std::string& tag) {
    return (tag + std::string(26, 'a')).substr(0, 26);
}

// Builds a credential-kind item that carries only an id, an origin and an optional user name.
// Every other field keeps its default, so only these three can decide a match.
VaultItemMetadata credentialItem(const std::string& tag, const std::string& origin,
                                 std::optional<std::string> username) {
    VaultItemMetadata item;
    item.itemId = itemId(tag);
    item.kind = VaultItemKind::credential;
    item.origin = origin;
    item.username = std::move(username);
    return item;
}

VaultItemMetadata passkeyItem(const std::string& tag, std::optional<std::string> rpId) {
    VaultItemMetadata item;
    item.itemId = itemId(tag);
    item.kind = VaultItemKind::passkey;
    item.rpId = std::move(rpId);
    return item;
}

// The two flags and the ready state are the same for every record here, so only account, origin
// and user name differ between the cases.
VaultCredentialMetadata credential(const std::string& account, const std::string& origin,
                                   std::optional<std::string> username) {
    return {account, origin, std::move(username), true, false, VaultMetadataState::ready};
}

VaultPasskeyMetadata passkey(const std::string& account, std::optional<std::string> rpId) {
    return {account, std::move(rpId), VaultPasskeyState::local};
}

// One scenario: the three lists given to the matcher, the item asked about, and the answer
// expected from each lookup. An expected value is a position in that case's own credential or
// passkey list. std::nullopt means the item must match nothing.
struct MatchCase {
    const char* name;
    std::vector<VaultItemMetadata> items;
    std::vector<VaultCredentialMetadata> credentials;
    std::vector<VaultPasskeyMetadata> passkeys;
    std::size_t itemIndex;  // the item asked about
    std::optional<std::size_t> credential;
    std::optional<std::size_t> passkey;
};

// A pair is expected only when exactly one record fits the item and exactly one item fits that
// record. Two fitting credentials, two fitting items or two passkeys on one relying party must all
// give std::nullopt. Origins are expected to be compared as sites, so scheme, letter case, port, a
// trailing dot and a leading "*." do not matter. User names, by contrast, must differ neither in
// letter case nor in presence.
TEST(VaultRecordMatcher, MatchesOnlyWhenItemAndRecordPickEachOtherOut) {
    // Two different byte sequences for the same name: one uses the precomposed é, the other an e
    // followed by a combining acute accent. The case expecting a match therefore requires
    // canonical Unicode equivalence, not byte equality.
    const std::string composed = "Andr\u00e9";
    const std::string decomposed = "Andre\u0301";
    const MatchCase cases[] = {
        {"same site written differently, same user",
         {credentialItem("other", "https://other.example", "x"),
          credentialItem("mail", "https://Mail.example.org:8443", "ventes")},
         {credential("a-first", "https://other.example", "y"),
          credential("b-mail", "mail.example.org.", "ventes")},
         {},
         1,
         1,
         std::nullopt},
        {"user name differs in case",
         {credentialItem("mail", "mail.example.org", "Ventes")},
         {credential("mail", "mail.example.org", "ventes")},
         {},
         0,
         std::nullopt,
         std::nullopt},
        {"user names canonically equal",
         {credentialItem("mail", "mail.example.org", composed)},
         {credential("mail", "mail.example.org", decomposed)},
         {},
         0,
         0,
         std::nullopt},
        {"no user name on either side",
         {credentialItem("bank", "*.banque.example", std::nullopt)},
         {credential("banque", "banque.example", std::nullopt)},
         {},
         0,
         0,
         std::nullopt},
        {"no user name is not an empty one",
         {credentialItem("bank", "banque.example", std::nullopt)},
         {credential("banque", "banque.example", "")},
         {},
         0,
         std::nullopt,
         std::nullopt},
        {"two credentials of the realm fit",
         {credentialItem("crm", "https://crm.example.com", "alice")},
         {credential("crm-alice", "https://crm.example.com", "alice"),
          credential("crm-alice-ancien", "crm.example.com", "alice")},
         {},
         0,
         std::nullopt,
         std::nullopt},
        {"two items fit the one credential (an unresolved collision)",
         {credentialItem("crm", "https://crm.example.com", "alice"),
          credentialItem("crmold", "crm.example.com", "alice")},
         {credential("crm-alice", "https://crm.example.com", "alice")},
         {},
         1,
         std::nullopt,
         std::nullopt},
        {"no credential of the realm fits (item not granted)",
         {credentialItem("bank", "banque.example", std::nullopt)},
         {credential("crm-alice", "https://crm.example.com", "alice")},
         {},
         0,
         std::nullopt,
         std::nullopt},
        {"passkey by rpId",
         {passkeyItem("tech", std::nullopt), passkeyItem("portal", "portail.example.com")},
         {credential("portal", "portail.example.com", std::nullopt)},
         {passkey("-tech", std::nullopt), passkey("lea", "portail.example.com")},
         1,
         std::nullopt,
         1},
        {"passkey without rpId matches the one passkey without",
         {passkeyItem("tech", std::nullopt), passkeyItem("portal", "portail.example.com")},
         {},
         {passkey("lea", "portail.example.com"), passkey("-tech", std::nullopt)},
         0,
         std::nullopt,
         1},
        {"two passkeys of the realm on one relying party",
         {passkeyItem("portal", "portail.example.com")},
         {},
         {passkey("lea", "portail.example.com"), passkey("max", "portail.example.com")},
         0,
         std::nullopt,
         std::nullopt},
        {"rpId compared exactly, not as an origin",
         {passkeyItem("portal", "Portail.example.com")},
         {},
         {passkey("lea", "portail.example.com")},
         0,
         std::nullopt,
         std::nullopt},
    };
    for (const MatchCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The matcher is built from the whole lists because ambiguity can only be detected against
        // every other item and record. The credential lists deliberately differ in order from the
        // item lists.
        const VaultRecordMatcher matcher(c.items, c.credentials, c.passkeys);
        // at() throws on a bad itemIndex, so a mistyped case fails loudly instead of reading past
        // the vector.
        const VaultItemMetadata& item = c.items.at(c.itemIndex);
        EXPECT_EQ(matcher.credentialIndex(item), c.credential);
        EXPECT_EQ(matcher.passkeyIndex(item), c.passkey);
    }
}

TEST(VaultRecordMatcher, AnItemOutsideTheListsItWasBuiltFromMatchesNothing) {
    // A default-constructed matcher has empty lists, so no lookup can find a record.
    const VaultRecordMatcher empty;
    const VaultItemMetadata item = credentialItem("mail", "mail.example.org", "ventes");
    EXPECT_FALSE(empty.credentialIndex(item));

    // Counted on the item list: an item the matcher never saw does not make a pair.
    const VaultRecordMatcher matcher({}, {credential("mail", "mail.example.org", "ventes")}, {});
    // The credential fits the item exactly, yet the item is not in the item list the matcher was
    // built with, so the answer must still be empty.
    EXPECT_FALSE(matcher.credentialIndex(item));
}

}  // namespace
}  // namespace quillmar
