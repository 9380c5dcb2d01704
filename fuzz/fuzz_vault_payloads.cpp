// Mutation payload builders on arbitrary fields: a payload is either refused for a reason the
// rules give, or is one JSON object of string members that reads back to exactly the fields the
// rules say to send, byte for byte. The reveal request, built from the same fields, must read
// back field by field too.
//
// Input: one flag byte, then the fields account, origin, username, password, totp,
// initialUsername, initialOrigin, each as a 16-bit big-endian length and that many bytes (cut
// short at the end of the input).
//   flag bit 0: add (credential builder only)      bit 1: the item builder instead
//   bits 2-7: origin, username, password, totp, initialUsername, initialOrigin are present

#include "fuzz/fuzz_support.h"
#include "model/gui_model.h"
#include "model/gui_model_vault.h"
#include "model/json_document.h"
#include "model/unicode_text.h"
#include "vault/vault_gui_contract.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace {

using quillmar::fuzzing::require;
using OptionalText = std::optional<std::string_view>;
namespace Contract = quillmar::VaultGUIContract;
namespace GuiModel = quillmar::GuiModel;
namespace text = quillmar::unicode_text;

struct Input {
    bool add = false;
    bool item = false;
    std::string_view account;
    std::array<OptionalText, 6> optional;  // origin, username, password, totp, initial u., o.
};

Input decode(const std::uint8_t* data, std::size_t size) {
    Input input;
    if (size == 0) {
        return input;
    }
    const std::uint8_t flags = data[0];
    input.add = (flags & 1) != 0;
    input.item = (flags & 2) != 0;
    std::size_t at = 1;
    const auto next = [&]() {
        std::size_t length = 0;
        if (at + 2 <= size) {
            length = (std::size_t{data[at]} << 8) | data[at + 1];
            at += 2;
        } else {
            at = size;
        }
        length = std::min(length, size - at);
        const std::string_view field(reinterpret_cast<const char*>(data) + at, length);
        at += length;
        return field;
    };
    input.account = next();
    for (std::size_t i = 0; i < input.optional.size(); ++i) {
        const std::string_view field = next();
        if ((flags & (4u << i)) != 0) {
            input.optional[i] = field;
        }
    }
    return input;
}

bool sendable(std::string_view value) {
    return text::isValidUtf8(value);
}

bool acceptableOrigin(std::string_view origin) {
    return GuiModel::isValidHttpsOrigin(origin) && text::graphemeCount(origin) <= 2048;
}

// The member `key` of `object`: absent, or a string.
std::optional<std::string> member(const boost::json::object& object, std::string_view key) {
    const boost::json::value* value = object.if_contains(key);
    if (value == nullptr) {
        return std::nullopt;
    }
    require(value->is_string());
    return std::string(value->get_string());
}

void checkPayload(const Input& in) {
    const auto [origin, username, password, totp, initialUsername, initialOrigin] = in.optional;
    const auto built =
        in.item ? Contract::makeItemMutationBuffer({.origin = origin,
                                                    .username = username,
                                                    .password = password,
                                                    .totp = totp,
                                                    .initialOrigin = initialOrigin,
                                                    .initialUsername = initialUsername})
                : Contract::makeCredentialMutationBuffer({.add = in.add,
                                                          .account = in.account,
                                                          .origin = origin,
                                                          .username = username,
                                                          .password = password,
                                                          .totp = totp,
                                                          .initialUsername = initialUsername,
                                                          .initialOrigin = initialOrigin});
    const bool add = in.add && !in.item;

    // What the rules say goes into the payload, and whether it could be refused.
    bool refusable = false;
    std::optional<std::string_view> sendAccount;
    std::optional<std::string_view> sendOrigin;
    std::optional<std::string> sendUsername;
    if (!in.item) {
        refusable = add ? !Contract::isSafeNewCredentialAccount(in.account)
                        : !Contract::isSafeCredentialAccount(in.account);
    }
    if (add) {
        sendAccount = in.account;
        sendOrigin = origin;
        refusable = refusable || !origin || !acceptableOrigin(*origin);
        if (username && !username->empty()) {
            sendUsername = std::string(*username);
        }
    } else {
        if (origin && (!initialOrigin || !text::canonicallyEqual(*initialOrigin, *origin))) {
            sendOrigin = origin;
            refusable = refusable || !acceptableOrigin(*origin);
        }
        if (username) {
            sendUsername = Contract::changedCredentialUsername(initialUsername, *username);
        }
    }
    const OptionalText sendPassword = password && !password->empty() ? password : std::nullopt;
    const OptionalText sendTotp = totp && !text::isBlank(*totp) ? totp : std::nullopt;
    for (const OptionalText value : {sendOrigin, sendPassword, sendTotp}) {
        refusable = refusable || (value && !sendable(*value));
    }
    refusable = refusable || (sendUsername && !sendable(*sendUsername));

    if (!built) {
        require(refusable);
        return;
    }
    const auto document = quillmar::json_document::decodeJsonDocument(built->view());
    require(document.has_value() && document->is_object());
    const boost::json::object& object = document->get_object();
    std::size_t expected = 0;
    const auto same = [&](std::string_view key, std::optional<std::string_view> value) {
        const std::optional<std::string> read = member(object, key);
        require(read.has_value() == value.has_value());
        if (value) {
            require(*read == *value);
            ++expected;
        }
    };
    same("account", sendAccount);
    same("origin", sendOrigin);
    same("username", sendUsername);
    same("password", sendPassword);
    same("totp", sendTotp);
    require(object.size() == expected);
}

std::uint16_t readLength(std::string_view bytes, std::size_t at) {
    return static_cast<std::uint16_t>((static_cast<unsigned char>(bytes[at]) << 8) |
                                      static_cast<unsigned char>(bytes[at + 1]));
}

// The request from the same fields: realm from the origin, stamp from the user name, capability
// from the password.
void checkRevealRequest(const Input& in) {
    const std::string_view realm = in.optional[0].value_or("");
    const std::string_view stamp = in.optional[1].value_or("");
    const std::string_view capability = in.optional[2].value_or("");
    const auto request =
        Contract::makeCredentialRevealRequest(realm, stamp, in.account, capability);
    const bool acceptable =
        Contract::isSafeIdentifier(realm) && GuiModel::isValidRealmCreatedAt(stamp) &&
        Contract::isSafeCredentialAccount(in.account) && capability.size() == 32;
    require(request.has_value() == acceptable);
    if (!request) {
        return;
    }
    const std::string_view bytes = request->view();
    require(bytes.substr(0, 5) == std::string_view("QBR1\x02", 5));
    const std::size_t r = readLength(bytes, 5);
    const std::size_t a = readLength(bytes, 7);
    const std::size_t c = readLength(bytes, 9);
    require(bytes.size() == 11 + r + a + c + 32);
    require(bytes.substr(11, r) == realm && bytes.substr(11 + r, a) == in.account &&
            bytes.substr(11 + r + a, c) == stamp && bytes.substr(11 + r + a + c) == capability);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const Input input = decode(data, size);
    checkPayload(input);
    checkRevealRequest(input);
    return 0;
}
