// CAPTCHA contract under libFuzzer: both output parsers, the change payload and the identifier
// check.
//
// Input: a document, then optionally a provider, an API key and a fourth piece (whose presence
// asks for key removal), each after a NUL byte. The document also serves as a realm identifier.
// Besides crashes and sanitizer reports, the target checks the promises the settings window
// relies on and traps when one is broken.

#include "captcha/captcha_gui_contract.h"
#include "fuzz/fuzz_support.h"
#include "model/unicode_text.h"

#include <boost/json.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

using quillmar::CaptchaMutationOutcome;
using quillmar::CaptchaRedactedState;
using quillmar::fuzzing::require;
namespace contract = quillmar::CaptchaGUIContract;
namespace text = quillmar::unicode_text;

// A state written back as the tool would write it must read back as the same state.
void checkRoundTrip(const CaptchaRedactedState& state) {
    boost::json::object o;
    o["realm_id"] = state.realmId;
    o["enabled"] = state.enabled;
    o["provider"] = state.provider ? boost::json::value(*state.provider) : boost::json::value();
    o["api_key_set"] = state.apiKeySet;
    const std::string written = boost::json::serialize(o);
    require(contract::parseCaptchaRedactedState(written) == state);
    o["partial_failure"] = "restart_failed";
    const auto partial = contract::parseCaptchaMutationOutcome(boost::json::serialize(o));
    require(partial && partial->state == state && partial->partialFailure.has_value());
}

void checkDocument(std::string_view document) {
    const std::optional<CaptchaRedactedState> state = contract::parseCaptchaRedactedState(document);
    const std::optional<CaptchaMutationOutcome> outcome =
        contract::parseCaptchaMutationOutcome(document);
    // A plain state is exactly an outcome without partial failure; a partial failure is never a
    // state (it has one member too many).
    require(state.has_value() == (outcome.has_value() && !outcome->partialFailure));
    if (state) {
        require(!state->realmId.empty());
        require(outcome->state == *state);
        checkRoundTrip(*state);
    }
    if (outcome) {
        require(!outcome->state.realmId.empty());
    }
}

void checkIdentifier(std::string_view id) {
    if (!contract::isSafeIdentifier(id)) {
        require(contract::captchaGetArguments(id, "2024-01-01T00:00:00Z").empty());
        return;
    }
    require(!id.empty() && text::isValidUtf8(id) && text::graphemeCount(id) <= 64);
    const std::vector<std::string> args = contract::captchaSetArguments(id, "2024-01-01T00:00:00Z");
    require(args.size() == 7 && args[2] == "set" && args[3] == id);
}

void checkPayload(bool enabled, std::string_view provider, std::optional<std::string_view> key,
                  bool removeKey) {
    const auto payload = contract::makeCaptchaMutationPayload(enabled, provider, key, removeKey);
    const bool keyUsed = key && !removeKey;
    if (!payload) {
        require(!text::isValidUtf8(provider) || (keyUsed && !text::isValidUtf8(*key)));
        return;
    }
    boost::system::error_code ec;
    const boost::json::value decoded = boost::json::parse(payload->view(), ec);
    require(!ec && decoded.is_object());
    const boost::json::object& o = decoded.get_object();
    const std::string trimmedKey = keyUsed ? text::trimWhitespace(*key) : std::string();
    require(o.size() == 2 + (removeKey || !trimmedKey.empty() ? 1 : 0));
    require(o.contains("enabled") && o.at("enabled") == boost::json::value(enabled));
    require(o.contains("provider") && o.at("provider").is_string() &&
            o.at("provider").get_string() == text::lowercaseFull(text::trimWhitespace(provider)));
    if (removeKey) {
        require(o.contains("remove_key") && o.at("remove_key") == boost::json::value(true));
    } else if (!trimmedKey.empty()) {
        require(o.contains("api_key") && o.at("api_key").is_string() &&
                o.at("api_key").get_string() == trimmedKey);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::vector<std::string_view> parts = quillmar::fuzzing::splitAtNul(input);

    checkDocument(parts[0]);
    checkIdentifier(parts[0]);
    if (parts.size() >= 2) {
        const std::optional<std::string_view> key =
            parts.size() >= 3 ? std::optional<std::string_view>(parts[2]) : std::nullopt;
        checkPayload(size % 2 == 1, parts[1], key, parts.size() >= 4);
    }
    return 0;
}
