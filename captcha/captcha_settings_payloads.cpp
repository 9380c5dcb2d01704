#include "captcha/captcha_settings_payloads.h"

#include "captcha/captcha_gui_contract.h"
#include "platform/secret_text_wipe.h"

#include <QByteArray>
#include <QString>

#include <string_view>

namespace quillmar {
namespace {

// The typed key without white space or line breaks at either end, always in a buffer of its own:
// trimmed() may hand back the buffer it was given, and this copy is wiped once used.
QString trimmedCopy(const QString& key) {
    qsizetype begin = 0;
    qsizetype end = key.size();
    while (begin < end && key.at(begin).isSpace()) {
        ++begin;
    }
    while (end > begin && key.at(end - 1).isSpace()) {
        --end;
    }
    return QString(key.constData() + begin, end - begin);
}

std::string_view view(const QByteArray& bytes) {
    return {bytes.constData(), static_cast<std::size_t>(bytes.size())};
}

}  // namespace

CaptchaSavePayload captchaSavePayload(bool enabled, const QString& provider,
                                      const QString& enteredKey, bool keyStored) {
    QString trimmed = trimmedCopy(enteredKey);
    if (enabled && trimmed.isEmpty() && !keyStored) {
        return {std::nullopt, true};
    }
    QByteArray keyBytes = trimmed.toUtf8();
    secureWipe(trimmed);
    const QByteArray providerBytes = provider.toUtf8();
    std::optional<std::string_view> apiKey;
    if (!keyBytes.isEmpty()) {  // an empty key keeps the stored one
        apiKey = view(keyBytes);
    }
    std::optional<SecretBytes> payload =
        CaptchaGUIContract::makeCaptchaMutationPayload(enabled, view(providerBytes), apiKey, false);
    apiKey.reset();
    secureWipe(keyBytes);
    return {std::move(payload), false};
}

std::optional<SecretBytes> captchaKeyRemovalPayload(const QString& provider) {
    const QByteArray providerBytes = provider.toUtf8();
    return CaptchaGUIContract::makeCaptchaMutationPayload(false, view(providerBytes), std::nullopt,
                                                          true);
}

}  // namespace quillmar
