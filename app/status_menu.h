#pragma once

// StatusMenu: the tray icon's menu. It lays out the loading entry, the realm rows with their
// action submenus, or the error line, and reports what the user chose. A layout that arrives while
// the menu is open waits until it closes (a menu rebuilt under the pointer would close the submenu
// being read), but never longer than kDeferredLayoutLimitMs: some tray hosts never say that their
// menu closed.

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
    // The property of an entry that names the delegate action it runs ("startRealmClicked"), and
    // the one that holds its MenuCommand; its data() is the realm id the action applies to.
    static constexpr const char* kActionProperty = "quillmarAction";
    static constexpr const char* kCommandProperty = "quillmarCommand";
    static constexpr int kDeferredLayoutLimitMs = 20000;

    explicit StatusMenu(QObject* parent = nullptr);
    ~StatusMenu() override;

    QMenu* menu() const { return menu_.get(); }
    bool isOpen() const { return open_; }
    bool hasDeferredLayout() const { return pending_.has_value(); }

    // One row per realm with its submenu, or "  (Aucun realm)".
    void showRealms(const std::vector<QuillmarRealm>& realms);
    // "État indisponible : {cleaned message}".
    void showError(const std::string& message);

    // A new submenu for one realm; the caller owns it.
    std::unique_ptr<QMenu> makeRealmControlMenu(const QuillmarRealm& realm);

    void setDeferredLayoutLimitForTesting(int milliseconds);

    // The command an entry carries, if it is one of ours.
    static std::optional<MenuCommand> commandOf(const QAction* entry);

  signals:
    // The user chose an entry. Emitted after the click has been fully handled, so that a modal
    // dialog opened by the receiver cannot see the entry deleted under it.
    void commandChosen(quillmar::MenuCommand command, const QString& realmId);

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    // Shows `text` literally on one line, elided in the middle when wider than half the screen.
    void setLiteralText(QAction* entry, const std::string& text) const;
    using Layout = std::variant<std::vector<QuillmarRealm>, std::string>;
    void layOut(const Layout& layout);
    void layOutNowOrLater(Layout layout);
    void layOutPending();
    void clear();
    QAction* addCommandEntry(QMenu& menu, const QString& title, MenuCommand command,
                             const QString& realmId);
    void addQuitEntry();

    std::unique_ptr<QMenu> menu_;
    // Submenus of the current menu; QMenu::clear() removes actions but not these.
    std::vector<std::unique_ptr<QMenu>> submenus_;
    bool open_ = false;
    std::optional<Layout> pending_;
    QTimer* deferredLimit_ = nullptr;
};

}  // namespace quillmar

Q_DECLARE_METATYPE(quillmar::MenuCommand)
