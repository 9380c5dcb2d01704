// The vault window's tables on prepared states: which list the rows come from, the text of every
// kind of cell, the access checkbox, and the tables as makeTable builds them.

#include "vault_window/vault_table_cells.h"
#include "vault_window/vault_refresh_state.h"
#include "vault_window/vault_window_layout.h"

#include <QAbstractItemModelTester>
#include <QHeaderView>
#include <QTableView>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quillmar {
namespace {

// Checks VaultTableModel directly on hand-built VaultRefreshState values, with no window or
// process behind it. The helpers build item metadata and a grants snapshot for the single realm
// kRealm, and Tables owns one state plus a passwords model and a passkeys model that both read it.
// Tests change t.state and then call reload(), so a model picks up a new state only on reload.
// Cells are compared as whole rows of text with the access column left out; that column is checked
// through accessCell, flags, setData and the toggle handler. The last test builds QTableViews with
// makeTable and checks their headers, widths and view settings.
constexpr const char* kRealm = "r1";

// Pads the tag with 'a' and keeps 26 characters, so every identifier has length 26: "crm" gives
// "crm" followed by 23 'a'. Two tags that share their first 26 characters would give the same
// identifier.
std::string itemId(const std::string& tag) {
    return (tag + std::string(26, 'a')).substr(0, 26);
}

// Each optional left as nullopt stays unset on the item, which the table shows as a placeholder:
// the "bare" item below reads "—" for its origin and username and "inconnue" for its password.
VaultItemMetadata credentialItem(const std::string& tag, std::optional<std::string> origin,
                                 std::optional<std::string> username,
                                 std::optional<bool> hasPassword, std::optional<bool> hasTotp) {
    VaultItemMetadata item;
    item.itemId = itemId(tag);
    item.kind = VaultItemKind::credential;
    item.origin = std::move(origin);
    item.username = std::move(username);
    item.hasPassword = hasPassword;
    item.hasTotp = hasTotp;
    return item;
}

// A passkey built with no sign-count mode reads "counted" in the state column, the same as an
// explicit counted one (see "nopk" in the items test).
VaultItemMetadata passkeyItem(const std::string& tag, std::optional<std::string> rpId,
                              std::optional<VaultSignCountMode> mode) {
    VaultItemMetadata item;
    item.itemId = itemId(tag);
    item.kind = VaultItemKind::passkey;
    item.rpId = std::move(rpId);
    item.signCountMode = mode;
    return item;
}

// Holds a single entry, keyed and named by kRealm. The list-mode cases pass the granted item
// identifiers in items; the all and none cases leave it empty.
VaultGrantsSnapshot grants(VaultGrantMode mode, std::vector<std::string> items = {}) {
    VaultGrantsSnapshot snapshot;
    snapshot.grants[kRealm] = VaultRealmGrant{kRealm, mode, std::move(items)};
    return snapshot;
}

// A state and the two models over it.
struct Tables {
    // Declared first, so it is destroyed after both models that were handed it. The first test
    // assigns to it after the models exist and relies on reload() seeing the new value.
    VaultRefreshState state;
    std::unique_ptr<VaultTableModel> passwords;
    std::unique_ptr<VaultTableModel> passkeys;

    // Both models get the same state and realm; only the table kind and its column list differ.
    explicit Tables(VaultRefreshState initial) : state(std::move(initial)) {
        passwords = std::make_unique<VaultTableModel>(VaultTableKind::passwords,
                                                      passwordTableColumns(), state, kRealm);
        passkeys = std::make_unique<VaultTableModel>(VaultTableKind::passkeys,
                                                     passkeyTableColumns(), state, kRealm);
    }

