#include "model/gui_model.h"

#include "model/json_document.h"
#include "model/unicode_text.h"

#include <boost/json/array.hpp>
#include <boost/json/monotonic_resource.hpp>
#include <boost/json/value.hpp>

#include <algorithm>
#include <cstddef>
#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace quillmar::GuiModel {
namespace {

using json_document::boolMember;
using json_document::objectMember;
using json_document::stringMember;

constexpr std::size_t kMaxCreatedAtBytes = 128;
constexpr std::size_t kMaxIdentifierCharacters = 48;

// The NFC form, used as the key wherever identifiers are compared or names sorted.
std::string canonicalKey(std::string_view text) {
    return unicode_text::nfc(text);
}

// Steps 2 to 5 of a status, on an already decoded object. Every new value is worked out first
// and written only once the status is known to belong to this realm and incarnation.
bool applyStatusObject(QuillmarRealm& realm, const boost::json::object& status) {
    const std::optional<std::string> realmId = stringMember(status, "realm_id");
    if (!realmId || !unicode_text::canonicallyEqual(*realmId, realm.realmId)) {
        return false;
    }
    const std::optional<std::string> createdAt = stringMember(status, "created_at");
    if (!createdAt || !unicode_text::canonicallyEqual(*createdAt, realm.createdAt)) {
        return false;
    }

    std::optional<std::string> observedState = stringMember(status, "observed_state");
    if (!observedState) {
        if (const std::optional<bool> running = boolMember(status, "running")) {
            observedState = *running ? "running" : "stopped";
        }
    }
    // null, false or a string under waiting_human says nothing about the wait: keep what we had.
    const boost::json::object* waiting = objectMember(status, "waiting_human");

    if (observedState) {
        realm.observedState = std::move(*observedState);
    }
    if (waiting != nullptr) {
        realm.waitReason = stringMember(*waiting, "reason");
        realm.waitCategory = stringMember(*waiting, "category");
    }
    return true;
}

}  // namespace

std::optional<QuillmarRealm> parseRealm(const boost::json::object& object) {
    std::optional<std::string> realmId = stringMember(object, "realm_id");
    if (!realmId || realmId->empty()) {
        return std::nullopt;
    }
    std::optional<std::string> createdAt = stringMember(object, "created_at");
    if (!createdAt || !isValidRealmCreatedAt(*createdAt)) {
        return std::nullopt;
    }

    std::string displayName = stringMember(object, "display_name").value_or(*realmId);
    std::string transport = stringMember(object, "transport").value_or("local");
    std::optional<std::string> serviceOrigin = stringMember(object, "service_origin");
    std::string dataDir = stringMember(object, "data_dir").value_or(std::string());

    // Only a JSON true means running: 1 or "true" is a different value, not a boolean.
    std::string desiredState;
    if (std::optional<std::string> desired = stringMember(object, "desired_state")) {
        desiredState = std::move(*desired);
    } else {
        desiredState = boolMember(object, "running").value_or(false) ? "running" : "stopped";
    }

    std::string observedState;
    if (std::optional<std::string> observed = stringMember(object, "observed_state")) {
        observedState = std::move(*observed);
    } else if (std::optional<std::string> state = stringMember(object, "state")) {
        observedState = std::move(*state);
    } else {
        observedState = desiredState;
    }

    std::string render = stringMember(object, "render").value_or("windowed");
    const bool autostart = boolMember(object, "autostart").value_or(true);

    return QuillmarRealm(std::move(*realmId), std::move(*createdAt), std::move(displayName),
                         std::move(transport), std::move(serviceOrigin), std::move(dataDir),
                         std::move(desiredState), std::move(observedState), std::move(render),
                         autostart);
}

std::optional<std::vector<QuillmarRealm>> parseRealmsListStrict(std::string_view listJson) {
    // The tree lives only in this call: an arena on the stack makes its teardown free.
    boost::json::monotonic_resource arena;
    const std::optional<boost::json::value> document =
        json_document::decodeJsonDocument(listJson, &arena);
    if (!document) {
        return std::nullopt;
    }
    const boost::json::array* elements = nullptr;
    if (const boost::json::object* top = document->if_object()) {
        elements = json_document::arrayMember(*top, "realms");
    } else {
        elements = document->if_array();
    }
    if (elements == nullptr) {
        return std::nullopt;
    }

    std::vector<QuillmarRealm> realms;
    realms.reserve(elements->size());
    // Identifiers are unique up to canonical equivalence; a hash set of NFC forms keeps the check
    // linear in the number of realms.
    std::unordered_set<std::string> seenIds;
    seenIds.reserve(elements->size());
    for (const boost::json::value& element : *elements) {
        const boost::json::object* object = element.if_object();
        if (object == nullptr) {
            return std::nullopt;
        }
        std::optional<QuillmarRealm> realm = parseRealm(*object);
        if (!realm) {
            return std::nullopt;
        }
        if (!seenIds.insert(canonicalKey(realm->realmId)).second) {
            return std::nullopt;
        }
        realms.push_back(std::move(*realm));
    }
    return realms;
}

