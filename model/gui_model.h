#pragma once

// Realm documents of the control tool turned into validated records. Pure functions: no state,
// no input or output, callable from any thread. Every failure is a value (absent, empty, false);
// a document that breaks a rule anywhere is rejected whole.

#include "model/quillmar_realm.h"

#include <boost/json/fwd.hpp>  // the declaration only; users of parseRealm include the rest

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillmar::GuiModel {

// Realm identifier -> text of that realm's status document. Keys are matched against the list's
// identifiers by canonical equivalence.
using StatusByRealm = std::map<std::string, std::string>;

// One realm object of a list document; absent when realm_id or created_at is unusable.
std::optional<QuillmarRealm> parseRealm(const boost::json::object& object);

// The control tool's words that print the realm list document and one realm's status document
// (after the control script itself).
std::vector<std::string> realmsListArguments();
std::vector<std::string> realmStatusArguments(const std::string& realmId);

// A list document (an object whose "realms" is an array, or a bare array), in document order.
// Absent when the document, any element, or the uniqueness of the identifiers fails.
std::optional<std::vector<QuillmarRealm>> parseRealmsListStrict(std::string_view listJson);
std::vector<QuillmarRealm> parseRealmsList(std::string_view listJson);

// Non-empty, at most 128 UTF-8 bytes, no code point below U+0020 nor U+007F.
bool isValidRealmCreatedAt(std::string_view createdAt);

// 1 to 48 characters of ASCII letters, digits, "-", "_" and "."; no empty dot-separated piece.
bool isSafeIdentifier(std::string_view identifier);

// Applies a status document to `realm` when it names the same realm and incarnation. Returns
// false, leaving `realm` untouched, otherwise.
bool applyLiveStatus(QuillmarRealm& realm, std::string_view statusJson);

// The menu rows: the list with each realm's status applied, sorted stably by display name.
// Absent (or empty for buildRows) when the list is invalid or any status is refused.
std::optional<std::vector<QuillmarRealm>> buildRowsIfConsistent(std::string_view listJson,
                                                                const StatusByRealm& statusByRealm);
std::vector<QuillmarRealm> buildRows(std::string_view listJson, const StatusByRealm& statusByRealm);

}  // namespace quillmar::GuiModel
