/*
 * Turns vault records into the cells of the password and passkey tables and lets the access
 * column's check boxes request grant changes. VaultTableModel reads the window's VaultRefreshState
 * by reference; reload copies from it the indices of items of this table's kind and this realm's
 * grant, and the rows stay those of the last reload until reload runs again. A check shows the
 * grant flipped by any pending toggle; setData asks the accessToggled_ handler and, when it
 * agrees, records a pending toggle. VaultAccessCheckDelegate paints that check centred and turns a
 * left click release or Space into setData.
 */
#include "vault_window/vault_table_cells.h"

#include "model/vault_records.h"
#include "vault_window/vault_refresh_state.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionButton>
#include <QWidget>

namespace quillmar {
namespace {

// The text of any absent value; accessName compares against it to leave out an empty site.
const QString kDash = QStringLiteral("—");

// Cells are single-line: a name from the tool that holds a line break is shown on one line.
QString singleLine(const std::string& text) {
    // Each separator becomes one space, so "a\r\nb" shows as "a  b" with two spaces.
    QString out = QString::fromStdString(text);
    for (QChar& c : out) {
        if (c == u'\n' || c == u'\r' || c == QChar::LineSeparator ||
            c == QChar::ParagraphSeparator) {
            c = u' ';
        }
    }
    return out;
}

QString orDash(const std::optional<std::string>& text) {
    return text ? singleLine(*text) : kDash;
}

// Three states: a flag the tool did not report shows as "inconnue".
QString presence(const std::optional<bool>& flag) {
    if (!flag) {
        return QStringLiteral("inconnue");
    }
    return *flag ? QStringLiteral("présent") : QStringLiteral("absent");
}

// Each table knows its own columns only: a password table asking for "rpId" gets an empty cell.
QString credentialItemCellText(const VaultItemMetadata& item, const QString& id) {
    if (id == QLatin1String("account")) {
        return singleLine(item.itemId);
    }
    if (id == QLatin1String("origin")) {
        return orDash(item.origin);
    }
    if (id == QLatin1String("username")) {
        return orDash(item.username);
    }
    if (id == QLatin1String("password")) {
        return presence(item.hasPassword);
    }
    if (id == QLatin1String("totp")) {
        return presence(item.hasTotp);
    }
    return {};
}

QString passkeyItemCellText(const VaultItemMetadata& item, const QString& id) {
    if (id == QLatin1String("account")) {
        return singleLine(item.itemId);
    }
    if (id == QLatin1String("rpId")) {
        return orDash(item.rpId);
    }
    if (id == QLatin1String("state")) {
        // Every mode other than synced shows as "counted".
        return item.signCountMode == VaultSignCountMode::synced ? QStringLiteral("synced")
                                                                : QStringLiteral("counted");
    }
    return {};
}

QString credentialCellText(const VaultCredentialMetadata& credential, const QString& id) {
    if (id == QLatin1String("account")) {
        return singleLine(credential.account);
    }
    if (id == QLatin1String("origin")) {
        return singleLine(credential.origin);
    }
    if (id == QLatin1String("username")) {
        return orDash(credential.username);
    }
    if (id == QLatin1String("password")) {
        return presence(credential.hasPassword);
    }
    if (id == QLatin1String("totp")) {
        return presence(credential.hasTotp);
    }
    return {};
}

QString passkeyCellText(const VaultPasskeyMetadata& passkey, const QString& id) {
    if (id == QLatin1String("account")) {
        return singleLine(passkey.account);
    }
    if (id == QLatin1String("rpId")) {
        return orDash(passkey.rpId);
    }
    if (id == QLatin1String("state")) {
        // Every state other than local shows as "inconnue".
        return passkey.state == VaultPasskeyState::local ? QStringLiteral("locale")
                                                         : QStringLiteral("inconnue");
    }
    return {};
}

QRect centredCheckRect(const QStyleOptionViewItem& option, const QStyle& style) {
    // The indicator size comes from the style, and the box is centred on the whole cell rather
    // than placed at its left edge.
    const int width = style.pixelMetric(QStyle::PM_IndicatorWidth, &option, option.widget);
    const int height = style.pixelMetric(QStyle::PM_IndicatorHeight, &option, option.widget);
    QRect box(0, 0, width, height);
    box.moveCenter(option.rect.center());
    return box;
}

}  // namespace

const std::vector<VaultTableColumn>& passwordTableColumns() {
    // Built on the first call and shared afterwards; both lists put the access column first.
    static const std::vector<VaultTableColumn> columns = {
        {QStringLiteral("Accès"), kAccessColumnIdentifier, 55},
        {QStringLiteral("Compte"), QStringLiteral("account"), 160},
        {QStringLiteral("Origine HTTPS"), QStringLiteral("origin"), 200},
        {QStringLiteral("Utilisateur"), QStringLiteral("username"), 130},
        {QStringLiteral("Mot de passe"), QStringLiteral("password"), 90},
        {QStringLiteral("TOTP"), QStringLiteral("totp"), 70},
    };
    return columns;
}

const std::vector<VaultTableColumn>& passkeyTableColumns() {
    static const std::vector<VaultTableColumn> columns = {
        {QStringLiteral("Accès"), kAccessColumnIdentifier, 55},
        {QStringLiteral("Compte"), QStringLiteral("account"), 220},
        {QStringLiteral("RP ID / site"), QStringLiteral("rpId"), 260},
        {QStringLiteral("État"), QStringLiteral("state"), 110},
    };
    return columns;
}

VaultTableModel::VaultTableModel(VaultTableKind kind, std::vector<VaultTableColumn> columns,
                                 const VaultRefreshState& state, std::string realmId,
                                 QObject* parent)
    : QAbstractTableModel(parent),
      kind_(kind),
      columns_(std::move(columns)),
      state_(state),
      realmId_(std::move(realmId)) {
    // Reloaded at once so the model matches the state it is given.
    reload();
}

void VaultTableModel::setInvalidated(bool invalidated) {
    // No repaint when nothing changes. Otherwise every cell is reported changed, since the enabled
    // state of each access check depends on this flag.
    if (invalidated_ == invalidated) {
        return;
    }
    invalidated_ = invalidated;
    // An empty table gets no signal, as index(-1, …) would be invalid.
    if (rowCount() > 0) {
        emit dataChanged(index(0, 0), index(rowCount() - 1, columnCount() - 1));
    }
}

void VaultTableModel::reload() {
    // The reset tells views to drop everything they read, since rows, grants and pending toggles
    // all change here.
    beginResetModel();
    const VaultItemKind wanted =
        kind_ == VaultTableKind::passwords ? VaultItemKind::credential : VaultItemKind::passkey;
    // Decided by whether there are any items at all: a passkey table whose items are all
    // credentials shows no rows rather than falling back to the per-realm passkeys.
    showsItems_ = !state_.items.empty();
    itemIndices_.clear();
    for (std::size_t i = 0; i < state_.items.size(); ++i) {
        if (state_.items[i].kind == wanted) {
            itemIndices_.push_back(i);
        }
    }
    // Mode all grants every item; list grants those it names; any other mode leaves the set empty,
    // so no item is shown granted.
    const VaultRealmGrant grant = state_.grantsSnapshot.grantFor(realmId_);
    allMode_ = grant.mode == VaultGrantMode::all;
    listedItems_.clear();
    if (grant.mode == VaultGrantMode::list) {
        listedItems_.insert(grant.items.begin(), grant.items.end());
    }
    // After a reload the checks come from the grants alone.
    pendingToggles_.clear();
    endResetModel();
}

std::size_t VaultTableModel::recordCount() const {
    // Counts the indices taken at the last reload, not the items the state holds now.
    if (showsItems_) {
        return itemIndices_.size();
    }
    return kind_ == VaultTableKind::passwords ? state_.credentials.size() : state_.passkeys.size();
}

std::optional<std::size_t> VaultTableModel::itemIndexAt(int row) const {
    if (!showsItems_ || row < 0 || static_cast<std::size_t>(row) >= itemIndices_.size()) {
        return std::nullopt;
    }
    const std::size_t at = itemIndices_[static_cast<std::size_t>(row)];
    // The state may have changed since the last reload; never read past its list.
    if (at >= state_.items.size()) {
        return std::nullopt;
    }
    return at;
}

const VaultItemMetadata* VaultTableModel::itemAt(int row) const {
    const std::optional<std::size_t> at = itemIndexAt(row);
    return at ? &state_.items[*at] : nullptr;
}

// A linear search through itemAt, so a stale index is skipped; -1 when no row holds the
// identifier.
int VaultTableModel::rowOfItem(std::string_view itemId) const {
    for (std::size_t row = 0; row < itemIndices_.size(); ++row) {
        const VaultItemMetadata* item = itemAt(static_cast<int>(row));
        if (item != nullptr && item->itemId == itemId) {
            return static_cast<int>(row);
        }
    }
    return -1;
}

std::optional<QString> VaultTableModel::cellText(int row, const QString& identifier) const {
    // Out of range gives no value; an unknown column identifier gives an empty string instead.
    if (row < 0 || static_cast<std::size_t>(row) >= recordCount()) {
        return std::nullopt;
    }
    const auto at = static_cast<std::size_t>(row);
    if (showsItems_) {
        const VaultItemMetadata* item = itemAt(row);
        if (item == nullptr) {
            return std::nullopt;
        }
        return kind_ == VaultTableKind::passwords ? credentialItemCellText(*item, identifier)
                                                  : passkeyItemCellText(*item, identifier);
    }
    // The per-realm lists are read by row directly, with their own bounds checks.
    if (kind_ == VaultTableKind::passwords) {
        if (at >= state_.credentials.size()) {
            return std::nullopt;
        }
        return credentialCellText(state_.credentials[at], identifier);
    }
    if (at >= state_.passkeys.size()) {
        return std::nullopt;
    }
    return passkeyCellText(state_.passkeys[at], identifier);
}

QString VaultTableModel::accessName(int row) const {
    // A check box without a title: assistive tools read which record it grants, by the row's
    // name and site.
    QString name =
        QStringLiteral("Accès : ") + cellText(row, QStringLiteral("account")).value_or(QString());
    const QString site = cellText(row, kind_ == VaultTableKind::passwords ? QStringLiteral("origin")
                                                                          : QStringLiteral("rpId"))
                             .value_or(QString());
    // An item without a site gets orDash's dash, so its name is only "Accès : " followed by the
    // account.
    if (!site.isEmpty() && site != kDash) {
        name += QStringLiteral(", ") + site;
    }
    return name;
}

std::optional<VaultAccessCell> VaultTableModel::accessCell(int row) const {
    if (row < 0 || static_cast<std::size_t>(row) >= recordCount()) {
        return std::nullopt;
    }
    if (!showsItems_) {
        // Checked but never editable.
        return VaultAccessCell{true, false, {}};  // a per-realm record is this realm's by nature
    }
    const VaultItemMetadata* item = itemAt(row);
    if (item == nullptr) {
        return std::nullopt;
    }
    // Every item is granted and none can be changed one by one.
    if (allMode_) {
        return VaultAccessCell{true, false, kAllModeAccessTooltip};
    }
    const bool granted = listedItems_.contains(item->itemId);
    // A pending toggle flips the grant: granted and pending shows unchecked. Editing is refused
    // while invalidated.
    return VaultAccessCell{granted != pendingToggles_.contains(item->itemId), !invalidated_, {}};
}

int VaultTableModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(recordCount());
}

int VaultTableModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(columns_.size());
}

bool VaultTableModel::isAccessColumn(int column) const {
    return column >= 0 && static_cast<std::size_t>(column) < columns_.size() &&
           columns_[static_cast<std::size_t>(column)].identifier == kAccessColumnIdentifier;
}

QVariant VaultTableModel::data(const QModelIndex& index, int role) const {
    // A valid index already has a non-negative column; only its upper bound needs checking.
    if (!index.isValid() || static_cast<std::size_t>(index.column()) >= columns_.size()) {
        return {};
    }
    if (isAccessColumn(index.column())) {
        const std::optional<VaultAccessCell> cell = accessCell(index.row());
        if (!cell) {
            return {};
        }
        // The access column answers only the check, tooltip and accessibility roles, never display
        // text.
        if (role == Qt::CheckStateRole) {
            return cell->checked ? Qt::Checked : Qt::Unchecked;
        }
        if (role == Qt::ToolTipRole && !cell->toolTip.isEmpty()) {
            return cell->toolTip;
        }
        if (role == Qt::AccessibleTextRole) {
            return accessName(index.row());
        }
        if (role == Qt::AccessibleDescriptionRole) {
            const QString state =
                cell->checked ? QStringLiteral("accordé") : QStringLiteral("non accordé");
            return cell->toolTip.isEmpty() ? state : state + QStringLiteral(" — ") + cell->toolTip;
        }
        return {};
    }
    if (role == Qt::DisplayRole) {
        const std::optional<QString> text =
            cellText(index.row(), columns_[static_cast<std::size_t>(index.column())].identifier);
        return text ? QVariant(*text) : QVariant();
    }
    return {};
}

