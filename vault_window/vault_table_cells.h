#pragma once

// What the vault window's two tables show: their columns, the rows they take from the window's
// state, the text of each cell and the access checkbox of item rows.
//
// Each table shows one of two lists: the vault items of its kind while the vault lists any item,
// otherwise the per-realm list (credentials or passkeys). Item rows carry an access checkbox that
// grants or revokes the item for this realm; per-realm rows show a ticked, disabled one.

#include <QAbstractTableModel>
#include <QString>
#include <QStyledItemDelegate>

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace quillmar {

struct VaultItemMetadata;
struct VaultRefreshState;

enum class VaultTableKind { passwords, passkeys };

struct VaultTableColumn {
    QString title;
    QString identifier;
    int width = 0;
};

// The columns in order: access, account, origin, user name, password, TOTP.
const std::vector<VaultTableColumn>& passwordTableColumns();
// The columns in order: access, account, relying party, state.
const std::vector<VaultTableColumn>& passkeyTableColumns();

// Identifier of the access column.
inline const QString kAccessColumnIdentifier = QStringLiteral("granted");
// Shown on every access checkbox of a realm that is granted every item.
inline const QString kAllModeAccessTooltip =
    QStringLiteral("Le realm est en mode 'all' : tous les items sont accordés.");

// The access checkbox of one row.
struct VaultAccessCell {
    bool checked = false;
    bool enabled = false;
    QString toolTip;

    friend bool operator==(const VaultAccessCell&, const VaultAccessCell&) = default;
};

class VaultTableModel : public QAbstractTableModel {
    Q_OBJECT
  public:
    // Told the row of an item whose checkbox the user clicked; answers whether the change was
    // taken on (the box then shows it until the next reload brings the vault's answer).
    using AccessToggled = std::function<bool(int row)>;

    // `state` must outlive the model; the model reads it only through reload() and the cell
    // queries below.
    VaultTableModel(VaultTableKind kind, std::vector<VaultTableColumn> columns,
                    const VaultRefreshState& state, std::string realmId, QObject* parent = nullptr);

    VaultTableKind kind() const { return kind_; }
    const std::vector<VaultTableColumn>& columns() const { return columns_; }
    void setAccessToggledHandler(AccessToggled handler) { accessToggled_ = std::move(handler); }
    // An invalidated window's checkboxes no longer act.
    void setInvalidated(bool invalidated);

    // Takes the state's lists afresh; call after every change of them.
    void reload();

    // True while the rows are vault items rather than per-realm records.
    bool showsItems() const { return showsItems_; }
    // The item shown at `row`, or nullptr (per-realm rows, a row outside the table).
    const VaultItemMetadata* itemAt(int row) const;
    // Where that item sits in the state's item list.
    std::optional<std::size_t> itemIndexAt(int row) const;
    // The first row showing the item with exactly this identifier, or -1.
    int rowOfItem(std::string_view itemId) const;

    // The text of a cell, or nothing where the table has no cell (a row outside its rows).
    // A column identifier the table does not know gives an empty text.
    std::optional<QString> cellText(int row, const QString& identifier) const;
    // The access checkbox of a row, or nothing outside the rows.
    std::optional<VaultAccessCell> accessCell(int row) const;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    // The access column's check state: hands the click to the window.
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;

  private:
    std::size_t recordCount() const;
    QString accessName(int row) const;
    bool isAccessColumn(int column) const;

    const VaultTableKind kind_;
    const std::vector<VaultTableColumn> columns_;
    const VaultRefreshState& state_;
    const std::string realmId_;
    AccessToggled accessToggled_;
    bool invalidated_ = false;

    // Taken at reload: which list the rows come from and, for items, where each row's item sits
    // in the state's item list.
    bool showsItems_ = false;
    std::vector<std::size_t> itemIndices_;
    bool allMode_ = false;
    // The items the realm's list grant names. A grant holds only valid item identifiers (plain
    // ASCII), so exact lookup here answers as the snapshot's own canonical comparison would,
    // without walking the whole list for every cell painted.
    std::unordered_set<std::string> listedItems_;
    // Items whose box the user has just clicked: shown flipped until the next reload.
    std::set<std::string> pendingToggles_;
};

// Draws the access column as a real checkbox in the middle of its cell, greyed out where it does
// not act, and toggles it on a click anywhere in the cell or on the space bar.
class VaultAccessCheckDelegate : public QStyledItemDelegate {
    Q_OBJECT
  public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;

  protected:
    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override;
};

}  // namespace quillmar
