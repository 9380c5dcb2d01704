#include "pairing/pairing_precheck.h"

#include "model/json_document.h"
#include "model/unicode_text.h"

namespace quillmar {

PairingMode decidePairingMode(const ProcessResult& precheck, std::string_view realm,
                              std::string_view origin) {
    if (precheck.status != 0) {
        return PairingMode::newPairing;
    }
    const auto document = json_document::decodeJsonDocument(precheck.output);
    if (!document || !document->is_object()) {
        return PairingMode::newPairing;
    }
    const boost::json::array* entries = json_document::arrayMember(document->as_object(), "realms");
    if (entries == nullptr) {
        return PairingMode::newPairing;
    }
    for (const boost::json::value& entry : *entries) {
        if (!entry.is_object()) {
            return PairingMode::newPairing;  // one unreadable entry makes the whole list unreadable
        }
    }
    for (const boost::json::value& entry : *entries) {
        const boost::json::object& object = entry.as_object();
        const auto id = json_document::stringMember(object, "realm_id");
        // Identifiers compare as the realm list does everywhere, by canonical equivalence: a
        // look-alike spelling of an owned realm must not pass for a new one.
        if (!id || !unicode_text::canonicallyEqual(*id, realm)) {
            continue;
        }
        const auto transport = json_document::stringMember(object, "transport");
        const auto serviceOrigin = json_document::stringMember(object, "service_origin");
        if (transport == "paired" && serviceOrigin == origin) {
            return PairingMode::reauthorisation;
        }
        return PairingMode::refused;
    }
    return PairingMode::newPairing;
}

}  // namespace quillmar