QVariant VaultTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || section < 0 ||
        static_cast<std::size_t>(section) >= columns_.size()) {
        return {};
    }
    if (role == Qt::DisplayRole) {
        return columns_[static_cast<std::size_t>(section)].title;
    }
    if (role == Qt::TextAlignmentRole) {
        return QVariant::fromValue(Qt::AlignLeft | Qt::AlignVCenter);
    }
    return {};
}

Qt::ItemFlags VaultTableModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) {
        return Qt::NoItemFlags;
    }
    // Every valid cell is enabled and selectable; only an access check whose cell is enabled
    // becomes checkable.
    Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
    if (isAccessColumn(index.column())) {
        const std::optional<VaultAccessCell> cell = accessCell(index.row());
        if (cell && cell->enabled) {
            flags |= Qt::ItemIsUserCheckable;
        }
    }
    return flags;
}

bool VaultTableModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    // The flags check refuses per-realm, all-mode and invalidated cells.
    if (role != Qt::CheckStateRole || !index.isValid() || !isAccessColumn(index.column()) ||
        !(flags(index) & Qt::ItemIsUserCheckable)) {
        return false;
    }
    const std::optional<VaultAccessCell> cell = accessCell(index.row());
    const VaultItemMetadata* item = itemAt(index.row());
    const bool wanted = value.value<Qt::CheckState>() == Qt::Checked;
    // Nothing to do when the check already shows the wanted state, and nothing can be requested
    // without a handler.
    if (!cell || item == nullptr || cell->checked == wanted || !accessToggled_) {
        return false;
    }
    const std::string itemId = item->itemId;  // the handler may reload the table
    // The handler may refuse; then no pending toggle is recorded and the check stays as it was.
    if (!accessToggled_(index.row())) {
        return false;
    }
    // Two toggles of one item cancel out: the second removes the first.
    if (!pendingToggles_.erase(itemId)) {
        pendingToggles_.insert(itemId);
    }
    // Looked up again by identifier, since the handler may have reloaded and moved the row; an
    // item that is gone gets no signal.
    const int row = rowOfItem(itemId);
    if (row >= 0) {
        emit dataChanged(this->index(row, index.column()), this->index(row, index.column()),
                         {Qt::CheckStateRole});
    }
    return true;
}

void VaultAccessCheckDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                     const QModelIndex& index) const {
    QStyleOptionViewItem cell(option);
    // Filled from the model, so the check state and the check indicator feature reflect the
    // model's data.
    initStyleOption(&cell, index);
    const bool hasCheck = cell.features & QStyleOptionViewItem::HasCheckIndicator;
    const Qt::CheckState checkState = cell.checkState;
    // The row's background and selection, without the style's own left-aligned indicator.
    cell.features &= ~QStyleOptionViewItem::HasCheckIndicator;
    // The access column has no text; cleared so nothing is painted over the box.
    cell.text.clear();
    const QWidget* widget = cell.widget;
    // The view's style when there is a widget, else the application's.
    QStyle* style = widget != nullptr ? widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &cell, painter, widget);
    if (!hasCheck) {
        return;
    }
    QStyleOptionButton box;
    box.rect = centredCheckRect(option, *style);
    box.palette = option.palette;
    box.state = checkState == Qt::Checked ? QStyle::State_On : QStyle::State_Off;
    // A check that cannot be toggled is drawn with the disabled colours.
    if (index.flags() & Qt::ItemIsUserCheckable) {
        box.state |= QStyle::State_Enabled;
    } else {
        box.palette.setCurrentColorGroup(QPalette::Disabled);
    }
    style->drawPrimitive(QStyle::PE_IndicatorCheckBox, &box, painter, widget);
}

bool VaultAccessCheckDelegate::editorEvent(QEvent* event, QAbstractItemModel* model,
                                           const QStyleOptionViewItem& option,
                                           const QModelIndex& index) {
    // Only a cell that can be toggled reacts; every other event goes to the default handling.
    if (!(index.flags() & Qt::ItemIsUserCheckable) || !(index.flags() & Qt::ItemIsEnabled)) {
        return false;
    }
    switch (event->type()) {
        case QEvent::MouseButtonRelease: {
            const auto* mouse = static_cast<QMouseEvent*>(event);
            // Any left button release inside the cell toggles, not only one on the box itself.
            if (mouse->button() != Qt::LeftButton ||
                !option.rect.contains(mouse->position().toPoint())) {
                return false;
            }
            break;
        }
        case QEvent::MouseButtonDblClick:
            return true;  // a double click is two toggles, not an edit
        case QEvent::KeyPress: {
            const int key = static_cast<QKeyEvent*>(event)->key();
            // Space and Select toggle; other keys are left to the view.
            if (key != Qt::Key_Space && key != Qt::Key_Select) {
                return false;
            }
            break;
        }
        default:
            return false;
    }
    // Sets the opposite of what the model now reports, and returns setData's answer, so a refused
    // toggle counts as not handled.
    const bool checked = index.data(Qt::CheckStateRole).value<Qt::CheckState>() == Qt::Checked;
    return model->setData(index, checked ? Qt::Unchecked : Qt::Checked, Qt::CheckStateRole);
}

}  // namespace quillmar
