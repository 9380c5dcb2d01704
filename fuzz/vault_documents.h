#pragma once

// Shared by the vault fuzz targets: the vault records written back as the control tool writes
// them, so that a target can check that what a parser accepted reads back the same. Only the
// members the records keep are written; a member that is null in the document is written as
// null.

#include "fuzz/fuzz_support.h"
#include "model/json_document.h"
#include "model/vault_records.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillmar::fuzzing {

class JsonWriter {
  public:
    const std::string& text() const { return text_; }

    void raw(std::string_view text) { text_ += text; }
    // Every text a parser accepted came out of a JSON string, so it is UTF-8 and writes back.
    void string(std::string_view value) {
        require(
            json_document::writeJsonString(value, [this](std::string_view piece) { raw(piece); }));
    }
    // The key of the next member, after a comma unless it is the first.
    void key(std::string_view name, bool first = false) {
        if (!first) {
            raw(",");
        }
        string(name);
        raw(":");
    }
    void nullableString(const std::optional<std::string>& value) {
        if (value) {
            string(*value);
        } else {
            raw("null");
        }
    }
    void nullableFlag(std::optional<bool> value) {
        raw(!value ? "null" : *value ? "true" : "false");
    }
    void integer(std::int64_t value) { raw(std::to_string(value)); }

  private:
    std::string text_;
};

// {"<key>": [ each record as `writeRecord` writes it ]}
template <typename Record, typename WriteRecord>
std::string writeList(std::string_view key, const std::vector<Record>& records,
                      WriteRecord writeRecord) {
    JsonWriter out;
    out.raw("{");
    out.key(key, true);
    out.raw("[");
    for (std::size_t i = 0; i < records.size(); ++i) {
        out.raw(i == 0 ? "{" : ",{");
        writeRecord(out, records[i]);
        out.raw("}");
    }
    out.raw("]}");
    return out.text();
}

inline std::string writeCredentialList(const std::vector<VaultCredentialMetadata>& credentials) {
    return writeList("credentials", credentials, [](JsonWriter& out, const auto& credential) {
        out.key("account", true);
        out.string(credential.account);
        out.key("origin");
        out.string(credential.origin);
        out.key("username");
        out.nullableString(credential.username);
        out.key("has_password");
        out.nullableFlag(credential.hasPassword);
        out.key("has_totp");
        out.nullableFlag(credential.hasTotp);
        out.key("metadata_state");
        out.string(rawValue(credential.metadataState));
    });
}

inline std::string writePasskeyList(const std::vector<VaultPasskeyMetadata>& passkeys) {
    return writeList("passkeys", passkeys, [](JsonWriter& out, const auto& passkey) {
        out.key("account", true);
        out.string(passkey.account);
        out.key("rp_id");
        out.nullableString(passkey.rpId);
        out.key("state");
        out.string(rawValue(passkey.state));
    });
}

inline std::string writeItemList(const std::vector<VaultItemMetadata>& items) {
    return writeList("items", items, [](JsonWriter& out, const VaultItemMetadata& item) {
        out.key("item_id", true);
        out.string(item.itemId);
        out.key("kind");
        out.string(rawValue(item.kind));
        out.key("version");
        out.integer(item.version);
        if (item.kind == VaultItemKind::credential) {
            require(item.origin.has_value());
            out.key("origin");
            out.string(*item.origin);
            out.key("username");
            out.nullableString(item.username);
            out.key("has_password");
            out.nullableFlag(item.hasPassword);
            out.key("has_totp");
            out.nullableFlag(item.hasTotp);
        } else {
            out.key("rp_id");
            out.nullableString(item.rpId);
            if (item.signCountMode) {
                out.key("sign_count_mode");
                out.string(rawValue(*item.signCountMode));
            }
        }
    });
}

inline std::string writeGrantsSnapshot(const VaultGrantsSnapshot& snapshot) {
    JsonWriter out;
    out.raw("{");
    out.key("version", true);
    out.integer(snapshot.version);
    out.key("generation");
    out.integer(snapshot.generation);
    out.key("grants");
    out.raw("{");
    bool first = true;
    for (const auto& [realmId, grant] : snapshot.grants) {
        out.key(realmId, first);
        first = false;
        out.raw("{");
        out.key("mode", true);
        out.string(rawValue(grant.mode));
        if (grant.mode == VaultGrantMode::list) {
            out.key("items");
            out.raw("[");
            for (std::size_t i = 0; i < grant.items.size(); ++i) {
                if (i > 0) {
                    out.raw(",");
                }
                out.string(grant.items[i]);
            }
            out.raw("]");
        }
        out.raw("}");
    }
    out.raw("}}");
    return out.text();
}

// A list or snapshot that `parse` accepted, written back, is accepted again as an equal value
// that writes back to the very same text.
template <typename Value, typename Parse, typename Write>
void checkWritesBack(const Value& parsed, Parse parse, Write write) {
    const std::string written = write(parsed);
    const std::optional<Value> reread = parse(written);
    require(reread.has_value() && *reread == parsed);
    require(write(*reread) == written);
}

}  // namespace quillmar::fuzzing
