#pragma once

// StatusMenu: the tray icon's menu. It lays out the loading entry, the realm rows with their
// action submenus, or the error line, and reports what the user chose.
//
// - A layout that shows exactly what the menu shows already changes nothing, so a tray host that
//   draws the menu itself is not made to read it again.
// - Otherwise entries are kept where they still apply: a realm's row and submenu stay its own for
//   as long as it is listed and are updated in place; only newly listed realms get new entries.
// - A realm's submenu is filled when it is first shown, or read by a tray host, so hundreds of
//   realms cost a row each until somebody looks.
// - While the menu we draw ourselves is open, a new layout waits until it closes (a menu changing
//   under the pointer would move the entry being reached for), but never longer than
//   kDeferredLayoutLimitMs. A menu that a tray host draws is updated at once: the host reads it
//   again when told, and some hosts never say that their menu closed.

#include "app/menu_command.h"
#include "model/quillmar_realm.h"

#include <QObject>
#include <QString>

#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

class QAction;
class QMenu;
class QTimer;

namespace quillmar {

class StatusMenu : public QObject {
    Q_OBJECT
  public:
    static constexpr int kDeferredLayoutLimitMs = 20000;

    explicit StatusMenu(QObject* parent = nullptr);
    ~StatusMenu() override;

    QMenu* menu() const { return menu_.get(); }
    // The menu is on screen, drawn by us.
    bool isOpen() const { return open_; }
    bool hasDeferredLayout() const { return pending_.has_value(); }

    // One row per realm with its submenu, or "  (Aucun realm)".
    void showRealms(const std::vector<QuillmarRealm>& realms);
    // "État indisponible : {cleaned message}".
    void showError(const std::string& message);

    // A new, filled submenu for one realm; the caller owns it.
    std::unique_ptr<QMenu> makeRealmControlMenu(const QuillmarRealm& realm);

    void setDeferredLayoutLimitForTesting(int milliseconds);

  signals:
    // The user chose an entry. Emitted after the click has been fully handled, so that a modal
    // dialog opened by the receiver cannot see the entry deleted under it.
    void commandChosen(quillmar::MenuCommand command, const QString& realmId);

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    struct RealmEntries;
    struct Row;
    using Layout = std::variant<std::vector<QuillmarRealm>, std::string>;
    enum class Shown { loading, error, realms };

    // Shows `text` literally on one line, elided in the middle when wider than half the screen.
    void setLiteralText(QAction* entry, const std::string& text) const;
    void layOut(const Layout& layout);
    void layOutNowOrLater(Layout layout);
    void layOutPending();
    void showErrorNow(const std::string& message);
    void showRealmsNow(const std::vector<QuillmarRealm>& realms);
    std::unique_ptr<Row> makeRow(const QuillmarRealm& realm);
    void updateRow(Row& row, const QuillmarRealm& realm);
    void fillRow(Row& row);
    void putRowsInOrder();
    void clear();
    RealmEntries addRealmEntries(QMenu& menu, const QString& realmId);
    QAction* addCommandEntry(QMenu& menu, const QString& title, MenuCommand command,
                             const QString& realmId);
    void addQuitEntry();

    std::unique_ptr<QMenu> menu_;
    Shown shown_ = Shown::loading;
    std::string shownError_;
    // The fixed entries of the realms layout.
    QAction* header_ = nullptr;
    QAction* noRealms_ = nullptr;
    QAction* separator_ = nullptr;
    // The realm rows in menu order; each owns its submenu, whose menu action is the row.
    std::vector<std::unique_ptr<Row>> rows_;
    bool open_ = false;
    std::optional<Layout> pending_;
    QTimer* deferredLimit_ = nullptr;
};

}  // namespace quillmar

Q_DECLARE_METATYPE(quillmar::MenuCommand)
