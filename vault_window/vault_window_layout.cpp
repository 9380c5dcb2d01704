/*
 * Builds the vault window's controls once and stacks them in one vertical layout. makeTable sets
 * up each table's selection, row and column geometry and the checkbox delegate of the access
 * column. build makes every widget a child of the window, puts the button rows together with
 * buttonRow, and starts in the passwords state: the passkey table, its button row, the collision
 * button and the plain reveal label are hidden. At the end it sizes the window from the layout's
 * minimum.
 */
#include "vault_window/vault_window_layout.h"

#include "platform/busy_indicator.h"
#include "platform/eliding_label.h"
#include "platform/window_support.h"
#include "vault/vault_gui_contract.h"
#include "vault_window/vault_table_cells.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QHelpEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QStyle>
#include <QTabBar>
#include <QTableView>
#include <QToolTip>
#include <QVBoxLayout>
#include <QWidget>

#include <algorithm>
#include <string_view>

namespace quillmar {
namespace {

// Margin on the left, top and right; the bottom margin is set to 12 separately.
constexpr int kMargin = 18;
// Used as both the minimum and the default section size with Fixed resizing, so every row stays
// exactly 24 high.
constexpr int kRowHeight = 24;
// Applied both as the header's minimum section size and as a floor in setColumnWidth, so a 30-wide
// entry still gets 50.
constexpr int kMinimumColumnWidth = 50;
constexpr int kRevealLabelWidth = 140;
constexpr int kRevealFieldWidth = 260;
// Enough for a few rows when the window is made as small as it may be; the table takes every
// point the window gains.
constexpr int kMinimumTableHeight = 120;

// Passes the length explicitly, so the view needs no terminating NUL.
QString fromView(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// The placeholder role gives dimmed text that follows the palette instead of a fixed colour.
void useSecondaryColour(QLabel& label) {
    label.setForegroundRole(QPalette::PlaceholderText);
}

// Auto-default off, so focus alone never makes the button the one that Enter presses.
QPushButton* button(const QString& title, QWidget* parent) {
    auto* b = new QPushButton(title, parent);
    b->setAutoDefault(false);
    return b;
}

// A row of buttons from the leading edge; what is left of the width stays empty.
QWidget* buttonRow(std::initializer_list<QPushButton*> buttons, QWidget* parent) {
    // Each button is reparented into the row; the trailing stretch takes the spare width, so the
    // buttons stay packed at the leading edge.
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    for (QPushButton* b : buttons) {
        b->setParent(row);
        layout->addWidget(b);
    }
    layout->addStretch(1);
    return row;
}

}  // namespace

// The table does not own `model`. Columns are matched to the model by position, so the order of
// `columns` must match the model's column order.
QTableView* makeTable(const std::vector<VaultTableColumn>& columns, QAbstractItemModel& model,
                      QWidget* parent) {
    auto* table = new QTableView(parent);
    table->setModel(&model);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setSelectionMode(QAbstractItemView::SingleSelection);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setAlternatingRowColors(true);
    table->setShowGrid(false);
    table->setWordWrap(false);
    table->setTextElideMode(Qt::ElideRight);
    table->setCornerButtonEnabled(false);
    table->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    table->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    table->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    table->setMinimumHeight(kMinimumTableHeight);
    // Tab leaves the table for the buttons (the arrows move within it); Qt's default walks the
    // cells and wraps, which traps the keyboard in the table.
    table->setTabKeyNavigation(false);

    QHeaderView* rows = table->verticalHeader();
    rows->hide();
    rows->setMinimumSectionSize(kRowHeight);
    rows->setDefaultSectionSize(kRowHeight);
    rows->setSectionResizeMode(QHeaderView::Fixed);

    QHeaderView* header = table->horizontalHeader();
    header->setMinimumSectionSize(kMinimumColumnWidth);
    header->setHighlightSections(false);
    header->setSectionsClickable(false);
    header->setStretchLastSection(false);
    header->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    for (std::size_t i = 0; i < columns.size(); ++i) {
        const int column = static_cast<int>(i);
        table->setColumnWidth(column, std::max(columns[i].width, kMinimumColumnWidth));
        if (columns[i].identifier == kAccessColumnIdentifier) {
            // The delegate is parented to the table and is destroyed with it; only the column
            // whose identifier is kAccessColumnIdentifier gets checkboxes.
            table->setItemDelegateForColumn(column, new VaultAccessCheckDelegate(table));
        }
    }
    return table;
}

VaultWindowLayout VaultWindowLayout::build(QWidget& window, QAbstractItemModel& passwordModel,
                                           QAbstractItemModel& passkeyModel) {
    VaultWindowLayout l;
    QWidget* w = &window;

    // Tab index 0 is set current, matching the credential table being the one left visible.
    l.tabControl = new QTabBar(w);
    l.tabControl->addTab(QStringLiteral("Mots de passe"));
    l.tabControl->addTab(QStringLiteral("Passkeys"));
    l.tabControl->setExpanding(false);
    l.tabControl->setDrawBase(false);
    l.tabControl->setDocumentMode(true);
    l.tabControl->setCurrentIndex(0);

    l.credentialTable = makeTable(passwordTableColumns(), passwordModel, w);
    l.passkeyTable = makeTable(passkeyTableColumns(), passkeyModel, w);
    // Both tables sit in the layout with stretch 1; the hidden one takes no space, so the visible
    // one gets all the height the window gains.
    l.passkeyTable->hide();
    l.credentialTable->setAccessibleName(QStringLiteral("Mots de passe"));
    l.passkeyTable->setAccessibleName(QStringLiteral("Passkeys"));

    l.addCredentialButton = button(QStringLiteral("Ajouter…"), w);
    l.editButton = button(QStringLiteral("Modifier…"), w);
    l.deleteCredentialButton = button(QStringLiteral("Supprimer…"), w);
    l.resolveCollisionButton = button(QStringLiteral("Résoudre collision…"), w);
    l.resolveCollisionButton->hide();
    l.credentialActions = buttonRow(
        {l.addCredentialButton, l.editButton, l.deleteCredentialButton, l.resolveCollisionButton},
        w);
    l.removePasskeyButton = button(QStringLiteral("Retirer de Quillmar…"), w);
    l.passkeyActions = buttonRow({l.removePasskeyButton}, w);
    l.passkeyActions->hide();

    l.revealLabel = new QLabel(QStringLiteral("Révélation ponctuelle :"), w);
    // At least 140 wide, or wider when the label's own size hint needs more for the current font.
    l.revealLabel->setMinimumWidth(std::max(kRevealLabelWidth, l.revealLabel->sizeHint().width()));
    l.secureRevealField = new QLineEdit(w);
    // Masked echo and read-only: the field shows dots and cannot be edited.
    l.secureRevealField->setEchoMode(QLineEdit::Password);
    l.secureRevealField->setPlaceholderText(QStringLiteral("Mot de passe masqué"));
    l.secureRevealField->setReadOnly(true);
    // Not selectable: nothing shown here may be copied or dragged elsewhere.
    l.secureRevealField->setFocusPolicy(Qt::NoFocus);
    l.secureRevealField->setDragEnabled(false);
    l.secureRevealField->setContextMenuPolicy(Qt::NoContextMenu);
    l.secureRevealField->setFixedWidth(kRevealFieldWidth);
    l.visibleRevealField = new QLabel(w);
    // Plain text with no interaction, so a shown password is never read as rich text and cannot be
    // selected or copied.
    l.visibleRevealField->setTextFormat(Qt::PlainText);
    l.visibleRevealField->setTextInteractionFlags(Qt::NoTextInteraction);
    // Same fixed width as the masked field, so swapping the two leaves the Afficher button in
    // place.
    l.visibleRevealField->setFixedWidth(kRevealFieldWidth);
    l.visibleRevealField->hide();
    l.revealButton = button(QStringLiteral("Afficher"), w);
    l.revealLabel->setBuddy(l.secureRevealField);

    // The two notices are joined with a single space into one wrapping paragraph.
    l.grantNoticeLabel =
        new QLabel(fromView(VaultGUIContract::grantEffectiveNotice) + QLatin1Char(' ') +
                       fromView(VaultGUIContract::revocationNotice),
                   w);
    l.grantNoticeLabel->setWordWrap(true);
    // The font is scaled by 11/13 of the window's font, so a 13-point font becomes 11 points.
    l.grantNoticeLabel->setFont(scaledFont(w->font(), 11.0 / 13.0, false));
    useSecondaryColour(*l.grantNoticeLabel);

    l.busyIndicator = new BusyIndicator(w);
    // Stopped at build time; nothing is loading yet.
    l.busyIndicator->stop();
    l.statusLabel = new StatusLineLabel(w);
    useSecondaryColour(*l.statusLabel);

    // Installing the layout on `w` requires the window to have no layout yet.
    auto* column = new QVBoxLayout(w);
    column->setContentsMargins(kMargin, kMargin, kMargin, 12);
    column->setSpacing(0);
    column->addWidget(l.tabControl, 0, Qt::AlignLeft);
    column->addSpacing(10);
    column->addWidget(l.credentialTable, 1);
    column->addWidget(l.passkeyTable, 1);
    column->addSpacing(8);
    column->addWidget(l.credentialActions);
    column->addWidget(l.passkeyActions);
    column->addSpacing(12);

    auto* revealRow = new QHBoxLayout;
    revealRow->setSpacing(8);
    revealRow->addWidget(l.revealLabel, 0, Qt::AlignVCenter);
    revealRow->addWidget(l.secureRevealField, 0, Qt::AlignVCenter);
    revealRow->addWidget(l.visibleRevealField, 0, Qt::AlignVCenter);
    revealRow->addWidget(l.revealButton, 0, Qt::AlignVCenter);
    revealRow->addStretch(1);
    column->addLayout(revealRow);
    column->addSpacing(8);
    column->addWidget(l.grantNoticeLabel);
    column->addSpacing(6);

    auto* statusRow = new QHBoxLayout;
    statusRow->setSpacing(6);
    statusRow->addWidget(l.busyIndicator, 0, Qt::AlignVCenter);
    statusRow->addWidget(l.statusLabel, 1, Qt::AlignVCenter);
    column->addLayout(statusRow);

    // Larger than designed only when the desktop's fonts need more room.
    const QSize needed = column->totalMinimumSize();
    w->setMinimumSize(QSize(kMinimumWidth, kMinimumHeight).expandedTo(needed));
    w->resize(QSize(kContentWidth, kContentHeight).expandedTo(needed));
    return l;
}

}  // namespace quillmar
