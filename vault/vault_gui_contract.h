#pragma once

// What the control tool receives for every vault intent of the user interface: an argument
// vector, and for mutations a JSON payload or the private reveal request on standard input.
// Pure functions, callable from any thread; nothing here runs a process.
//
// Two rules hold for every builder. A builder validates every input before it builds anything
// and returns either the whole vector or the empty one, which every caller treats as a refusal
// to run anything. And secrets (passwords, TOTP seeds, the reveal capability) never go into an
// argument vector: they travel only inside a VaultSecretBuffer, written to standard input.

#include "model/vault_records.h"
#include "vault/vault_secret_buffer.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillmar {

// The fields of a credential mutation payload, meant for designated initialisers; every member
// has a default so that a caller names only what it has. The views must outlive the call;
// passwords and seeds are only read, never copied anywhere but into the returned buffer.
struct VaultCredentialMutationFields {
    bool add = false;  // true: credential add; false: credential update
    std::string_view account = {};
    std::optional<std::string_view> origin = std::nullopt;
    std::optional<std::string_view> username = std::nullopt;
    std::optional<std::string_view> password = std::nullopt;
    std::optional<std::string_view> totp = std::nullopt;
    // Of the edited credential; none when adding.
    std::optional<std::string_view> initialUsername = std::nullopt;
    std::optional<std::string_view> initialOrigin = std::nullopt;
};

// The fields of an item update payload (no account: items are named by their identifier).
struct VaultItemMutationFields {
    std::optional<std::string_view> origin = std::nullopt;
    std::optional<std::string_view> username = std::nullopt;
    std::optional<std::string_view> password = std::nullopt;
    std::optional<std::string_view> totp = std::nullopt;
    std::optional<std::string_view> initialOrigin = std::nullopt;
    std::optional<std::string_view> initialUsername = std::nullopt;
};

