/*
 * Compares realms field by field and builds the French texts shown for a realm and for its human
 * wait. Text fields compare through unicode_text::canonicallyEqual, and optional text fields
 * through a local helper that also requires the same presence. displayState, displayRender and
 * rowTitle derive their text from observedState, render and the two wait fields, with a wait
 * overriding any observed state. humanWaitLabel maps a wait reason or category to a phrase through
 * a fixed table, falling back to a generic phrase.
 */
#include "model/quillmar_realm.h"

#include "model/unicode_text.h"

#include <string_view>
#include <utility>

namespace quillmar {
namespace {

// Present on one side and absent on the other is unequal; both absent is equal.
bool optionalCanonicallyEqual(const std::optional<std::string>& a,
                              const std::optional<std::string>& b) {
    if (a.has_value() != b.has_value()) {
        return false;
    }
    // When both are absent this returns true before any dereference, so *a and *b are only read
    // when both hold a value.
    return !a.has_value() || unicode_text::canonicallyEqual(*a, *b);
}

}  // namespace

QuillmarRealm::QuillmarRealm(std::string realmId_, std::string createdAt_, std::string displayName_,
                             std::string transport_, std::optional<std::string> serviceOrigin_,
                             std::string dataDir_, std::string desiredState_,
                             std::string observedState_, std::string render_, bool autostart_,
                             std::optional<std::string> waitReason_,
                             std::optional<std::string> waitCategory_)
    : realmId(std::move(realmId_)),
      createdAt(std::move(createdAt_)),
      displayName(std::move(displayName_)),
      transport(std::move(transport_)),
      serviceOrigin(std::move(serviceOrigin_)),
      dataDir(std::move(dataDir_)),
      desiredState(std::move(desiredState_)),
      observedState(std::move(observedState_)),
      render(std::move(render_)),
      autostart(autostart_),
      waitReason(std::move(waitReason_)),
      waitCategory(std::move(waitCategory_)) {}

// Stops at the first field that differs; autostart is the only field compared by plain value.
bool QuillmarRealm::operator==(const QuillmarRealm& other) const {
    using unicode_text::canonicallyEqual;
    return canonicallyEqual(realmId, other.realmId) &&
           canonicallyEqual(createdAt, other.createdAt) &&
           canonicallyEqual(displayName, other.displayName) &&
           canonicallyEqual(transport, other.transport) &&
           optionalCanonicallyEqual(serviceOrigin, other.serviceOrigin) &&
           canonicallyEqual(dataDir, other.dataDir) &&
           canonicallyEqual(desiredState, other.desiredState) &&
           canonicallyEqual(observedState, other.observedState) &&
           canonicallyEqual(render, other.render) && autostart == other.autostart &&
           optionalCanonicallyEqual(waitReason, other.waitReason) &&
           optionalCanonicallyEqual(waitCategory, other.waitCategory);
}

// The state and render words below are all-ASCII lower case. No other text has such a word as
// its NFC form, so comparing bytes here is the same as comparing canonically, without the cost.

bool QuillmarRealm::isWaiting() const {
    return waitReason.has_value() || waitCategory.has_value();
}

std::string QuillmarRealm::displayState() const {
    // Checked before observedState, so a realm observed "running" with waitCategory "captcha"
    // still shows "En attente humaine".
    if (isWaiting()) {
        return "En attente humaine";
    }
    if (observedState == "running") {
        return "Actif";
    }
    if (observedState == "starting") {
        return "Démarrage";
    }
    if (observedState == "crashed") {
        return "Planté";
    }
    // "stopped" and every word we do not know, the empty one included.
    return "Arrêté";
}

std::string QuillmarRealm::displayRender() const {
    // Only the exact word "background" gives the headless text; "windowed", an empty render or any
    // other word gives the windowed one.
    return render == "background" ? "Background (headless)" : "Fenêtré (headful)";
}

// Example: displayName "Banque", observedState "running", no wait gives "Banque — Actif"; with
// waitReason set it gives "Banque — En attente humaine ⚠️" (U+26A0 followed by the emoji
// presentation selector U+FE0F).
std::string QuillmarRealm::rowTitle() const {
    std::string title = displayName;
    title += " \u2014 ";
    title += displayState();
    if (isWaiting()) {
        title += " \u26A0\uFE0F";
    }
    return title;
}

std::string humanWaitLabel(const std::optional<std::string>& reason,
                           const std::optional<std::string>& category) {
    // With neither value present the key stays empty, matches no table entry and yields the
    // generic phrase.
    std::string_view key;
    if (reason.has_value()) {
        key = *reason;
    } else if (category.has_value()) {
        key = *category;
    }
    // Full lower-casing can turn non-ASCII letters into ASCII ones (KELVIN SIGN becomes "k"), so
    // "PHYSICAL_\u212AEY" still reads as a hardware key. The table keys are ASCII, where byte
    // equality is canonical equality.
    const std::string lowered = unicode_text::lowercaseFull(key);

    struct Entry {
        std::string_view key;
        const char* label;
    };
    // Several keys share one phrase, so the table maps many challenge kinds onto few texts.
    static constexpr Entry kLabels[] = {
        {"captcha", "CAPTCHA à résoudre"},
        {"login", "connexion manuelle requise"},
        {"totp", "vérification 2FA requise"},
        {"email", "vérification 2FA requise"},
        {"sms", "vérification 2FA requise"},
        {"push", "vérification 2FA requise"},
        {"passkey", "vérification 2FA requise"},
        {"physical_key", "vérification 2FA requise"},
        {"biometric", "vérification 2FA requise"},
        {"missing_credential", "identifiants manquants"},
        {"confirmation", "compte à débloquer"},
        {"account_locked", "compte à débloquer"},
        {"automation_detected", "détection anti-automatisation"},
        {"unsupported_challenge", "challenge non résolu"},
        {"hard_block", "challenge non résolu"},
        {"step_up_challenge", "challenge non résolu"},
        {"credential_required", "identifiant requis"},
    };
    // Linear byte comparison of the lowered key. Example: reason "TOTP" lowers to "totp" and gives
    // "vérification 2FA requise"; reason "foo" with category "captcha" gives the generic phrase,
    // since the category is never consulted.
    for (const Entry& entry : kLabels) {
        if (lowered == entry.key) {
            return entry.label;
        }
    }
    // Reached for any key absent from the table, including keys with surrounding whitespace such
    // as " sms".
    return "intervention humaine requise";
}

}  // namespace quillmar