    // Collects every column's text except the access column, in column order. A cell with no text
    // at all (nullopt) is written "∅", which keeps it apart from an empty QString in the expected
    // rows.
    std::vector<QString> row(const VaultTableModel& model, int r) const {
        std::vector<QString> out;
        for (const VaultTableColumn& column : model.columns()) {
            if (column.identifier != kAccessColumnIdentifier) {
                out.push_back(model.cellText(r, column.identifier).value_or(QStringLiteral("∅")));
            }
        }
        return out;
    }
};

using Row = std::vector<QString>;

// Fills only the per-realm lists and leaves items empty, which puts both models in per-realm mode
// (showsItems() false). The records carry edge cases: an origin with spaces around it, kept as is
// by the table, and an account containing a newline, which the passkey table shows with a space
// instead.
VaultRefreshState perRealmOnly() {
    VaultRefreshState state;
    state.credentials = {
        {"crm-alice", "https://crm.example.com", "alice", true, false, VaultMetadataState::ready},
        {"banque", " banque.example ", std::nullopt, std::nullopt, true,
         VaultMetadataState::unknown},
    };
    state.passkeys = {
        {"lea.martin\ncompte", "portail.example.com", VaultPasskeyState::local},
        {"-tech", std::nullopt, VaultPasskeyState::unknown},
    };
    return state;
}

// Both models stay consistent for views (Qt's own model checks, failing hard) through every change
// the window makes: per-realm lists, items with grants, a failed load, invalidation, a grant
// toggled through the check box.
TEST(VaultTableCells, BothModelsPassQtsModelChecksThroughEveryReload) {
    // Starting from an empty state lets the testers watch the change from no rows to the per-realm
    // rows on the first reload.
    Tables t(VaultRefreshState{});
    // Fatal mode stops the test at the first inconsistency the tester finds in the model's signals
    // or answers.
    QAbstractItemModelTester passwordsChecked(
        t.passwords.get(), QAbstractItemModelTester::FailureReportingMode::Fatal);
    QAbstractItemModelTester passkeysChecked(t.passkeys.get(),
                                             QAbstractItemModelTester::FailureReportingMode::Fatal);
    int toggles = 0;
    for (VaultTableModel* model : {t.passwords.get(), t.passkeys.get()}) {
        // The counter is at least 1 after the increment, so the handler accepts every click it is
        // given while counting them.
        model->setAccessToggledHandler([&toggles](int) { return ++toggles > 0; });
    }
    // Both models read the same state, so every change is followed by a reload of each.
    const auto reload = [&t] {
        t.passwords->reload();
        t.passkeys->reload();
    };

    t.state = perRealmOnly();
    reload();
    // Two credentials and one passkey mixed in one list; "bare" is the only item granted to the
    // realm.
    t.state.items = {credentialItem("crm", "https://crm.example.com", "alice", true, true),
                     passkeyItem("synced", "portail.example.com", VaultSignCountMode::synced),
                     credentialItem("bare", std::nullopt, std::nullopt, std::nullopt, false)};
    t.state.grantsSnapshot = grants(VaultGrantMode::list, {itemId("bare")});
    reload();
    // Row 0 of the passwords table is "crm", which is not granted under list mode, so checking its
    // box is a click handed to the handler, which accepts it.
    EXPECT_TRUE(t.passwords->setData(t.passwords->index(0, 0), Qt::Checked, Qt::CheckStateRole));
    EXPECT_EQ(toggles, 1);
    // Drops "bare", the granted item, so this reload removes a row whose box was ticked.
    t.state.items.pop_back();
    reload();
    // A failed load and then invalidation, each followed by a reload so the testers see those
    // transitions too.
    t.state.applyFailure();
    reload();
    t.passwords->setInvalidated(true);
    t.passkeys->setInvalidated(true);
    reload();
    // An invalidated model ends with no rows.
    EXPECT_EQ(t.passwords->rowCount(), 0);
}

TEST(VaultTableCells, WithoutItemsTheTablesShowThePerRealmRecords) {
    // No items in the state, so both tables fall back to the per-realm records.
    Tables t(perRealmOnly());
    EXPECT_FALSE(t.passwords->showsItems());
    ASSERT_EQ(t.passwords->rowCount(), 2);
    // Columns are account, origin, username, password and TOTP; true and false read "présent" and
    // "absent".
    EXPECT_EQ(t.row(*t.passwords, 0),
              (Row{"crm-alice", "https://crm.example.com", "alice", "présent", "absent"}));
    // The second record reads "—" for its missing username and "inconnue" in the password column;
    // the spaces around the origin are kept.
    EXPECT_EQ(t.row(*t.passwords, 1),
              (Row{"banque", " banque.example ", "—", "inconnue", "présent"}));
    ASSERT_EQ(t.passkeys->rowCount(), 2);
    // The newline in the account is shown as a space, and the local passkey state reads "locale".
    EXPECT_EQ(t.row(*t.passkeys, 0), (Row{"lea.martin compte", "portail.example.com", "locale"}));
    // A missing rpId reads "—" and the unknown passkey state reads "inconnue".
    EXPECT_EQ(t.row(*t.passkeys, 1), (Row{"-tech", "—", "inconnue"}));

    // A per-realm record is this realm's: ticked, and nothing to click.
    for (VaultTableModel* model : {t.passwords.get(), t.passkeys.get()}) {
        // Ticked, not clickable and with no tooltip: the flags lack ItemIsUserCheckable, setData
        // refuses the change, and no item stands behind row 0, so itemAt returns null.
        EXPECT_EQ(model->accessCell(1), (VaultAccessCell{true, false, {}}));
        EXPECT_FALSE(model->flags(model->index(1, 0)) & Qt::ItemIsUserCheckable);
        EXPECT_FALSE(model->setData(model->index(1, 0), Qt::Unchecked, Qt::CheckStateRole));
        EXPECT_EQ(model->itemAt(0), nullptr);
    }
}

TEST(VaultTableCells, WithItemsTheTablesShowTheItemsOfTheirKindInListOrder) {
    VaultRefreshState state = perRealmOnly();
    // Passkeys and credentials are interleaved; each table takes only its own kind and keeps their
    // relative order from the list.
    state.items = {
        passkeyItem("nopk", std::nullopt, std::nullopt),
        credentialItem("crm", "https://crm.example.com", "alice", true, true),
        passkeyItem("synced", "portail.example.com", VaultSignCountMode::synced),
        credentialItem("bare", std::nullopt, std::nullopt, std::nullopt, false),
        passkeyItem("counted", "x.example", VaultSignCountMode::counted),
    };
    // List mode grants "bare" and "synced" only, so "crm", "nopk" and "counted" are not granted.
    state.grantsSnapshot = grants(VaultGrantMode::list, {itemId("bare"), itemId("synced")});
    Tables t(std::move(state));

    ASSERT_EQ(t.passwords->rowCount(), 2);
    // In item mode the first cell is the item identifier, not an account name.
    EXPECT_EQ(t.row(*t.passwords, 0),
              (Row{QString::fromStdString(itemId("crm")), "https://crm.example.com", "alice",
                   "présent", "présent"}));
    // For "bare", the absent origin and username read "—", the unset password flag reads
    // "inconnue", and a false TOTP reads "absent".
    EXPECT_EQ(t.row(*t.passwords, 1),
              (Row{QString::fromStdString(itemId("bare")), "—", "—", "inconnue", "absent"}));
    ASSERT_EQ(t.passkeys->rowCount(), 3);
    // "nopk" has neither rpId nor mode: "—" and "counted".
    EXPECT_EQ(t.row(*t.passkeys, 0), (Row{QString::fromStdString(itemId("nopk")), "—", "counted"}));
    EXPECT_EQ(t.row(*t.passkeys, 1),
              (Row{QString::fromStdString(itemId("synced")), "portail.example.com", "synced"}));
    EXPECT_EQ(t.row(*t.passkeys, 2),
              (Row{QString::fromStdString(itemId("counted")), "x.example", "counted"}));

    // "crm" is ungranted, so its box is unticked but clickable; "bare" is granted, so its box is
    // ticked and clickable, since list mode lets either be toggled.
    EXPECT_EQ(t.passwords->accessCell(0), (VaultAccessCell{false, true, {}}));
    EXPECT_EQ(t.passwords->accessCell(1), (VaultAccessCell{true, true, {}}));
    // itemIndexAt maps a table row to its position in state.items: passkey row 2 is "counted", the
    // fifth item, so index 4.
    EXPECT_EQ(t.passkeys->itemIndexAt(2), 4u);
    EXPECT_EQ(t.passkeys->rowOfItem(itemId("synced")), 1);
    // rowOfItem gives -1 for an item this table does not show, here a credential looked up in the
    // passkey table.
    EXPECT_EQ(t.passkeys->rowOfItem(itemId("crm")), -1);

    // No cell outside the rows; an unknown column is empty.
    EXPECT_FALSE(t.passwords->cellText(2, QStringLiteral("account")));
    // Rows 2 and -1 lie outside the two-row table, so cellText and accessCell give nullopt rather
    // than empty text.
    EXPECT_FALSE(t.passwords->cellText(-1, QStringLiteral("account")));
    EXPECT_FALSE(t.passwords->accessCell(2));
    // A column the table does not have gives an empty QString instead of nullopt: rpId belongs
    // only to the passkey table, and "nonsense" to neither.
    EXPECT_EQ(t.passwords->cellText(0, QStringLiteral("rpId")), QString());
    EXPECT_EQ(t.passkeys->cellText(0, QStringLiteral("nonsense")), QString());
}

TEST(VaultTableCells, AccessCheckboxFollowsTheRealmsGrant) {
    VaultRefreshState state;
    state.items = {credentialItem("crm", "crm.example.com", "alice", true, false),
                   credentialItem("mail", "mail.example.org", "ventes", true, false)};

    // Mode all ticks every row and makes it inert, and the explanation is served both in the cell
    // and through ToolTipRole.
    state.grantsSnapshot = grants(VaultGrantMode::all);
    // Tables takes the state by value, so state stays usable for the mode-none case below.
    Tables all(state);
    for (int row : {0, 1}) {
        EXPECT_EQ(all.passwords->accessCell(row),
                  (VaultAccessCell{true, false, kAllModeAccessTooltip}));
        EXPECT_EQ(all.passwords->data(all.passwords->index(row, 0), Qt::ToolTipRole),
                  kAllModeAccessTooltip);
        EXPECT_FALSE(all.passwords->flags(all.passwords->index(row, 0)) & Qt::ItemIsUserCheckable);
    }

    state.grantsSnapshot = grants(VaultGrantMode::none);
    Tables none(state);
    // Mode none: unticked and clickable until the model is invalidated, after which the box is
    // inert and setData refuses the change.
    EXPECT_EQ(none.passwords->accessCell(0), (VaultAccessCell{false, true, {}}));
    none.passwords->setInvalidated(true);
    EXPECT_EQ(none.passwords->accessCell(0), (VaultAccessCell{false, false, {}}));
    EXPECT_FALSE(
        none.passwords->setData(none.passwords->index(0, 0), Qt::Checked, Qt::CheckStateRole));
}

// A click goes to the window; the box shows the change until the vault's answer is reloaded, and
// not at all when the window did not take it on.
TEST(VaultTableCells, ClickingAnAccessBoxHandsTheRowToTheWindow) {
    VaultRefreshState state;
    state.items = {credentialItem("crm", "crm.example.com", "alice", true, false),
                   credentialItem("mail", "mail.example.org", "ventes", true, false)};
    // Only "mail", row 1, is granted, so its box starts ticked.
    state.grantsSnapshot = grants(VaultGrantMode::list, {itemId("mail")});
    Tables t(std::move(state));
    std::vector<int> clicked;
    bool accept = false;
    // Records each row handed over and answers with accept, which decides whether the model shows
    // the new check state.
    t.passwords->setAccessToggledHandler([&](int row) {
        clicked.push_back(row);
        return accept;
    });

    const QModelIndex mail = t.passwords->index(1, 0);
    // Refused by the handler: setData returns false and the box stays ticked.
    EXPECT_FALSE(t.passwords->setData(mail, Qt::Unchecked, Qt::CheckStateRole));
    EXPECT_EQ(mail.data(Qt::CheckStateRole), Qt::Checked);

    accept = true;
    // Accepted: the box shows Unchecked at once, while state still grants "mail".
    EXPECT_TRUE(t.passwords->setData(mail, Qt::Unchecked, Qt::CheckStateRole));
    EXPECT_EQ(mail.data(Qt::CheckStateRole), Qt::Unchecked);
    // Asking for the state it already shows is no click.
    EXPECT_FALSE(t.passwords->setData(mail, Qt::Unchecked, Qt::CheckStateRole));
    // The repeated Unchecked was not handed to the handler, so only the two real clicks on row 1
    // were recorded.
    EXPECT_EQ(clicked, (std::vector<int>{1, 1}));

    // reload rebuilds from state, where "mail" is still granted, so the box shown unticked goes
    // back to ticked.
    t.passwords->reload();
    EXPECT_EQ(mail.data(Qt::CheckStateRole), Qt::Checked);
}

TEST(VaultTableCells, MakeTableGivesTheColumnsTheirTitlesAndWidths) {
    Tables t{VaultRefreshState()};
    // Pairs each header title with the column width in pixels that makeTable is expected to set.
    struct Expected {
        const VaultTableModel* model;
        std::vector<std::pair<QString, int>> columns;
    };
    // Both tables start with the access column, then their own kind's columns.
    const Expected tables[] = {
        {t.passwords.get(),
         {{"Accès", 55},
          {"Compte", 160},
          {"Origine HTTPS", 200},
          {"Utilisateur", 130},
          {"Mot de passe", 90},
          {"TOTP", 70}}},
        {t.passkeys.get(), {{"Accès", 55}, {"Compte", 220}, {"RP ID / site", 260}, {"État", 110}}},
    };
    for (const Expected& e : tables) {
        // makeTable takes a non-const model, hence the const_cast; with a null parent the
        // unique_ptr is the view's only owner and deletes it at the end of each pass.
        const std::unique_ptr<QTableView> table(
            makeTable(e.model->columns(), const_cast<VaultTableModel&>(*e.model), nullptr));
        ASSERT_EQ(table->model()->columnCount(), static_cast<int>(e.columns.size()));
        for (std::size_t i = 0; i < e.columns.size(); ++i) {
            const int column = static_cast<int>(i);
            EXPECT_EQ(table->model()->headerData(column, Qt::Horizontal), e.columns[i].first);
            EXPECT_EQ(table->columnWidth(column), e.columns[i].second);
        }
        // The remaining header and view settings are the same for both tables.
        EXPECT_EQ(table->horizontalHeader()->minimumSectionSize(), 50);
        EXPECT_EQ(table->verticalHeader()->defaultSectionSize(), 24);
        EXPECT_EQ(table->selectionBehavior(), QAbstractItemView::SelectRows);
        EXPECT_EQ(table->selectionMode(), QAbstractItemView::SingleSelection);
        EXPECT_TRUE(table->alternatingRowColors());
    }
}

}  // namespace
}  // namespace quillmar
