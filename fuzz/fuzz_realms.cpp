// Realm list and status parsers under libFuzzer.
//
// Input: a realm list document, then any number of status documents, each after a NUL byte
// (JSON text never holds a raw NUL, so the separator costs the fuzzer nothing). Status number i
// is filed under the identifier of realm number i of the list, so the fuzzer reaches the
// merge instead of stopping at unknown keys. Besides crashes and sanitizer reports, the target
// checks the promises the callers rely on and traps when one is broken: the menu rows are the
// listed realms, each once, each with its own status and no other, in a stable order of names.

#include "fuzz/fuzz_support.h"
#include "model/gui_model.h"
#include "model/quillmar_realm.h"
#include "model/unicode_text.h"
#include "pairing/pairing_precheck.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

using quillmar::fuzzing::require;

using quillmar::QuillmarRealm;
namespace GuiModel = quillmar::GuiModel;
namespace text = quillmar::unicode_text;

void checkPresentation(const QuillmarRealm& realm) {
    const std::string title = realm.rowTitle();
    require(title.compare(0, realm.displayName.size(), realm.displayName) == 0);
    require(!realm.displayState().empty());
    require(!realm.displayRender().empty());
    require(!quillmar::humanWaitLabel(realm.waitReason, realm.waitCategory).empty());
}

void checkList(const std::vector<QuillmarRealm>& realms) {
    for (std::size_t i = 0; i < realms.size(); ++i) {
        const QuillmarRealm& realm = realms[i];
        require(!realm.realmId.empty());
        require(GuiModel::isValidRealmCreatedAt(realm.createdAt));
        require(!realm.isWaiting());
        if (GuiModel::isSafeIdentifier(realm.realmId)) {
            require(realm.realmId.size() <= 48 && text::graphemeCount(realm.realmId) <= 48);
        }
        for (std::size_t j = 0; j < i; ++j) {
            require(!text::canonicallyEqual(realms[j].realmId, realm.realmId));
        }
        checkPresentation(realm);
    }
}

// The rows of a list whose statuses were all accepted, where `applied[i]` is realm number i of
// the list once its status, if it had one, is applied: each listed realm once, as applied,
// ordered by NFC display name and, between equal names, in list order.
void checkRows(const std::vector<QuillmarRealm>& rows, const std::vector<QuillmarRealm>& listed,
               const std::vector<QuillmarRealm>& applied) {
    require(rows.size() == listed.size());
    std::map<std::string, std::size_t> listIndex;  // identifiers are unique byte for byte too
    for (std::size_t i = 0; i < listed.size(); ++i) {
        listIndex.emplace(listed[i].realmId, i);
    }
    std::vector<bool> seen(listed.size(), false);
    std::optional<std::size_t> previous;
    for (const QuillmarRealm& row : rows) {
        const auto it = listIndex.find(row.realmId);
        require(it != listIndex.end() && !seen[it->second]);
        seen[it->second] = true;
        require(row == applied[it->second] && row.createdAt == listed[it->second].createdAt);
        checkPresentation(row);
        if (previous) {
            const int order = text::canonicalCompare(listed[*previous].displayName,
                                                     listed[it->second].displayName);
            require(order < 0 || (order == 0 && *previous < it->second));
        }
        previous = it->second;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::vector<std::string_view> parts = quillmar::fuzzing::splitAtNul(input);
    const std::string_view listJson = parts.front();

    const auto strict = GuiModel::parseRealmsListStrict(listJson);
    if (!strict) {
        require(!GuiModel::buildRowsIfConsistent(listJson, {}).has_value());
        return 0;
    }
    checkList(*strict);

    // The pairing pre-check reads the same document in its {"realms": [...]} form (it has no use
    // for the bare array): a realm the list holds is never offered to a web origin as new.
    const auto start = listJson.find_first_not_of(" \t\r\n");
    if (!strict->empty() && start != std::string_view::npos && listJson[start] == '{') {
        quillmar::ProcessResult precheck;
        precheck.status = 0;
        precheck.output = std::string(listJson);
        require(quillmar::decidePairingMode(precheck, strict->front().realmId,
                                            "https://fuzz.example") !=
                quillmar::PairingMode::newPairing);
    }

    GuiModel::StatusByRealm statusByRealm;
    std::vector<QuillmarRealm> applied = *strict;
    bool allAccepted = true;
    for (std::size_t i = 1; i < parts.size(); ++i) {
        const std::string_view status = parts[i];
        const std::size_t target = i - 1;
        if (target < strict->size()) {
            const QuillmarRealm& original = (*strict)[target];
            statusByRealm.emplace(original.realmId, std::string(status));
            QuillmarRealm& realm = applied[target];
            if (GuiModel::applyLiveStatus(realm, status)) {
                require(realm.realmId == original.realmId && realm.createdAt == original.createdAt);
                checkPresentation(realm);
            } else {
                require(realm == original);  // a refused status writes nothing
                allAccepted = false;
            }
        } else {
            // A status for no listed realm is ignored. These keys are ASCII and never listed
            // identifiers, so they cannot be taken for one.
            const std::string key = "extra-" + std::to_string(i);
            if (std::any_of(strict->begin(), strict->end(), [&](const QuillmarRealm& realm) {
                    return text::canonicallyEqual(realm.realmId, key);
                })) {
                return 0;
            }
            statusByRealm.emplace(key, std::string(status));
        }
    }

    const auto rows = GuiModel::buildRowsIfConsistent(listJson, statusByRealm);
    require(rows.has_value() == allAccepted);
    if (rows) {
        checkRows(*rows, *strict, applied);
    }
    return 0;
}