std::vector<std::string> realmsListArguments() {
    return {"realms", "list", "--json"};
}

std::vector<std::string> realmStatusArguments(const std::string& realmId) {
    return {"realms", "status", realmId, "--json"};
}

std::vector<QuillmarRealm> parseRealmsList(std::string_view listJson) {
    std::optional<std::vector<QuillmarRealm>> realms = parseRealmsListStrict(listJson);
    return realms ? std::move(*realms) : std::vector<QuillmarRealm>();
}

bool isValidRealmCreatedAt(std::string_view createdAt) {
    if (createdAt.empty() || unicode_text::utf8ByteLength(createdAt) > kMaxCreatedAtBytes) {
        return false;
    }
    // Stamps go back to the control tool in argument vectors, so they must be real text as well.
    return !unicode_text::containsAsciiControl(createdAt) && unicode_text::isValidUtf8(createdAt);
}

bool isSafeIdentifier(std::string_view identifier) {
    // The character rule is checked first because it is the cheapest: once every byte is one of
    // these ASCII characters (no NUL among them), each byte is one grapheme cluster, so the
    // length limit can count bytes. The verdict is the same in any order.
    const bool allowed = std::all_of(identifier.begin(), identifier.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '-' || c == '.' || c == '_';
    });
    if (!allowed || identifier.empty() || identifier.size() > kMaxIdentifierCharacters) {
        return false;
    }
    // With only single dots between non-empty pieces, no piece can be "..".
    if (identifier.front() == '.' || identifier.back() == '.') {
        return false;
    }
    return identifier.find("..") == std::string_view::npos;
}

bool applyLiveStatus(QuillmarRealm& realm, std::string_view statusJson) {
    const std::optional<boost::json::value> document =
        json_document::decodeJsonDocument(statusJson);
    if (!document || !document->is_object()) {
        return false;
    }
    return applyStatusObject(realm, document->get_object());
}

std::optional<std::vector<QuillmarRealm>> buildRowsIfConsistent(
    std::string_view listJson, const StatusByRealm& statusByRealm) {
    std::optional<std::vector<QuillmarRealm>> rows = parseRealmsListStrict(listJson);
    if (!rows) {
        return std::nullopt;
    }

    if (!statusByRealm.empty()) {
        // The map is keyed by bytes, identifiers match canonically. Two canonically equivalent
        // keys with different documents leave no way to tell which one speaks for the realm.
        struct Status {
            const std::string* text;
            bool ambiguous;
        };
        std::unordered_map<std::string, Status> byCanonicalId;
        byCanonicalId.reserve(statusByRealm.size());
        for (const auto& [id, text] : statusByRealm) {
            auto [it, inserted] = byCanonicalId.try_emplace(canonicalKey(id), Status{&text, false});
            if (!inserted && *it->second.text != text) {
                it->second.ambiguous = true;
            }
        }
        for (QuillmarRealm& row : *rows) {
            const auto it = byCanonicalId.find(canonicalKey(row.realmId));
            if (it == byCanonicalId.end()) {
                continue;  // no status (its command failed): the list's states stand
            }
            if (it->second.ambiguous || !applyLiveStatus(row, *it->second.text)) {
                return std::nullopt;
            }
        }
    }

    // Stable order by the code points of the NFC display names. The keys are worked out once per
    // row; std::string compares bytes as unsigned, which is code-point order for UTF-8.
    std::vector<std::pair<std::string, std::size_t>> order;
    order.reserve(rows->size());
    for (std::size_t i = 0; i < rows->size(); ++i) {
        order.emplace_back(canonicalKey((*rows)[i].displayName), i);
    }
    std::stable_sort(order.begin(), order.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<QuillmarRealm> sorted;
    sorted.reserve(rows->size());
    for (const auto& entry : order) {
        sorted.push_back(std::move((*rows)[entry.second]));
    }
    return sorted;
}

std::vector<QuillmarRealm> buildRows(std::string_view listJson,
                                     const StatusByRealm& statusByRealm) {
    std::optional<std::vector<QuillmarRealm>> rows = buildRowsIfConsistent(listJson, statusByRealm);
    return rows ? std::move(*rows) : std::vector<QuillmarRealm>();
}

}  // namespace quillmar::GuiModel
