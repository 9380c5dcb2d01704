/*
 * Turns each vault action of the interface into the words handed to the control tool and, for
 * mutations and reveals, into the bytes written to its standard input. Every builder runs the
 * validators on its inputs first and returns an empty vector or nothing on any refusal, and only
 * then assembles a realm-scoped, grant or item command. Mutation payloads go through
 * PayloadWriter, which writes a flat JSON object of string members straight into a
 * VaultSecretBuffer and wipes it if any text fails to encode. Update payloads carry only the
 * members whose edited value differs canonically from the initial one.
 */
#include "vault/vault_gui_contract.h"

#include "model/gui_model.h"
#include "model/gui_model_vault.h"
#include "model/json_document.h"
#include "model/unicode_text.h"
#include "model/vault_records.h"

#include <algorithm>
#include <cstdint>

namespace quillmar::VaultGUIContract {
namespace {

using Arguments = std::vector<std::string>;

// Both reveal builders return only this word after validating, so no realm, account or item
// reaches the command line.
constexpr std::string_view kRevealCommand = "vault-private-reveal";
// Written at the head of every reveal request: the magic, then the version byte.
constexpr std::string_view kRevealMagic = "QBR1";
constexpr char kRevealVersion = 0x02;
// The largest value a 16-bit length prefix can hold, 65535; a longer field would not fit its
// prefix.
constexpr std::size_t kRevealFieldMaxBytes = 0xFFFF;

bool isAccountCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-';
}

bool isAccountOfAtMost(std::string_view account, std::size_t maxBytes) {
    return !account.empty() && account.size() <= maxBytes &&
           std::all_of(account.begin(), account.end(), isAccountCharacter);
}

// Both halves name one realm incarnation, so a valid identifier paired with a malformed creation
// time is refused too.
bool isRealmOk(std::string_view realmId, std::string_view realmCreatedAt) {
    return isSafeIdentifier(realmId) && GuiModel::isValidRealmCreatedAt(realmCreatedAt);
}

// "vault" {family} {verb} "--realm" {realmId} "--realm-created-at" {createdAt} {extra...} "--json"
Arguments realmScoped(std::string_view family, std::string_view verb, std::string_view realmId,
                      std::string_view realmCreatedAt, std::initializer_list<std::string> extra) {
    Arguments arguments{"vault",
                        std::string(family),
                        std::string(verb),
                        "--realm",
                        std::string(realmId),
                        "--realm-created-at",
                        std::string(realmCreatedAt)};
    // Extra words land between the realm pair and the closing --json; update with
    // {"--account","alice"} gives vault credentials update --realm R --realm-created-at T
    // --account alice --json.
    arguments.insert(arguments.end(), extra);
    arguments.emplace_back("--json");
    return arguments;
}

// Two limits apply: the model's HTTPS origin check and a count of grapheme clusters, so 2048
// user-perceived characters may take many more bytes.
bool isValidPayloadOrigin(std::string_view origin) {
    return GuiModel::isValidHttpsOrigin(origin) &&
           unicode_text::graphemeCount(origin) <= originMaxCharacters;
}

// No initial value counts as a change, so a supplied origin with nothing to compare against is
// always validated and sent.
bool differs(std::optional<std::string_view> initial, std::string_view edited) {
    return !initial || !unicode_text::canonicallyEqual(*initial, edited);
}

// A JSON object of string members, written straight into a secret buffer. Text that is not
// UTF-8 spoils the whole payload: finish() then wipes what was written and gives nothing.
class PayloadWriter {
  public:
    PayloadWriter() { buffer_.append('{'); }

    // Once any string has failed, later puts return at once, and the payload stays spoiled until
    // finish wipes it.
    void put(std::string_view key, std::string_view value) {
        if (!valid_) {
            return;
        }
        // empty_ puts commas only between members, so two puts give {k1:v1,k2:v2} around the
        // strings writeJsonString emits.
        if (!empty_) {
            buffer_.append(',');
        }
        empty_ = false;
        const auto append = [this](std::string_view piece) { buffer_.append(piece); };
        // Assigning the key's result outright is enough because the early return means valid_ was
        // true here; the value's result is then and-ed onto it.
        valid_ = json_document::writeJsonString(key, append);
        buffer_.append(':');
        valid_ = valid_ && json_document::writeJsonString(value, append);
    }

    // The partly written bytes may already hold a password, so they are zeroed before the empty
    // result is returned.
    std::optional<VaultSecretBuffer> finish() {
        if (!valid_) {
            buffer_.zero();
            return std::nullopt;
        }
        buffer_.append('}');
        return std::move(buffer_);
    }