namespace VaultGUIContract {

// ---------------------------------------------------------------------------------------------
// Fixed texts and sizes

// Title of the realm menu entry that opens the vault window.
inline constexpr std::string_view manageMenuTitle = "Gérer les mots de passe…";
inline constexpr std::string_view grantEffectiveNotice =
    "Cocher un realm est effectif immédiatement sans redémarrage.";
inline constexpr std::string_view revocationNotice =
    "Décocher un realm révoque l'accès sous 5 minutes au plus tard (expiration du trousseau "
    "worker).";
inline constexpr std::size_t revealCapabilityBytes = 32;

// The longest origin a payload may carry, in user-perceived characters.
inline constexpr std::size_t originMaxCharacters = 2048;

// ---------------------------------------------------------------------------------------------
// Validators: may this text go on a command line? None of them trims.

// Realm identifiers: 1 to 48 ASCII letters, digits, ".", "_" and "-", with no empty piece
// between dots (no leading, trailing or doubled dot).
bool isSafeIdentifier(std::string_view realmId);
// An existing credential's account: 1 to 262 bytes of ASCII letters, digits, "_" and "-".
bool isSafeCredentialAccount(std::string_view account);
// The account of a credential being created: the same characters, 1 to 64 bytes.
bool isSafeNewCredentialAccount(std::string_view account);
// A passkey account: 1 to 32768 bytes of UTF-8 text without NUL; spaces, a leading "-" and any
// other character are fine, because it always travels joined to its option ("--account=...").
bool isSafePasskeyAccount(std::string_view account);
// 26 characters of the lower-case base32 alphabet, as the model's isValidItemId.
bool isSafeItemId(std::string_view itemId);

// ---------------------------------------------------------------------------------------------
// Argument vectors: the words after the control script's path; empty means refused.

std::vector<std::string> credentialListArguments(std::string_view realmId,
                                                 std::string_view realmCreatedAt);
std::vector<std::string> credentialAddArguments(std::string_view realmId,
                                                std::string_view realmCreatedAt);
std::vector<std::string> credentialUpdateArguments(std::string_view realmId,
                                                   std::string_view realmCreatedAt,
                                                   std::string_view account);
std::vector<std::string> credentialRemoveArguments(std::string_view realmId,
                                                   std::string_view realmCreatedAt,
                                                   std::string_view account);
// The single word "vault-private-reveal": what to reveal travels in the private request.
std::vector<std::string> credentialRevealArguments(std::string_view realmId,
                                                   std::string_view realmCreatedAt,
                                                   std::string_view account);

std::vector<std::string> passkeyListArguments(std::string_view realmId,
                                              std::string_view realmCreatedAt);
std::vector<std::string> passkeyRemoveArguments(std::string_view realmId,
                                                std::string_view realmCreatedAt,
                                                std::string_view account);

// Without a realm: every realm's grant. Grant commands name the realm as a bare word and carry
// no creation time.
std::vector<std::string> grantsListArguments(std::optional<std::string_view> realmId);
// `mode` is "none", "all" or "list". "list" needs `items` (possibly empty: no "--items" then);
// "none" and "all" take no items (absent or empty).
std::vector<std::string> grantsSetArguments(std::string_view realmId, std::string_view mode,
                                            const std::optional<std::vector<std::string>>& items);
std::vector<std::string> grantsAddArguments(std::string_view realmId, std::string_view itemId);
std::vector<std::string> grantsRemoveArguments(std::string_view realmId, std::string_view itemId);
// The command that turns the realm's access to one item over, as `grants` stand: a granted item
// is removed; a realm without access gets a list of this one item; any other mode adds to its own.
std::vector<std::string> grantToggleArguments(const VaultGrantsSnapshot& grants,
                                              std::string_view realmId, std::string_view itemId);

// `kind`: absent, "credential" or "passkey".
std::vector<std::string> itemListArguments(std::optional<std::string_view> kind);
// `signCountMode`: absent, "synced" or "counted".
std::vector<std::string> itemAddArguments(std::optional<std::string_view> signCountMode);
std::vector<std::string> itemUpdateArguments(std::string_view itemId);
// The identifier goes twice: once as the operand, once as the confirmation.
std::vector<std::string> itemRemoveArguments(std::string_view itemId);
std::vector<std::string> itemRevealArguments(std::string_view itemId);

// ---------------------------------------------------------------------------------------------
// Payloads

// The user name an edit should send: nothing when it did not change (no initial name and an
// empty field, or the same text), otherwise the edited text, the empty string meaning "clear
// it". Texts compare under canonical equivalence, like every text of the vault records.
std::optional<std::string> changedCredentialUsername(std::optional<std::string_view> initial,
                                                     std::string_view edited);

// The JSON payload of credential add or update, written straight into a secret buffer, or
// nothing when an input is refused (an unsafe account, a missing or invalid origin on add, an
// invalid changed origin on update, text that is not UTF-8). Members, all strings: "account"
// and "origin" (add only; an update names the account on the command line), "origin" (update,
// when changed), "username" (add: when not empty; update: when changed), "password" (when not
// empty), "totp" (when not blank, sent as typed).
std::optional<VaultSecretBuffer> makeCredentialMutationBuffer(
    const VaultCredentialMutationFields& fields);

// The payload of item update: the update rules of makeCredentialMutationBuffer, no account.
std::optional<VaultSecretBuffer> makeItemMutationBuffer(const VaultItemMutationFields& fields);

// The private reveal request: "QBR1", 0x02, the byte lengths of realmId, account and
// realmCreatedAt as big-endian 16-bit numbers, those three strings in that order, then the
// 32-byte capability. Nothing when the realm or account is unsafe or the capability is not 32
// bytes. The request carries the capability, so it is a secret buffer too.
std::optional<VaultSecretBuffer> makeCredentialRevealRequest(std::string_view realmId,
                                                             std::string_view realmCreatedAt,
                                                             std::string_view account,
                                                             std::string_view capability);

}  // namespace VaultGUIContract

}  // namespace quillmar
