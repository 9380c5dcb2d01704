#pragma once

// The controls of the vault window and how they sit: the tab switch, the two tables (one shown at
// a time) with their button rows, the one-shot reveal row, the access-grant notice and the status
// line. Built once into a window; the controller wires and drives them.
//
// A QTableView is its own scroll area, so each table is also the container that the tab switch
// shows and hides.

#include <vector>

class QAbstractItemModel;
class QLabel;
class QLineEdit;
class QPushButton;
class QTabBar;
class QTableView;
class QWidget;

namespace quillmar {

class BusyIndicator;
struct VaultTableColumn;

struct VaultWindowLayout {
    // The window's content size and the smallest it may be made.
    static constexpr int kContentWidth = 860;
    static constexpr int kContentHeight = 460;
    static constexpr int kMinimumWidth = 720;
    static constexpr int kMinimumHeight = 400;

    QTabBar* tabControl = nullptr;
    QTableView* credentialTable = nullptr;
    QTableView* passkeyTable = nullptr;
    QWidget* credentialActions = nullptr;
    QWidget* passkeyActions = nullptr;
    QPushButton* addCredentialButton = nullptr;
    QPushButton* editButton = nullptr;
    QPushButton* deleteCredentialButton = nullptr;
    QPushButton* resolveCollisionButton = nullptr;
    QPushButton* removePasskeyButton = nullptr;
    QLabel* revealLabel = nullptr;
    QLineEdit* secureRevealField = nullptr;
    QLabel* visibleRevealField = nullptr;
    QPushButton* revealButton = nullptr;
    QLabel* grantNoticeLabel = nullptr;
    BusyIndicator* busyIndicator = nullptr;
    QLabel* statusLabel = nullptr;

    // Lays the controls out in `window` (which has no layout yet) over the two table models and
    // sizes the window: the passwords tab shown, the passkey table and its buttons hidden, the
    // collision button hidden.
    static VaultWindowLayout build(QWidget& window, QAbstractItemModel& passwordModel,
                                   QAbstractItemModel& passkeyModel);
};

// A table over `model` with one column per entry (title from the model, width from the entry,
// never narrower than 50), rows 24 high in alternating colours, one whole row selected at a time,
// and the access column drawn as checkboxes.
QTableView* makeTable(const std::vector<VaultTableColumn>& columns, QAbstractItemModel& model,
                      QWidget* parent);

}  // namespace quillmar
