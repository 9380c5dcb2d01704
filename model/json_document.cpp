#include "model/json_document.h"

#include "model/unicode_text.h"

#include <boost/json/monotonic_resource.hpp>
#include <boost/json/parse.hpp>

#include <cstring>
#include <exception>
#include <limits>
#include <utility>

namespace quillmar::json_document {

// Duplicate keys inside one object are not an error: Boost.JSON keeps the last value, at the
// position of the first occurrence. That is also what JSON.parse does in the control tool, so a
// document means the same thing on both sides of the pipe. Keys are compared byte for byte.
//
// Nesting deeper than Boost's default of 32 levels is refused; no control-tool document comes
// close, and the limit keeps a hostile document from costing more than its size.
std::optional<boost::json::value> decodeJsonDocument(std::string_view text,
                                                     boost::json::storage_ptr storage) {
    // Boost.JSON already refuses invalid UTF-8 inside strings (and lone surrogate escapes), and
    // any other non-ASCII byte is a syntax error; checking the raw text first keeps the rule in
    // one visible place instead of resting on a parser default.
    if (!unicode_text::isValidUtf8(text)) {
        return std::nullopt;
    }
    try {
        boost::json::error_code ec;
        boost::json::value document = boost::json::parse(text, ec, std::move(storage));
        if (ec) {
            return std::nullopt;
        }
        if (!document.is_object() && !document.is_array()) {
            return std::nullopt;
        }
        return document;
    } catch (const std::exception&) {
        // Only allocation can throw here (a document too large for memory); callers treat that
        // like any other undecodable document.
        return std::nullopt;
    }
}

std::optional<boost::json::value> decodeJsonDocument(std::string_view text) {
    // Documents are decoded, read once and dropped. A monotonic arena shared with the value
    // replaces one heap allocation per string, array and object with a few large blocks.
    return decodeJsonDocument(text,
                              boost::json::make_shared_resource<boost::json::monotonic_resource>());
}

const boost::json::value* member(const boost::json::object& object, std::string_view key) {
    return object.if_contains(key);
}

std::optional<std::string> stringMember(const boost::json::object& object, std::string_view key) {
    const boost::json::value* value = object.if_contains(key);
    if (value == nullptr || !value->is_string()) {
        return std::nullopt;
    }
    const boost::json::string& s = value->get_string();
    return std::string(s.data(), s.size());
}

std::optional<bool> boolMember(const boost::json::object& object, std::string_view key) {
    const boost::json::value* value = object.if_contains(key);
    if (value == nullptr || !value->is_bool()) {
        return std::nullopt;
    }
    return value->get_bool();
}

std::optional<std::int64_t> integerMember(const boost::json::object& object, std::string_view key) {
    const boost::json::value* value = object.if_contains(key);
    if (value == nullptr) {
        return std::nullopt;
    }
    if (value->is_int64()) {
        return value->get_int64();
    }
    if (value->is_uint64()) {
        const std::uint64_t u = value->get_uint64();
        if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            return static_cast<std::int64_t>(u);
        }
    }
    return std::nullopt;
}

const boost::json::object* objectMember(const boost::json::object& object, std::string_view key) {
    const boost::json::value* value = object.if_contains(key);
    return value != nullptr ? value->if_object() : nullptr;
}

const boost::json::array* arrayMember(const boost::json::object& object, std::string_view key) {
    const boost::json::value* value = object.if_contains(key);
    return value != nullptr ? value->if_array() : nullptr;
}

bool hasExactlyMembers(const boost::json::object& object,
                       std::initializer_list<std::string_view> names) {
    if (object.size() != names.size()) {
        return false;
    }
    for (const std::string_view name : names) {
        if (!object.contains(name)) {
            return false;
        }
    }
    return true;
}

}  // namespace quillmar::json_document
