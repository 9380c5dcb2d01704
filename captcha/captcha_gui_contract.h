#pragma once

// The command contract of the per-realm CAPTCHA solver settings: the two control-tool commands
// (read the state, change it), the standard-input document of a change, and strict parsers of
// what the tool answers. The stored API key never comes back from the tool; only whether one is
// set. Pure functions, no Qt, no state, no I/O: callable from any thread.

#include "process/secret_bytes.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillmar {

// What the tool reports about one realm's solver settings.
struct CaptchaRedactedState {
    std::string realmId;  // never empty
    bool enabled = false;
    std::optional<std::string> provider;  // JSON null reads as absent; an empty string is kept
    bool apiKeySet = false;

    // Text fields compare by canonical equivalence, as realm identifiers do everywhere else.
    bool operator==(const CaptchaRedactedState& other) const;
};

// A change that was stored although a later step failed.
enum class CaptchaMutationPartialFailure {
    restartFailed,  // the settings are stored, restarting the realm to apply them failed
};

// What a change command answers: the state after the change, and what went only half right.
struct CaptchaMutationOutcome {
    CaptchaRedactedState state;
    std::optional<CaptchaMutationPartialFailure> partialFailure;

    friend bool operator==(const CaptchaMutationOutcome&, const CaptchaMutationOutcome&) = default;
};

namespace CaptchaGUIContract {

// Title of the realm menu entry that opens the settings window.
inline constexpr std::string_view configureMenuTitle = "Configurer CAPTCHA…";
// Exit status of a change that was stored but whose realm restart failed.
inline constexpr std::int32_t partialMutationExitStatus = 2;
// The members of a state document, no more and no fewer.
inline constexpr std::array<std::string_view, 4> redactedStateKeys = {"realm_id", "enabled",
                                                                      "provider", "api_key_set"};

// "restart_failed": how the tool spells the partial failure.
std::string_view partialFailureText(CaptchaMutationPartialFailure failure);

// Realm identifiers for CAPTCHA commands: 1 to 64 characters (grapheme clusters), each code point
// a letter, mark or number of any script, or "-", "_", ".". Unlike the realm menu's check, letters
// outside ASCII pass and dots have no rule of their own.
bool isSafeIdentifier(std::string_view realmId);

// "realms" "captcha" "get"|"set" {realmId} "--realm-created-at" {realmCreatedAt} "--json", or the
// empty vector when the identifier or the creation stamp is refused. The caller puts the control
// script's path in front.
std::vector<std::string> captchaGetArguments(std::string_view realmId,
                                             std::string_view realmCreatedAt);
std::vector<std::string> captchaSetArguments(std::string_view realmId,
                                             std::string_view realmCreatedAt);

// The standard-input document of the set command, compact UTF-8 JSON: "enabled"; "provider",
// trimmed of white space and line breaks and fully lower-cased; then "remove_key": true when
// `removeKey` (no key is sent then), otherwise "api_key" with the trimmed key when that is not
// empty (an absent or blank key keeps the stored one). Nothing when the provider or the key is not
// UTF-8. The document holds the key, so it comes back as SecretBytes.
std::optional<SecretBytes> makeCaptchaMutationPayload(bool enabled, std::string_view provider,
                                                      std::optional<std::string_view> apiKey,
                                                      bool removeKey);

// The get command's output: a JSON object with exactly the members of redactedStateKeys, a
// non-empty "realm_id", boolean "enabled" and "api_key_set" (JSON booleans only), and "provider" a
// string or null. Anything else gives nothing.
std::optional<CaptchaRedactedState> parseCaptchaRedactedState(std::string_view output);

// The set command's output: a state document as above, or one with exactly one more member,
// "partial_failure", whose value is the string "restart_failed". Anything else gives nothing.
std::optional<CaptchaMutationOutcome> parseCaptchaMutationOutcome(std::string_view output);

}  // namespace CaptchaGUIContract
}  // namespace quillmar
