#include "captcha/captcha_gui_contract.h"

#include "model/gui_model.h"
#include "model/json_document.h"
#include "model/unicode_text.h"

#include <boost/json/monotonic_resource.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <utility>

namespace quillmar {

bool CaptchaRedactedState::operator==(const CaptchaRedactedState& other) const {
    if (enabled != other.enabled || apiKeySet != other.apiKeySet ||
        provider.has_value() != other.provider.has_value()) {
        return false;
    }
    return unicode_text::canonicallyEqual(realmId, other.realmId) &&
           (!provider || unicode_text::canonicallyEqual(*provider, *other.provider));
}

namespace CaptchaGUIContract {
namespace {

constexpr std::size_t kIdentifierMaxCharacters = 64;
constexpr std::string_view kPartialFailureKey = "partial_failure";

std::vector<std::string> commandArguments(std::string_view verb, std::string_view realmId,
                                          std::string_view realmCreatedAt) {
    if (!isSafeIdentifier(realmId) || !GuiModel::isValidRealmCreatedAt(realmCreatedAt)) {
        return {};
    }
    return {"realms",
            "captcha",
            std::string(verb),
            std::string(realmId),
            "--realm-created-at",
            std::string(realmCreatedAt),
            "--json"};
}

// Appends `text` as a quoted JSON string, written straight into the payload: `text` may be the
// API key, and no serialiser buffer of its own may keep a copy.
bool appendJsonString(SecretBytes& out, std::string_view text) {
    return json_document::writeJsonString(text,
                                          [&out](std::string_view piece) { out.append(piece); });
}

std::optional<CaptchaRedactedState> stateFromObject(const boost::json::object& object) {
    CaptchaRedactedState state;
    const std::optional<std::string> realmId = json_document::stringMember(object, "realm_id");
    const std::optional<bool> enabled = json_document::boolMember(object, "enabled");
    const std::optional<bool> apiKeySet = json_document::boolMember(object, "api_key_set");
    const boost::json::value* provider = json_document::member(object, "provider");
    if (!realmId || realmId->empty() || !enabled || !apiKeySet || provider == nullptr) {
        return std::nullopt;
    }
    if (provider->is_string()) {
        const boost::json::string& text = provider->get_string();
        state.provider.emplace(text.data(), text.size());
    } else if (!provider->is_null()) {
        return std::nullopt;
    }
    state.realmId = *realmId;
    state.enabled = *enabled;
    state.apiKeySet = *apiKeySet;
    return state;
}

// Members are checked by name before their values, so a document with an unknown member is
// refused whatever else it holds.
bool hasStateMembers(const boost::json::object& object) {
    const auto& k = redactedStateKeys;
    return json_document::hasExactlyMembers(object, {k[0], k[1], k[2], k[3]});
}

bool hasStateMembersAndPartialFailure(const boost::json::object& object) {
    const auto& k = redactedStateKeys;
    return json_document::hasExactlyMembers(object, {k[0], k[1], k[2], k[3], kPartialFailureKey});
}

}  // namespace

std::string_view partialFailureText(CaptchaMutationPartialFailure failure) {
    switch (failure) {
        case CaptchaMutationPartialFailure::restartFailed:
            return "restart_failed";
    }
    return {};
}

bool isSafeIdentifier(std::string_view realmId) {
    if (realmId.empty() || !unicode_text::consistsOfAlphanumericsOr(realmId, "-_.")) {
        return false;
    }
    // A cluster is at least one byte, so short identifiers need no segmentation.
    return realmId.size() <= kIdentifierMaxCharacters ||
           unicode_text::graphemeCount(realmId) <= kIdentifierMaxCharacters;
}

std::vector<std::string> captchaGetArguments(std::string_view realmId,
                                             std::string_view realmCreatedAt) {
    return commandArguments("get", realmId, realmCreatedAt);
}

std::vector<std::string> captchaSetArguments(std::string_view realmId,
                                             std::string_view realmCreatedAt) {
    return commandArguments("set", realmId, realmCreatedAt);
}

std::optional<SecretBytes> makeCaptchaMutationPayload(bool enabled, std::string_view provider,
                                                      std::optional<std::string_view> apiKey,
                                                      bool removeKey) {
    // JSON text is UTF-8 (the key is checked as it is written); lower-casing would also quietly
    // turn bad bytes into U+FFFD.
    if (!unicode_text::isValidUtf8(provider)) {
        return std::nullopt;
    }
    const std::string normalizedProvider =
        unicode_text::lowercaseFull(unicode_text::trimWhitespace(provider));
    // Initialised in place, so no short-string temporary holds a copy of the key that is never
    // wiped.
    std::string key = apiKey && !removeKey ? unicode_text::trimWhitespace(*apiKey) : std::string();

    SecretBytes payload;
    // Sized once for the longest escapes (\u00XX), so growth leaves no stale copy to wipe.
    payload.reserve(64 + (normalizedProvider.size() + key.size()) * 6);
    payload.append(enabled ? R"({"enabled":true,"provider":)" : R"({"enabled":false,"provider":)");
    bool complete = appendJsonString(payload, normalizedProvider);
    if (removeKey) {
        payload.append(R"(,"remove_key":true)");
    } else if (!key.empty()) {
        payload.append(R"(,"api_key":)");
        complete = complete && appendJsonString(payload, key);
    }
    payload.append('}');
    secureWipe(key);
    if (!complete) {
        return std::nullopt;  // payload wipes what it holds
    }
    return payload;
}

std::optional<CaptchaRedactedState> parseCaptchaRedactedState(std::string_view output) {
    boost::json::monotonic_resource arena;
    const std::optional<boost::json::value> document =
        json_document::decodeJsonDocument(output, &arena);
    if (!document || !document->is_object() || !hasStateMembers(document->get_object())) {
        return std::nullopt;
    }
    return stateFromObject(document->get_object());
}

std::optional<CaptchaMutationOutcome> parseCaptchaMutationOutcome(std::string_view output) {
    boost::json::monotonic_resource arena;
    const std::optional<boost::json::value> document =
        json_document::decodeJsonDocument(output, &arena);
    if (!document || !document->is_object()) {
        return std::nullopt;
    }
    const boost::json::object& object = document->get_object();
    std::optional<CaptchaMutationPartialFailure> partialFailure;
    if (hasStateMembersAndPartialFailure(object)) {
        const std::optional<std::string> text =
            json_document::stringMember(object, kPartialFailureKey);
        if (!text || *text != partialFailureText(CaptchaMutationPartialFailure::restartFailed)) {
            return std::nullopt;
        }
        partialFailure = CaptchaMutationPartialFailure::restartFailed;
    } else if (!hasStateMembers(object)) {
        return std::nullopt;
    }
    std::optional<CaptchaRedactedState> state = stateFromObject(object);
    if (!state) {
        return std::nullopt;
    }
    return CaptchaMutationOutcome{std::move(*state), partialFailure};
}

}  // namespace CaptchaGUIContract
}  // namespace quillmar
