#pragma once

// The one JSON decoding helper of the model. Every control-tool document goes through
// decodeJsonDocument: the text must be valid UTF-8 and the top level an object or an array.
// Boost.JSON keeps each value's kind, so a JSON true is never confused with the number 1.

#include <boost/json/storage_ptr.hpp>
#include <boost/json/value.hpp>

#include <cstdint>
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

}  // namespace quillmar::json_document
