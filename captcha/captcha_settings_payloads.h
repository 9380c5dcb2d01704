#pragma once

// The payloads of the CAPTCHA window's two changes, made from what the window shows. The typed
// key is trimmed and turned into bytes in copies of its own, each wiped as soon as the payload
// holds the key; the caller's own text is left as it is.

#include "process/secret_bytes.h"

#include <optional>

class QString;

namespace quillmar {

struct CaptchaSavePayload {
    std::optional<SecretBytes> payload;
    // The solver is to be enabled, no key is stored and none was typed.
    bool keyMissing = false;
};

// "Enregistrer": `enteredKey` as typed; blank keeps the stored key (`keyStored`). No payload when
// the key is missing or the contract refuses the request.
CaptchaSavePayload captchaSavePayload(bool enabled, const QString& provider,
                                      const QString& enteredKey, bool keyStored);

// "Supprimer la clé…": the solver off and the key removed.
std::optional<SecretBytes> captchaKeyRemovalPayload(const QString& provider);

}  // namespace quillmar
