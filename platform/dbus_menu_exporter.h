#pragma once

// DBusMenuExporter: a QMenu and its submenus on the session bus as com.canonical.dbusmenu, the menu
// protocol through which StatusNotifierItem hosts (KDE Plasma, GNOME's AppIndicator extension,
// waybar) read a tray menu and draw it themselves.
//
// - An entry's id stays with its QAction for the action's life and is never given to another, so
//   a click on a layout the host read before a change reaches the entry it showed, or nothing.
// - Changes are gathered and announced once per turn of the event loop: LayoutUpdated when
//   entries came or went, ItemsPropertiesUpdated when only texts or states changed. A menu that
//   nobody touched announces nothing.
// - A menu is sent aboutToShow() before the host reads its entries, so a submenu that is filled
//   when first shown is complete when the host draws it.
// - Labels read literally on the host: dbusmenu marks mnemonics with "_", Qt with "&".

#include "platform/dbus_menu_types.h"

#include <QDBusConnection>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSet>

class QAction;
class QMenu;
class QTimer;

namespace quillmar {

class DBusMenuExporter : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "com.canonical.dbusmenu")
    Q_PROPERTY(uint Version READ version)
    Q_PROPERTY(QString TextDirection READ textDirection)
    Q_PROPERTY(QString Status READ status)
    Q_PROPERTY(QStringList IconThemePath READ iconThemePath)

  public:
    static constexpr const char* kObjectPath = "/MenuBar";

    // Exports `menu` at kObjectPath on `connection` (nothing happens without a bus).
    DBusMenuExporter(const QDBusConnection& connection, QMenu* menu, QObject* parent = nullptr);
    ~DBusMenuExporter() override;

    bool isExported() const { return exported_; }
    uint revision() const { return revision_; }

    // A Qt entry text as a dbusmenu label that shows the same characters: Qt's "&&" is one "&",
    // a single "&" (Qt's mnemonic mark) goes, and every "_" is doubled.
    static QString dbusMenuLabel(const QString& qtText);

    uint version() const { return 3; }
    QString textDirection() const;
    QString status() const { return QStringLiteral("normal"); }
    QStringList iconThemePath() const { return {}; }

  public slots:
    Q_SCRIPTABLE uint GetLayout(int parentId, int recursionDepth, const QStringList& propertyNames,
                                quillmar::DBusMenuLayoutItem& layout);
    Q_SCRIPTABLE quillmar::DBusMenuItemList GetGroupProperties(const QList<int>& ids,
                                                               const QStringList& propertyNames);
    Q_SCRIPTABLE QDBusVariant GetProperty(int id, const QString& name);
    Q_SCRIPTABLE void Event(int id, const QString& eventId, const QDBusVariant& data,
                            uint timestamp);
    Q_SCRIPTABLE QList<int> EventGroup(const quillmar::DBusMenuEventList& events);
    Q_SCRIPTABLE bool AboutToShow(int id);
    Q_SCRIPTABLE QList<int> AboutToShowGroup(const QList<int>& ids, QList<int>& idErrors);

  signals:
    // Texts or states of entries the host may have read changed.
    Q_SCRIPTABLE void ItemsPropertiesUpdated(const quillmar::DBusMenuItemList& updatedProps,
                                             const quillmar::DBusMenuItemKeysList& removedProps);
    // Entries came or went under `parent` (0: anywhere); the host reads the layout again.
    Q_SCRIPTABLE void LayoutUpdated(uint revision, int parent);
    // Never emitted: the launcher does not ask hosts to open its menu.
    Q_SCRIPTABLE void ItemActivationRequested(int id, uint timestamp);

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    int idFor(QAction* action);
    QAction* actionFor(int id) const;
    QMenu* menuFor(int id) const;
    QVariantMap propertiesOf(int id, const QStringList& names) const;
    void fillChildren(DBusMenuLayoutItem& item, QMenu* menu, int depth, const QStringList& names);
    // aboutToShow() for a menu about to be read; true when it gained or lost entries.
    bool prepare(QMenu* menu);
    void watch(QMenu* menu);
    void scheduleAnnouncement();
    void announce();

    QDBusConnection connection_;
    QPointer<QMenu> menu_;
    bool exported_ = false;
    uint revision_ = 1;
    int nextId_ = 1;
    QHash<const QObject*, int> ids_;
    QHash<int, QPointer<QAction>> actions_;
    QSet<const QObject*> watchedMenus_;
    int preparing_ = 0;
    bool structureChangedWhilePreparing_ = false;
    bool layoutChanged_ = false;
    QSet<int> changedIds_;
    QTimer* announcement_ = nullptr;
};

}  // namespace quillmar
