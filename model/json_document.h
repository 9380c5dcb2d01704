#pragma once

// The one JSON decoding helper of the model. Every control-tool document goes through
// decodeJsonDocument: the text must be valid UTF-8 and the top level an object or an array.
// Boost.JSON keeps each value's kind, so a JSON true is never confused with the number 1.

#include "model/unicode_text.h"

#include <boost/json/storage_ptr.hpp>
#include <boost/json/value.hpp>

#include <array>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

namespace quillmar::json_document {

// The decoded document, or nothing when the text is not JSON, not UTF-8, or has a scalar at the
// top level. Never throws.
std::optional<boost::json::value> decodeJsonDocument(std::string_view text);
// The same, with the document's memory taken from `storage`. A caller that reads the document
// within one scope can pass a stack boost::json::monotonic_resource: nothing is freed piecemeal,
// and the arena must outlive the returned value.
std::optional<boost::json::value> decodeJsonDocument(std::string_view text,
                                                     boost::json::storage_ptr storage);

// Member accessors that treat a member of the wrong kind exactly like an absent one.
const boost::json::value* member(const boost::json::object& object, std::string_view key);
std::optional<std::string> stringMember(const boost::json::object& object, std::string_view key);
std::optional<bool> boolMember(const boost::json::object& object, std::string_view key);
// Only JSON integers count (int64 or uint64 within range); 1.0 is a double, not an integer.
std::optional<std::int64_t> integerMember(const boost::json::object& object, std::string_view key);
const boost::json::object* objectMember(const boost::json::object& object, std::string_view key);
const boost::json::array* arrayMember(const boost::json::object& object, std::string_view key);

// True when the object's member names are exactly `names`: none missing, none extra. A name
// repeated in the document counts once (the decoder keeps its last value).
bool hasExactlyMembers(const boost::json::object& object,
                       std::initializer_list<std::string_view> names);

// ---------------------------------------------------------------------------------------------
// Writing. Payloads that carry a secret must not pass through a serialiser's own buffers, so
// JSON text is written piece by piece into whatever buffer the caller owns.

// The escape of each code point below U+0020, the ones JSON requires escaped.
inline constexpr std::array<std::string_view, 32> kJsonControlEscapes = {
    "\\u0000", "\\u0001", "\\u0002", "\\u0003", "\\u0004", "\\u0005", "\\u0006", "\\u0007",
    "\\b",     "\\t",     "\\n",     "\\u000b", "\\f",     "\\r",     "\\u000e", "\\u000f",
    "\\u0010", "\\u0011", "\\u0012", "\\u0013", "\\u0014", "\\u0015", "\\u0016", "\\u0017",
    "\\u0018", "\\u0019", "\\u001a", "\\u001b", "\\u001c", "\\u001d", "\\u001e", "\\u001f",
};

// Writes `text` as a JSON string, quotes included, through `append(std::string_view)`: runs of
// the text itself and fixed escapes, never a copy of the text. The quote, the backslash and the
// code points below U+0020 are escaped; everything else, non-ASCII included, is written as it
// is. Returns false, having written nothing, when `text` is not well-formed UTF-8, which no JSON
// reader accepts.
template <typename Append>
bool writeJsonString(std::string_view text, Append&& append) {
    if (!unicode_text::isValidUtf8(text)) {
        return false;
    }
    append(std::string_view("\""));
    std::size_t runStart = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        std::string_view escape;
        if (byte < kJsonControlEscapes.size()) {
            escape = kJsonControlEscapes[byte];
        } else if (byte == '"') {
            escape = "\\\"";
        } else if (byte == '\\') {
            escape = "\\\\";
        } else {
            continue;
        }
        if (i > runStart) {
            append(text.substr(runStart, i - runStart));
        }
        append(escape);
        runStart = i + 1;
    }
    if (text.size() > runStart) {
        append(text.substr(runStart));
    }
    append(std::string_view("\""));
    return true;
}

}  // namespace quillmar::json_document
