/*
 * Answers what the vault window's table selections stand for, reading the shared refresh state and
 * both table models, and writing to a state only in describe(). While the state lists any item, a
 * selected row goes through its model to an item and then, through the matcher, to at most one
 * per-realm record. Otherwise the row is the record's index. The matcher and the cached collision
 * groups are built from the state's lists, so listsChanged() has to run after each replacement of
 * them, before any query. The collision groups are then worked out again on the first lookup.
 */
#include "vault_window/vault_table_selection.h"

#include "vault_window/vault_refresh_state.h"
#include "vault_window/vault_table_cells.h"

#include <QAbstractItemModel>
#include <QItemSelectionModel>
#include <QTableView>

namespace quillmar {

VaultTableSelection::VaultTableSelection(const VaultRefreshState& state,
                                         const VaultTableModel& passwordModel,
                                         const VaultTableModel& passkeyModel,
                                         QTableView& credentialTable, QTableView& passkeyTable)
    : state_(state),
      passwordModel_(passwordModel),
      passkeyModel_(passkeyModel),
      credentialTable_(credentialTable),
      passkeyTable_(passkeyTable) {}

void VaultTableSelection::listsChanged() {
    // Rebuilt from the current lists, so that the indices it hands out point into them and not
    // into lists already replaced.
    matcher_ = VaultRecordMatcher(state_.items, state_.credentials, state_.passkeys);
    // Only dropped here; collisionGroupOf fills the cache again on first need.
    collisionGroups_.reset();
}

int VaultTableSelection::selectedRow(const QTableView& table) {
    const QModelIndexList rows = table.selectionModel()->selectedRows();
    // Only the first selected row counts. With no selection, -1 goes on, which recordRow rejects
    // and itemAt treats as a row outside the table.
    return rows.isEmpty() ? -1 : rows.front().row();
}

bool VaultTableSelection::tablesShowItems() const {
    // One answer for both tables: any item in the state turns the rows of each tab into items.
    return !state_.items.empty();
}

std::optional<std::string> VaultTableSelection::selectedItemId(bool passkeysTab) const {
    // Per-realm rows have no item behind them.
    if (!tablesShowItems()) {
        return std::nullopt;
    }
    const VaultItemMetadata* item =
        (passkeysTab ? passkeyModel_ : passwordModel_)
            .itemAt(selectedRow(passkeysTab ? passkeyTable_ : credentialTable_));
    if (item == nullptr) {
        return std::nullopt;
    }
    return item->itemId;
}

std::optional<std::size_t> VaultTableSelection::selectedItemIndex(bool passkeysTab) const {
    if (!tablesShowItems()) {
        return std::nullopt;
    }
    return (passkeysTab ? passkeyModel_ : passwordModel_)
        .itemIndexAt(selectedRow(passkeysTab ? passkeyTable_ : credentialTable_));
}

template <typename Match>
std::optional<int> VaultTableSelection::recordRow(int row, std::size_t perRealmCount,
                                                  const VaultTableModel& model, Match match) const {
    // The per-realm lists themselves: the row is the record.
    if (!tablesShowItems()) {
        // A negative row (no selection) or one past the list's end gives nothing. With 3
        // credentials, rows 0 to 2 pass and row 3 does not.
        if (row < 0 || static_cast<std::size_t>(row) >= perRealmCount) {
            return std::nullopt;
        }
        return row;
    }
    // Items: the one record the selected item matches, or nothing.
    const VaultItemMetadata* item = model.itemAt(row);
    // The matcher gives the record's index in the per-realm list, or nothing when the item matches
    // no single record.
    const std::optional<std::size_t> index = item != nullptr ? match(*item) : std::nullopt;
    return index ? std::optional<int>(static_cast<int>(*index)) : std::nullopt;
}

std::optional<int> VaultTableSelection::credentialRow() const {
    // The lambda reads matcher_ when it is called, so it uses the matches of the latest
    // listsChanged().
    return recordRow(
        selectedRow(credentialTable_), state_.credentials.size(), passwordModel_,
        [this](const VaultItemMetadata& item) { return matcher_.credentialIndex(item); });
}

std::optional<int> VaultTableSelection::passkeyRow() const {
    return recordRow(selectedRow(passkeyTable_), state_.passkeys.size(), passkeyModel_,
                     [this](const VaultItemMetadata& item) { return matcher_.passkeyIndex(item); });
}

void VaultTableSelection::reselectItem(const std::string& itemId, bool passkeysTab) {
    QTableView& table = passkeysTab ? passkeyTable_ : credentialTable_;
    // Looked up by identifier, not by the old row, because a reload can move the item. The first
    // row that shows it wins.
    const int row = (passkeysTab ? passkeyModel_ : passwordModel_).rowOfItem(itemId);
    if (row >= 0) {
        table.selectRow(row);
        // Column 0 stands for the whole row, which is enough for scrolling.
        table.scrollTo(table.model()->index(row, 0));
    } else {
        table.clearSelection();
    }
}

void VaultTableSelection::describe(VaultRefreshState& state, bool passkeysTab) const {
    // Both records are written whichever tab is shown.
    state.selectedCredentialRow = credentialRow();
    state.selectedPasskeyRow = passkeyRow();
    // selectedItemRow is written only while items are shown. Otherwise it keeps whatever value it
    // held.
    if (tablesShowItems()) {
        // The selected item's place in the whole item list, which is what the state's row means.
        const std::optional<std::size_t> index = selectedItemIndex(passkeysTab);
        state.selectedItemRow = index ? std::optional<int>(static_cast<int>(*index)) : std::nullopt;
    }
    state.isPasskeysTab = passkeysTab;
}

std::optional<VaultCollisionGroup> VaultTableSelection::collisionGroupOf(
    const std::string& itemId) const {
    if (!collisionGroups_) {
        // Worked out at most once per set of lists; the cache is mutable so that this const lookup
        // can fill it.
        collisionGroups_ = state_.collisionGroups();
    }
    // Linear scan in the order the state gives the groups; an item found in two groups answers
    // with the first.
    for (const VaultCollisionGroup& group : *collisionGroups_) {
        for (const VaultItemMetadata& item : group.items) {
            if (item.itemId == itemId) {
                return group;
            }
        }
    }
    return std::nullopt;
}

std::optional<QString> VaultTableSelection::unmatchedReason(bool passkeysTab) const {
    const std::optional<std::string> itemId = selectedItemId(passkeysTab);
    if (!itemId) {
        // No selected item, or per-realm rows: there is nothing to explain.
        return std::nullopt;
    }
    if (passkeysTab) {
        if (passkeyRow()) {
            return std::nullopt;
        }
        return QStringLiteral(
            "Cette passkey ne correspond à aucune passkey unique de ce realm : elle ne peut pas "
            "être retirée d'ici.");
    }
    if (credentialRow()) {
        return std::nullopt;
    }
    const std::optional<VaultCollisionGroup> group = collisionGroupOf(*itemId);
    // A group of one item is no collision. Only two or more variants point the user to collision
    // resolution; anything else gets the general text.
    if (group && group->items.size() >= 2) {
        return QStringLiteral(
            "Plusieurs variantes de cet identifiant : gardez-en une avec « Résoudre collision… » "
            "pour le modifier, le supprimer ou l'afficher.");
    }
    return QStringLiteral(
        "Cet item ne correspond à aucun identifiant unique de ce realm : il ne peut être ni "
        "modifié, ni supprimé, ni affiché d'ici.");
}

}  // namespace quillmar