  private:
    VaultSecretBuffer buffer_;
    bool empty_ = true;
    bool valid_ = true;
};

// Steps shared by credential update and item update. False when the changed origin is refused.
bool putUpdatedOriginAndUsername(PayloadWriter& writer, std::optional<std::string_view> origin,
                                 std::optional<std::string_view> initialOrigin,
                                 std::optional<std::string_view> username,
                                 std::optional<std::string_view> initialUsername) {
    // An origin canonically equal to the stored one is left out entirely, so an unchanged origin
    // is never run through isValidPayloadOrigin and never refused.
    if (origin && differs(initialOrigin, *origin)) {
        if (!isValidPayloadOrigin(*origin)) {
            return false;
        }
        writer.put("origin", *origin);
    }
    if (username) {
        if (const std::optional<std::string> changed =
                changedCredentialUsername(initialUsername, *username)) {
            writer.put("username", *changed);
        }
    }
    return true;
}

// Steps shared by every payload: an empty password keeps the stored one, and a seed of blanks
// is no seed. A seed that has text is sent as typed: the tool decides what its blanks mean.
// Both are only looked at in place; no copy of either is made outside the payload.
void putSecrets(PayloadWriter& writer, std::optional<std::string_view> password,
                std::optional<std::string_view> totp) {
    // A present but empty password is treated like an absent one, so a payload never asks to set
    // an empty password.
    if (password && !password->empty()) {
        writer.put("password", *password);
    }
    if (totp && !unicode_text::isBlank(*totp)) {
        writer.put("totp", *totp);
    }
}

// High byte first: 300 becomes 0x01 then 0x2C. Bits above 16 are dropped by the masks, which is
// why the caller bounds each length beforehand.
void appendBigEndian16(VaultSecretBuffer& buffer, std::size_t value) {
    buffer.append(static_cast<char>((value >> 8) & 0xFF));
    buffer.append(static_cast<char>(value & 0xFF));
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Validators

bool isSafeIdentifier(std::string_view realmId) {
    return GuiModel::isSafeIdentifier(realmId);
}

bool isSafeCredentialAccount(std::string_view account) {
    return isAccountOfAtMost(account, VaultGUIProtocolLimits::credentialAccountMaxBytes);
}

bool isSafeNewCredentialAccount(std::string_view account) {
    // The two account validators differ only in the byte limit passed to the shared check.
    return isAccountOfAtMost(account, VaultGUIProtocolLimits::newCredentialAccountMaxBytes);
}

// Text that is not UTF-8 is refused too: the passkey lists the account comes from are JSON
// strings, so such an account can only be a caller's mistake and would name nothing.
bool isSafePasskeyAccount(std::string_view account) {
    // The NUL test matters because each argument word ends at its first NUL, which would silently
    // cut the account short.
    return !account.empty() && account.size() <= VaultGUIProtocolLimits::passkeyAccountMaxBytes &&
           account.find('\0') == std::string_view::npos && unicode_text::isValidUtf8(account);
}

bool isSafeItemId(std::string_view itemId) {
    return GuiModel::isValidItemId(itemId);
}

// ---------------------------------------------------------------------------------------------
// Credentials and passkeys: named by realm and incarnation

Arguments credentialListArguments(std::string_view realmId, std::string_view realmCreatedAt) {
    // Each realm-scoped builder repeats this check before calling realmScoped, which validates
    // nothing itself.
    if (!isRealmOk(realmId, realmCreatedAt)) {
        return {};
    }
    return realmScoped("credentials", "list", realmId, realmCreatedAt, {});
}

Arguments credentialAddArguments(std::string_view realmId, std::string_view realmCreatedAt) {
    if (!isRealmOk(realmId, realmCreatedAt)) {
        return {};
    }
    return realmScoped("credentials", "add", realmId, realmCreatedAt, {});
}

Arguments credentialUpdateArguments(std::string_view realmId, std::string_view realmCreatedAt,
                                    std::string_view account) {
    if (!isRealmOk(realmId, realmCreatedAt) || !isSafeCredentialAccount(account)) {
        return {};
    }
    return realmScoped("credentials", "update", realmId, realmCreatedAt,
                       {"--account", std::string(account)});
}

Arguments credentialRemoveArguments(std::string_view realmId, std::string_view realmCreatedAt,
                                    std::string_view account) {
    if (!isRealmOk(realmId, realmCreatedAt) || !isSafeCredentialAccount(account)) {
        return {};
    }
    return realmScoped("credentials", "remove", realmId, realmCreatedAt,
                       {"--account", std::string(account)});
}

Arguments credentialRevealArguments(std::string_view realmId, std::string_view realmCreatedAt,
                                    std::string_view account) {
    // The inputs are validated even though none goes into the vector, so a reveal is refused under
    // the same rules as the request from makeCredentialRevealRequest.
    if (!isRealmOk(realmId, realmCreatedAt) || !isSafeCredentialAccount(account)) {
        return {};
    }
    return {std::string(kRevealCommand)};
}

Arguments passkeyListArguments(std::string_view realmId, std::string_view realmCreatedAt) {
    if (!isRealmOk(realmId, realmCreatedAt)) {
        return {};
    }
    return realmScoped("passkeys", "list", realmId, realmCreatedAt, {});
}

// A passkey account may begin with "-": as a word of its own it could be read as an option.
Arguments passkeyRemoveArguments(std::string_view realmId, std::string_view realmCreatedAt,
                                 std::string_view account) {
    if (!isRealmOk(realmId, realmCreatedAt) || !isSafePasskeyAccount(account)) {
        return {};
    }
    return realmScoped("passkeys", "remove", realmId, realmCreatedAt,
                       {"--account=" + std::string(account)});
}

// ---------------------------------------------------------------------------------------------
// Grants: realm as a bare word

Arguments grantsListArguments(std::optional<std::string_view> realmId) {
    // No realm means every realm's grant; a realm that is given must still pass the identifier
    // check.
    if (!realmId) {
        return {"vault", "grants", "list", "--json"};
    }
    if (!isSafeIdentifier(*realmId)) {
        return {};
    }
    return {"vault", "grants", "list", "--realm", std::string(*realmId), "--json"};
}

Arguments grantsSetArguments(std::string_view realmId, std::string_view mode,
                             const std::optional<std::vector<std::string>>& items) {
    if (!isSafeIdentifier(realmId)) {
        return {};
    }
    // An empty item list counts as no items: it never produces --items, and it does not make none
    // or all refuse.
    const bool hasItems = items && !items->empty();
    if (mode == "list") {
        // Absent items are refused in list mode, but an empty vector passes all_of and yields a
        // list grant of nothing.
        if (!items || !std::all_of(items->begin(), items->end(),
                                   [](const std::string& id) { return isSafeItemId(id); })) {
            return {};
        }
    } else if (mode == "none" || mode == "all") {
        if (hasItems) {
            return {};
        }
    } else {
        return {};
    }
    Arguments arguments{"vault",  "grants",         "set", std::string(realmId),
                        "--mode", std::string(mode)};
    if (hasItems) {
        // Identifiers are joined with commas into one word: {"a","b"} becomes "a,b".
        std::string joined;
        for (const std::string& id : *items) {
            joined += joined.empty() ? id : "," + id;
        }
        arguments.emplace_back("--items");
        arguments.push_back(std::move(joined));
    }
    arguments.emplace_back("--json");
    return arguments;
}

Arguments grantsAddArguments(std::string_view realmId, std::string_view itemId) {
    if (!isSafeIdentifier(realmId) || !isSafeItemId(itemId)) {
        return {};
    }
    return {"vault", "grants", "add", std::string(realmId), std::string(itemId), "--json"};
}

Arguments grantsRemoveArguments(std::string_view realmId, std::string_view itemId) {
    if (!isSafeIdentifier(realmId) || !isSafeItemId(itemId)) {
        return {};
    }
    return {"vault", "grants", "remove", std::string(realmId), std::string(itemId), "--json"};
}

Arguments grantToggleArguments(const VaultGrantsSnapshot& grants, std::string_view realmId,
                               std::string_view itemId) {
    // A granted item is removed whatever the mode; checking this first leaves the other branches
    // only items that are not granted.
    if (grants.isItemGranted(realmId, itemId)) {
        return grantsRemoveArguments(realmId, itemId);
    }
    // A realm in mode none is switched to list mode holding just this item instead of being sent
    // an add.
    if (grants.grantFor(realmId).mode == VaultGrantMode::none) {
        return grantsSetArguments(realmId, "list", std::vector<std::string>{std::string(itemId)});
    }
    // Every branch goes through a validating builder, so an unsafe realm or item still yields the
    // empty vector.
    return grantsAddArguments(realmId, itemId);
}

// ---------------------------------------------------------------------------------------------
// Items: named by identifier

Arguments itemListArguments(std::optional<std::string_view> kind) {
    if (!kind) {
        return {"vault", "items", "list", "--json"};
    }
    if (!vaultItemKindFromRawValue(*kind)) {
        return {};
    }
    return {"vault", "items", "list", "--kind", std::string(*kind), "--json"};
}

Arguments itemAddArguments(std::optional<std::string_view> signCountMode) {
    if (!signCountMode) {
        return {"vault", "items", "add", "--json"};
    }
    if (!vaultSignCountModeFromRawValue(*signCountMode)) {
        return {};
    }
    return {"vault", "items", "add", "--sign-count-mode", std::string(*signCountMode), "--json"};
}

Arguments itemUpdateArguments(std::string_view itemId) {
    if (!isSafeItemId(itemId)) {
        return {};
    }
    return {"vault", "items", "update", std::string(itemId), "--json"};
}

Arguments itemRemoveArguments(std::string_view itemId) {
    if (!isSafeItemId(itemId)) {
        return {};
    }
    return {"vault", "items", "remove", std::string(itemId), "--confirm", std::string(itemId),
            "--json"};
}

Arguments itemRevealArguments(std::string_view itemId) {
    if (!isSafeItemId(itemId)) {
        return {};
    }
    return {std::string(kRevealCommand)};
}

// ---------------------------------------------------------------------------------------------
// Payloads

std::optional<std::string> changedCredentialUsername(std::optional<std::string_view> initial,
                                                     std::string_view edited) {
    // Cases: no initial and "" gives nothing; initial "Bob" with a canonically equal edit gives
    // nothing; initial "Bob" with "" gives "" to clear it; no initial with "ann" gives "ann".
    if (!initial && edited.empty()) {
        return std::nullopt;
    }
    if (initial && unicode_text::canonicallyEqual(*initial, edited)) {
        return std::nullopt;
    }
    return std::string(edited);
}

std::optional<VaultSecretBuffer> makeCredentialMutationBuffer(
    const VaultCredentialMutationFields& fields) {
    const bool accountOk = fields.add ? isSafeNewCredentialAccount(fields.account)
                                      : isSafeCredentialAccount(fields.account);
    if (!accountOk) {
        return std::nullopt;
    }
    PayloadWriter writer;
    if (fields.add) {
        if (!fields.origin || !isValidPayloadOrigin(*fields.origin)) {
            return std::nullopt;
        }
        writer.put("account", fields.account);
        writer.put("origin", *fields.origin);
        // An add leaves out an empty user name instead of sending "", which in an update would
        // mean clearing it.
        if (fields.username && !fields.username->empty()) {
            writer.put("username", *fields.username);
        }
    } else if (!putUpdatedOriginAndUsername(writer, fields.origin, fields.initialOrigin,
                                            fields.username, fields.initialUsername)) {
        return std::nullopt;
    }
    // Secrets are written last, after every check that returns early, so a refused input never
    // puts a password into a buffer.
    putSecrets(writer, fields.password, fields.totp);
    return writer.finish();
}

std::optional<VaultSecretBuffer> makeItemMutationBuffer(const VaultItemMutationFields& fields) {
    PayloadWriter writer;
    if (!putUpdatedOriginAndUsername(writer, fields.origin, fields.initialOrigin, fields.username,
                                     fields.initialUsername)) {
        return std::nullopt;
    }
    putSecrets(writer, fields.password, fields.totp);
    return writer.finish();
}

std::optional<VaultSecretBuffer> makeCredentialRevealRequest(std::string_view realmId,
                                                             std::string_view realmCreatedAt,
                                                             std::string_view account,
                                                             std::string_view capability) {
    // Exactly 32 bytes of capability are accepted; a shorter or longer one is refused, not padded
    // or cut.
    if (!isRealmOk(realmId, realmCreatedAt) || !isSafeCredentialAccount(account) ||
        capability.size() != revealCapabilityBytes) {
        return std::nullopt;
    }
    // The validators already bound all three far below this; the check keeps the 16-bit length
    // fields honest should a limit ever grow.
    if (realmId.size() > kRevealFieldMaxBytes || account.size() > kRevealFieldMaxBytes ||
        realmCreatedAt.size() > kRevealFieldMaxBytes) {
        return std::nullopt;
    }
    VaultSecretBuffer request;
    // Sized once, so the capability is never left behind in storage outgrown on the way.
    request.reserve(kRevealMagic.size() + 1 + 3 * 2 + realmId.size() + account.size() +
                    realmCreatedAt.size() + capability.size());
    // For realm "home", account "alice" and a 20-byte creation time the request is the magic, the
    // version, 00 04, 00 05, 00 14, the three strings, then the capability: 4+1+6+4+5+20+32 = 72
    // bytes, exactly the reserved size.
    request.append(kRevealMagic);
    request.append(kRevealVersion);
    appendBigEndian16(request, realmId.size());
    appendBigEndian16(request, account.size());
    appendBigEndian16(request, realmCreatedAt.size());
    request.append(realmId);
    request.append(account);
    request.append(realmCreatedAt);
    request.append(capability);
    return request;
}

}  // namespace quillmar::VaultGUIContract
