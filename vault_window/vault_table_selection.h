#pragma once

// VaultTableSelection: what the vault window's table selections stand for. While the vault lists
// items, a table row is an item, and the per-realm record a button acts on is the one record that
// item matches (VaultRecordMatcher), or none; otherwise a row is the per-realm record itself. It
// also knows the collision groups of the lists shown, worked out on first need after each change
// (every selection change asks for them).

#include "model/vault_records.h"
#include "vault_window/vault_record_matcher.h"

#include <QString>

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

class QTableView;

namespace quillmar {

class VaultTableModel;
struct VaultRefreshState;

class VaultTableSelection {
  public:
    // Everything given must outlive the selection.
    VaultTableSelection(const VaultRefreshState& state, const VaultTableModel& passwordModel,
                        const VaultTableModel& passkeyModel, QTableView& credentialTable,
                        QTableView& passkeyTable);

    // The state's lists were replaced: matches and collision groups are worked out afresh.
    void listsChanged();

    // The item selected in the table of the given tab, while the tables show items: its id, and
    // its place in the state's whole item list.
    std::optional<std::string> selectedItemId(bool passkeysTab) const;
    std::optional<std::size_t> selectedItemIndex(bool passkeysTab) const;
    // The row of the per-realm list that the table's selection stands for.
    std::optional<int> credentialRow() const;
    std::optional<int> passkeyRow() const;
    // Selects the row of `itemId` in the tab's table and scrolls to it, or clears the selection
    // when the item is gone (after the lists were replaced).
    void reselectItem(const std::string& itemId, bool passkeysTab);
    // Writes the selection into the state's rows and tab, where its rules read them.
    void describe(VaultRefreshState& state, bool passkeysTab) const;
    // The first collision group holding the item, as the state's collisionGroups() gives it.
    std::optional<VaultCollisionGroup> collisionGroupOf(const std::string& itemId) const;
    // Why the buttons that act on a per-realm record stay disabled although an item is selected
    // in the tab's table: it stands for no record of this realm, or is one of several variants
    // (then "Résoudre collision…" is the way on). Nothing when nothing is selected or the item
    // has its record.
    std::optional<QString> unmatchedReason(bool passkeysTab) const;

  private:
    static int selectedRow(const QTableView& table);
    bool tablesShowItems() const;
    template <typename Match>
    std::optional<int> recordRow(int row, std::size_t perRealmCount, const VaultTableModel& model,
                                 Match match) const;

    const VaultRefreshState& state_;
    const VaultTableModel& passwordModel_;
    const VaultTableModel& passkeyModel_;
    QTableView& credentialTable_;
    QTableView& passkeyTable_;
    VaultRecordMatcher matcher_;
    mutable std::optional<std::vector<VaultCollisionGroup>> collisionGroups_;
};

}  // namespace quillmar
