// Strict parsers of the vault documents: credential list, passkey list, item list and grants
// snapshot. Each one is all-or-nothing; the first broken rule rejects the whole document so the
// vault window never shows a list the tool did not fully vouch for.

#include "model/gui_model_vault.h"

#include "model/gui_model.h"
#include "model/json_document.h"
#include "model/unicode_text.h"

#include <boost/json/array.hpp>
#include <boost/json/monotonic_resource.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <initializer_list>

namespace quillmar::GuiModel {
namespace {

using boost::json::array;
using boost::json::object;
using boost::json::value;

constexpr std::size_t kOriginMaxCharacters = 2048;
constexpr std::size_t kUsernameMaxCharacters = 256;
constexpr std::size_t kRpIdMaxCharacters = 512;

// The decoded top level, which every vault document requires to be an object. The parsers copy
// what they keep into the records, so the document lives in an arena of the parser's scope.
std::optional<value> decodeObjectDocument(std::string_view json,
                                          boost::json::monotonic_resource& arena) {
    std::optional<value> document = json_document::decodeJsonDocument(json, &arena);
    if (!document || !document->is_object()) {
        return std::nullopt;
    }
    return document;
}

using json_document::hasExactlyMembers;

// Every name of `required` is present and every member is in `required` or `optional`.
bool hasMembersWithin(const object& o, std::initializer_list<std::string_view> required,
                      std::initializer_list<std::string_view> optional) {
    for (const std::string_view name : required) {
        if (!o.contains(name)) {
            return false;
        }
    }
    auto listed = [](std::initializer_list<std::string_view> names, std::string_view key) {
        for (const std::string_view name : names) {
            if (name == key) {
                return true;
            }
        }
        return false;
    };
    for (const auto& entry : o) {
        if (!listed(required, entry.key()) && !listed(optional, entry.key())) {
            return false;
        }
    }
    return true;
}

bool containsNul(std::string_view text) {
    return text.find('\0') != std::string_view::npos;
}

// A text never has more grapheme clusters than bytes, so ICU is asked only for long texts.
bool fitsCharacters(std::string_view text, std::size_t limit) {
    return text.size() <= limit || unicode_text::graphemeCount(text) <= limit;
}

std::string_view stringView(const boost::json::string& s) {
    return {s.data(), s.size()};
}

// Bounded text that is also an origin; stored as written, the validity test trims by itself.
bool readOrigin(const object& o, std::string_view key, std::string& out) {
    const value* v = json_document::member(o, key);
    if (v == nullptr || !v->is_string()) {
        return false;
    }
    const std::string_view text = stringView(v->get_string());
    if (text.empty() || containsNul(text) || !fitsCharacters(text, kOriginMaxCharacters) ||
        !isValidHttpsOrigin(text)) {
        return false;
    }
    out.assign(text);
    return true;
}

// Nullable bounded text: the member must be there; null reads as absent, a string of at most
// `limit` characters without NUL is kept (empty and space-only strings included).
bool readNullableText(const object& o, std::string_view key, std::size_t limit,
                      std::optional<std::string>& out) {
    const value* v = json_document::member(o, key);
    if (v == nullptr) {
        return false;
    }
    if (v->is_null()) {
        out.reset();
        return true;
    }
    if (!v->is_string()) {
        return false;
    }
    const std::string_view text = stringView(v->get_string());
    if (containsNul(text) || !fitsCharacters(text, limit)) {
        return false;
    }
    out.emplace(text);
    return true;
}

// Nullable flag: present, and null or a JSON boolean. The numbers 0 and 1 are not booleans.
bool readNullableFlag(const object& o, std::string_view key, std::optional<bool>& out) {
    const value* v = json_document::member(o, key);
    if (v == nullptr) {
        return false;
    }
    if (v->is_null()) {
        out.reset();
        return true;
    }
    if (!v->is_bool()) {
        return false;
    }
    out = v->get_bool();
    return true;
}

bool isCredentialAccountByte(char ch) {
    return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') ||
           ch == '_' || ch == '-';
}

bool readCredentialAccount(const object& o, std::string& out) {
    const value* v = json_document::member(o, "account");
    if (v == nullptr || !v->is_string()) {
        return false;
    }
    const std::string_view text = stringView(v->get_string());
    if (text.empty() || text.size() > VaultGUIProtocolLimits::credentialAccountMaxBytes) {
        return false;
    }
    for (const char ch : text) {
        if (!isCredentialAccountByte(ch)) {
            return false;
        }
    }
    out.assign(text);
    return true;
}

bool readPasskeyAccount(const object& o, std::string& out) {
    const value* v = json_document::member(o, "account");
    if (v == nullptr || !v->is_string()) {
        return false;
    }
    const std::string_view text = stringView(v->get_string());
    if (text.empty() || text.size() > VaultGUIProtocolLimits::passkeyAccountMaxBytes ||
        containsNul(text)) {
        return false;
    }
    out.assign(text);
    return true;
}

// The array member `key` of the top level, which must be the top level's only member, with every
// element an object.
const array* onlyArrayOfObjects(const object& top, std::string_view key) {
    if (!hasExactlyMembers(top, {key})) {
        return nullptr;
    }
    const array* elements = json_document::arrayMember(top, key);
    if (elements == nullptr) {
        return nullptr;
    }
    for (const value& element : *elements) {
        if (!element.is_object()) {
            return nullptr;
        }
    }
    return elements;
}

std::optional<VaultCredentialMetadata> parseCredential(const object& o) {
    if (!hasExactlyMembers(
            o, {"account", "origin", "username", "has_password", "has_totp", "metadata_state"})) {
        return std::nullopt;
    }
    VaultCredentialMetadata credential;
    if (!readCredentialAccount(o, credential.account) ||
        !readOrigin(o, "origin", credential.origin)) {
        return std::nullopt;
    }
    const std::optional<std::string> state = json_document::stringMember(o, "metadata_state");
    const std::optional<VaultMetadataState> metadataState =
        state ? vaultMetadataStateFromRawValue(*state) : std::nullopt;
    if (!metadataState) {
        return std::nullopt;
    }
    credential.metadataState = *metadataState;
    if (!readNullableText(o, "username", kUsernameMaxCharacters, credential.username) ||
        !readNullableFlag(o, "has_password", credential.hasPassword) ||
        !readNullableFlag(o, "has_totp", credential.hasTotp)) {
        return std::nullopt;
    }
    return credential;
}

std::optional<VaultPasskeyMetadata> parsePasskey(const object& o) {
    if (!hasExactlyMembers(o, {"account", "rp_id", "state"})) {
        return std::nullopt;
    }
    VaultPasskeyMetadata passkey;
    if (!readPasskeyAccount(o, passkey.account) ||
        !readNullableText(o, "rp_id", kRpIdMaxCharacters, passkey.rpId)) {
        return std::nullopt;
    }
    const std::optional<std::string> state = json_document::stringMember(o, "state");
    const std::optional<VaultPasskeyState> passkeyState =
        state ? vaultPasskeyStateFromRawValue(*state) : std::nullopt;
    if (!passkeyState) {
        return std::nullopt;
    }
    passkey.state = *passkeyState;
    return passkey;
}

bool readCredentialItem(const object& o, VaultItemMetadata& item) {
    // `username` is listed as required although the item's member set calls it optional: the
    // nullable-text rule needs the member, and reading a missing one as "no user name" would
    // hide a tool that stopped reporting user names behind items that silently stop colliding.
    // `sign_count_mode` means nothing for a credential; it is tolerated and not read.
    if (!hasMembersWithin(
            o, {"item_id", "kind", "version", "origin", "has_password", "has_totp", "username"},
            {"sign_count_mode"})) {
        return false;
    }
    std::string origin;
    if (!readOrigin(o, "origin", origin) ||
        !readNullableText(o, "username", kUsernameMaxCharacters, item.username) ||
        !readNullableFlag(o, "has_password", item.hasPassword) ||
        !readNullableFlag(o, "has_totp", item.hasTotp)) {
        return false;
    }
    item.origin = std::move(origin);
    return true;
}

bool readPasskeyItem(const object& o, VaultItemMetadata& item) {
    // The tool adds passkey details we do not show; they are tolerated and not read.
    if (!hasMembersWithin(
            o, {"item_id", "kind", "version", "rp_id"},
            {"sign_count_mode", "credential_id", "sign_count", "attachment", "user_handle"})) {
        return false;
    }
    if (!readNullableText(o, "rp_id", kRpIdMaxCharacters, item.rpId)) {
        return false;
    }
    const value* mode = json_document::member(o, "sign_count_mode");
    if (mode != nullptr && !mode->is_null()) {
        const std::optional<VaultSignCountMode> parsed =
            mode->is_string() ? vaultSignCountModeFromRawValue(stringView(mode->get_string()))
                              : std::nullopt;
        if (!parsed) {
            return false;
        }
        item.signCountMode = parsed;
    }
    return true;
}

std::optional<VaultItemMetadata> parseItem(const object& o) {
    VaultItemMetadata item;
    const std::optional<std::string> itemId = json_document::stringMember(o, "item_id");
    if (!itemId || !isValidItemId(*itemId)) {
        return std::nullopt;
    }
    item.itemId = *itemId;
    const std::optional<std::string> kindText = json_document::stringMember(o, "kind");
    const std::optional<VaultItemKind> kind =
        kindText ? vaultItemKindFromRawValue(*kindText) : std::nullopt;
    if (!kind) {
        return std::nullopt;
    }
    item.kind = *kind;
    const std::optional<std::int64_t> version = json_document::integerMember(o, "version");
    if (!version || *version < 1) {
        return std::nullopt;
    }
    item.version = *version;
    const bool ok = item.kind == VaultItemKind::credential ? readCredentialItem(o, item)
                                                           : readPasskeyItem(o, item);
    if (!ok) {
        return std::nullopt;
    }
    return item;
}

template <typename Record, typename ParseElement>
std::optional<std::vector<Record>> parseList(std::string_view json, std::string_view key,
                                             ParseElement parseElement) {
    boost::json::monotonic_resource arena;
    const std::optional<value> document = decodeObjectDocument(json, arena);
    if (!document) {
        return std::nullopt;
    }
    const array* elements = onlyArrayOfObjects(document->get_object(), key);
    if (elements == nullptr) {
        return std::nullopt;
    }
    std::vector<Record> records;
    records.reserve(elements->size());
    for (const value& element : *elements) {
        std::optional<Record> record = parseElement(element.get_object());
        if (!record) {
            return std::nullopt;
        }
        records.push_back(std::move(*record));
    }
    return records;
}

std::optional<VaultRealmGrant> parseGrant(std::string_view realmId, const value& v) {
    const object* o = v.if_object();
    if (o == nullptr) {
        return std::nullopt;
    }
    const std::optional<std::string> modeText = json_document::stringMember(*o, "mode");
    const std::optional<VaultGrantMode> mode =
        modeText ? vaultGrantModeFromRawValue(*modeText) : std::nullopt;
    if (!mode) {
        return std::nullopt;
    }
    VaultRealmGrant grant{std::string(realmId), *mode, {}};
    if (*mode != VaultGrantMode::list) {
        // None and all carry no item list; an empty `items` array says the same and is accepted.
        if (hasExactlyMembers(*o, {"mode"})) {
            return grant;
        }
        const array* items = json_document::arrayMember(*o, "items");
        if (!hasExactlyMembers(*o, {"mode", "items"}) || items == nullptr || !items->empty()) {
            return std::nullopt;
        }
        return grant;
    }
    const array* items = json_document::arrayMember(*o, "items");
    if (!hasExactlyMembers(*o, {"mode", "items"}) || items == nullptr) {
        return std::nullopt;
    }
    grant.items.reserve(items->size());
    for (const value& entry : *items) {
        if (!entry.is_string() || !isValidItemId(stringView(entry.get_string()))) {
            return std::nullopt;
        }
        grant.items.emplace_back(stringView(entry.get_string()));
    }
    return grant;
}

}  // namespace

bool isValidItemId(std::string_view itemId) {
    if (itemId.size() != 26) {
        return false;
    }
    for (const char ch : itemId) {
        if (!((ch >= 'a' && ch <= 'z') || (ch >= '2' && ch <= '7'))) {
            return false;
        }
    }
    return true;
}

std::optional<std::vector<VaultCredentialMetadata>> parseVaultCredentialMetadataListStrict(
    std::string_view json) {
    return parseList<VaultCredentialMetadata>(json, "credentials", parseCredential);
}

std::vector<VaultCredentialMetadata> parseVaultCredentialMetadataList(std::string_view json) {
    return parseVaultCredentialMetadataListStrict(json).value_or(
        std::vector<VaultCredentialMetadata>{});
}

std::optional<std::vector<VaultPasskeyMetadata>> parseVaultPasskeyMetadataListStrict(
    std::string_view json) {
    return parseList<VaultPasskeyMetadata>(json, "passkeys", parsePasskey);
}

std::vector<VaultPasskeyMetadata> parseVaultPasskeyMetadataList(std::string_view json) {
    return parseVaultPasskeyMetadataListStrict(json).value_or(std::vector<VaultPasskeyMetadata>{});
}

std::optional<std::vector<VaultItemMetadata>> parseVaultItemMetadataListStrict(
    std::string_view json) {
    return parseList<VaultItemMetadata>(json, "items", parseItem);
}

std::vector<VaultItemMetadata> parseVaultItemMetadataList(std::string_view json) {
    return parseVaultItemMetadataListStrict(json).value_or(std::vector<VaultItemMetadata>{});
}

std::optional<VaultGrantsSnapshot> parseVaultGrantsSnapshotStrict(std::string_view json) {
    boost::json::monotonic_resource arena;
    const std::optional<value> document = decodeObjectDocument(json, arena);
    if (!document) {
        return std::nullopt;
    }
    const object& top = document->get_object();
    if (top.contains("version")) {
        // Only format 1 is understood; a later format may mean something else by the same members.
        const std::optional<std::int64_t> version = json_document::integerMember(top, "version");
        if (!hasExactlyMembers(top, {"version", "generation", "grants"}) || version != 1) {
            return std::nullopt;
        }
    } else if (!hasExactlyMembers(top, {"generation", "grants"})) {
        return std::nullopt;
    }
    const std::optional<std::int64_t> generation = json_document::integerMember(top, "generation");
    const object* grants = json_document::objectMember(top, "grants");
    if (!generation || *generation < 0 || grants == nullptr) {
        return std::nullopt;
    }
    VaultGrantsSnapshot snapshot;
    snapshot.version = 1;
    snapshot.generation = *generation;
    for (const auto& entry : *grants) {
        const std::string_view realmId = entry.key();
        if (!isSafeIdentifier(realmId)) {
            return std::nullopt;
        }
        std::optional<VaultRealmGrant> grant = parseGrant(realmId, entry.value());
        if (!grant) {
            return std::nullopt;
        }
        snapshot.grants.emplace(std::string(realmId), std::move(*grant));
    }
    return snapshot;
}

}  // namespace quillmar::GuiModel
