/*
 * Exports a QMenu tree over D-Bus in the dbusmenu format. Id 0 stands for the root menu, and each
 * action gets its own id the first time a host reads it. Hosts read entries through GetLayout and
 * the property calls and send clicks through Event. An event filter on every menu that has been
 * read collects structure and property changes. A zero-interval single-shot timer merges each
 * burst of changes into one signal. prepare() emits aboutToShow under a counter, so entries a menu
 * adds while filling itself go out in the host's current read instead of in a separate
 * announcement.
 */
#include "platform/dbus_menu_exporter.h"

#include <QAction>
#include <QActionEvent>
#include <QActionGroup>
#include <QApplication>
#include <QMenu>
#include <QTimer>

namespace quillmar {
namespace {

// Every property this exporter may give an entry; the ones an entry does not have are defaults.
const QStringList kAllProperties = {
    QStringLiteral("type"),
    QStringLiteral("label"),
    QStringLiteral("enabled"),
    QStringLiteral("visible"),
    QStringLiteral("toggle-type"),
    QStringLiteral("toggle-state"),
    QStringLiteral("children-display"),
};

// An empty name list means every property. Otherwise only the listed keys are kept: names
// {"label"} applied to {label, enabled} leaves {label}.
QVariantMap filtered(QVariantMap properties, const QStringList& names) {
    if (names.isEmpty()) {
        return properties;
    }
    for (auto it = properties.begin(); it != properties.end();) {
        // erase() returns the following iterator, so the loop moves forward on both branches
        // without using an invalidated iterator.
        it = names.contains(it.key()) ? std::next(it) : properties.erase(it);
    }
    return properties;
}

}  // namespace

DBusMenuExporter::DBusMenuExporter(const QDBusConnection& connection, QMenu* menu, QObject* parent)
    : QObject(parent), connection_(connection), menu_(menu) {
    registerDBusMenuTypes();
    // Zero interval and single shot: every change made in one pass of the event loop leads to a
    // single announce() call.
    announcement_ = new QTimer(this);
    announcement_->setSingleShot(true);
    announcement_->setInterval(0);
    connect(announcement_, &QTimer::timeout, this, &DBusMenuExporter::announce);
    if (menu_ != nullptr) {
        watch(menu_);
    }
    if (connection_.isConnected()) {
        // exported_ records whether registration succeeded, so the destructor only unregisters a
        // path that was actually registered.
        exported_ = connection_.registerObject(QString::fromLatin1(kObjectPath), this,
                                               QDBusConnection::ExportScriptableSlots |
                                                   QDBusConnection::ExportScriptableSignals |
                                                   QDBusConnection::ExportAllProperties);
    }
}

DBusMenuExporter::~DBusMenuExporter() {
    if (exported_) {
        connection_.unregisterObject(QString::fromLatin1(kObjectPath));
    }
    // The menus outlive us; they must not call back into a destroyed filter.
    for (const QObject* menu : std::as_const(watchedMenus_)) {
        const_cast<QObject*>(menu)->removeEventFilter(this);
    }
}

// Qt marks a mnemonic with "&" and writes a literal ampersand as "&&", while dbusmenu treats "_"
// as the mnemonic mark. Qt marks are therefore dropped and literal underscores are doubled. For
// example, "Save && _Quit &Now" becomes "Save & __Quit Now", and a lone trailing "&" disappears.
QString DBusMenuExporter::dbusMenuLabel(const QString& qtText) {
    QString label;
    label.reserve(qtText.size() + 4);
    for (qsizetype i = 0; i < qtText.size(); ++i) {
        const QChar c = qtText.at(i);
        if (c == QLatin1Char('&')) {
            if (i + 1 < qtText.size() && qtText.at(i + 1) == QLatin1Char('&')) {
                label += QLatin1Char('&');
                ++i;
            }
            continue;  // a mnemonic mark: the host gets none from us
        }
        if (c == QLatin1Char('_')) {
            label += QLatin1String("__");
            continue;
        }
        label += c;
    }
    return label;
}

QString DBusMenuExporter::textDirection() const {
    return QApplication::layoutDirection() == Qt::RightToLeft ? QStringLiteral("rtl")
                                                              : QStringLiteral("ltr");
}

// An action keeps its id for as long as it lives. Ids only grow from nextId_, so the id of a
// destroyed action is not handed out again.
int DBusMenuExporter::idFor(QAction* action) {
    if (const auto it = ids_.constFind(action); it != ids_.constEnd()) {
        return it.value();
    }
    const int id = nextId_++;
    ids_.insert(action, id);
    actions_.insert(id, action);
    // When the action is destroyed, its id stops resolving, and any change still pending for it is
    // dropped so announce() does not report it.
    connect(action, &QObject::destroyed, this, [this, id](QObject* gone) {
        ids_.remove(gone);
        actions_.remove(id);
        changedIds_.remove(id);
    });
    return id;
}

QAction* DBusMenuExporter::actionFor(int id) const {
    // Returns null for an id that was never issued or whose action has been destroyed.
    return actions_.value(id).data();
}

// Returns null when the id's action has no submenu or no longer exists.
QMenu* DBusMenuExporter::menuFor(int id) const {
    if (id == 0) {
        return menu_.data();
    }
    const QAction* action = actionFor(id);
    return action != nullptr ? action->menu() : nullptr;
}

// Only properties that differ from the dbusmenu defaults are included. An unknown id yields an
// empty map, and a separator carries only its type and possibly "visible", with no label.
QVariantMap DBusMenuExporter::propertiesOf(int id, const QStringList& names) const {
    QVariantMap properties;
    if (id == 0) {
        properties.insert(QStringLiteral("children-display"), QStringLiteral("submenu"));
        return filtered(properties, names);
    }
    const QAction* action = actionFor(id);
    if (action == nullptr) {
        return properties;
    }
    if (!action->isVisible()) {
        properties.insert(QStringLiteral("visible"), false);
    }
    if (action->isSeparator()) {
        properties.insert(QStringLiteral("type"), QStringLiteral("separator"));
        return filtered(properties, names);
    }
    properties.insert(QStringLiteral("label"), dbusMenuLabel(action->text()));
    if (!action->isEnabled()) {
        properties.insert(QStringLiteral("enabled"), false);
    }
    if (action->isCheckable()) {
        const bool radio = action->actionGroup() != nullptr && action->actionGroup()->isExclusive();
        properties.insert(QStringLiteral("toggle-type"),
                          radio ? QStringLiteral("radio") : QStringLiteral("checkmark"));
        // Reported as 1 when checked and 0 when unchecked.
        properties.insert(QStringLiteral("toggle-state"), action->isChecked() ? 1 : 0);
    }
    if (action->menu() != nullptr) {
        properties.insert(QStringLiteral("children-display"), QStringLiteral("submenu"));
    }
    return filtered(properties, names);
}

// Returns true when entries were added or removed while aboutToShow ran. The flag is reset on each
// call, so the result covers only this menu's filling. While preparing_ is non-zero, the event
// filter does not announce anything.
bool DBusMenuExporter::prepare(QMenu* menu) {
    ++preparing_;
    structureChangedWhilePreparing_ = false;
    watch(menu);
    // Menus that fill themselves when shown do it now, before their entries are read.
    emit menu->aboutToShow();
    --preparing_;
    return structureChangedWhilePreparing_;
}

// Installs the filter at most once per menu. The menu is forgotten when destroyed, so the
// destructor never touches a freed menu.
void DBusMenuExporter::watch(QMenu* menu) {
    if (watchedMenus_.contains(menu)) {
        return;
    }
    watchedMenus_.insert(menu);
    menu->installEventFilter(this);
    connect(menu, &QObject::destroyed, this, [this](QObject* gone) { watchedMenus_.remove(gone); });
}

// A negative depth means no limit. Otherwise each level uses up one step: a depth of 1 gives
// direct children with their submenus left empty, and a depth of 2 adds grandchildren.
void DBusMenuExporter::fillChildren(DBusMenuLayoutItem& item, QMenu* menu, int depth,
                                    const QStringList& names) {
    prepare(menu);
    const QList<QAction*> actions = menu->actions();
    item.children.reserve(actions.size());
    for (QAction* action : actions) {
        DBusMenuLayoutItem child;
        child.id = idFor(action);
        child.properties = propertiesOf(child.id, names);
        const int next = depth < 0 ? -1 : depth - 1;
        if (QMenu* submenu = action->menu(); submenu != nullptr && next != 0) {
            fillChildren(child, submenu, next, names);
        }
        item.children.append(std::move(child));
    }
}

// An unknown parent id returns an item holding only that id. A recursion depth of 0 returns the
// parent's own properties with no children. The return value is always the current layout
// revision.
uint DBusMenuExporter::GetLayout(int parentId, int recursionDepth, const QStringList& propertyNames,
                                 DBusMenuLayoutItem& layout) {
    layout = DBusMenuLayoutItem{};
    layout.id = parentId;
    QMenu* menu = menuFor(parentId);
    if (menu == nullptr) {
        return revision_;
    }
    layout.properties = propertiesOf(parentId, propertyNames);
    if (recursionDepth != 0) {
        fillChildren(layout, menu, recursionDepth, propertyNames);
    }
    return revision_;
}

// Ids that name no living action are skipped, with no error reported for them.
DBusMenuItemList DBusMenuExporter::GetGroupProperties(const QList<int>& ids,
                                                      const QStringList& propertyNames) {
    DBusMenuItemList items;
    for (const int id : ids) {
        if (id == 0 || actionFor(id) != nullptr) {
            items.append(DBusMenuItem{id, propertiesOf(id, propertyNames)});
        }
    }
    return items;
}

// Returns an empty variant for a property that is at its default value or for an id that is
// unknown.
QDBusVariant DBusMenuExporter::GetProperty(int id, const QString& name) {
    return QDBusVariant(propertiesOf(id, {name}).value(name));
}

void DBusMenuExporter::Event(int id, const QString& eventId, const QDBusVariant& /*data*/,
                             uint /*timestamp*/) {
    // The host opening a submenu lets that menu fill itself again before it is read.
    if (eventId == QLatin1String("opened")) {
        if (QMenu* menu = menuFor(id)) {
            prepare(menu);
        }
        return;
    }
    if (eventId != QLatin1String("clicked")) {
        return;  // "closed" and "hovered" change nothing here
    }
    QAction* action = actionFor(id);
    // What the host drew may be older than the menu: only an entry that can be chosen now runs.
    if (action == nullptr || action->isSeparator() || !action->isEnabled() ||
        !action->isVisible() || action->menu() != nullptr) {
        return;
    }
    // After the reply: what the entry starts (a modal dialog) must not hold up the host.
    QTimer::singleShot(0, action, [action] { action->trigger(); });
}

// Ids of unknown or destroyed actions are returned to the host as errors. Every other event,
// including those for id 0, is handled by Event().
QList<int> DBusMenuExporter::EventGroup(const DBusMenuEventList& events) {
    QList<int> idErrors;
    for (const DBusMenuEvent& event : events) {
        if (event.id != 0 && actionFor(event.id) == nullptr) {
            idErrors.append(event.id);
            continue;
        }
        Event(event.id, event.eventId, event.data, event.timestamp);
    }
    return idErrors;
}

// A true result tells the host that the menu's structure changed while it was being prepared, so
// the host should read the layout again.
bool DBusMenuExporter::AboutToShow(int id) {
    QMenu* menu = menuFor(id);
    return menu != nullptr && prepare(menu);
}

QList<int> DBusMenuExporter::AboutToShowGroup(const QList<int>& ids, QList<int>& idErrors) {
    QList<int> updatesNeeded;
    idErrors.clear();
    for (const int id : ids) {
        QMenu* menu = menuFor(id);
        if (menu == nullptr) {
            idErrors.append(id);
        } else if (prepare(menu)) {
            updatesNeeded.append(id);
        }
    }
    return updatesNeeded;
}

// Property changes are tracked only for actions that already have an id, since the host has never
// seen the others. Events always go on to the base class and are never consumed.
bool DBusMenuExporter::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    if (type == QEvent::ActionAdded || type == QEvent::ActionRemoved) {
        if (preparing_ > 0) {
            // The host is reading this menu right now and gets the new entries with it.
            structureChangedWhilePreparing_ = true;
        } else {
            layoutChanged_ = true;
            scheduleAnnouncement();
        }
    } else if (type == QEvent::ActionChanged && preparing_ == 0) {
        const auto* actionEvent = static_cast<QActionEvent*>(event);
        if (const auto it = ids_.constFind(actionEvent->action()); it != ids_.constEnd()) {
            changedIds_.insert(it.value());
            scheduleAnnouncement();
        }
    }
    return QObject::eventFilter(watched, event);
}

void DBusMenuExporter::scheduleAnnouncement() {
    // A timer that is already running is not restarted, so one announce() handles the whole burst
    // of changes.
    if (!announcement_->isActive()) {
        announcement_->start();
    }
}

void DBusMenuExporter::announce() {
    // A structure change replaces any pending property updates. Parent 0 tells hosts to reread the
    // whole tree under the new revision.
    if (layoutChanged_) {
        // Hosts read the whole layout again, changed properties included.
        layoutChanged_ = false;
        changedIds_.clear();
        ++revision_;
        emit LayoutUpdated(revision_, 0);
        return;
    }
    if (changedIds_.isEmpty()) {
        return;
    }
    DBusMenuItemList updated;
    DBusMenuItemKeysList removed;
    for (const int id : std::as_const(changedIds_)) {
        // With an empty name list, each changed entry sends all of its current properties.
        DBusMenuItem item{id, propertiesOf(id, {})};
        QStringList gone;
        // Any property the entry now lacks is listed as removed so the host falls back to its
        // default. For example, an action that has been enabled again no longer carries "enabled",
        // so "enabled" appears in its removed list.
        for (const QString& name : kAllProperties) {
            if (!item.properties.contains(name)) {
                gone.append(name);
            }
        }
        updated.append(item);
        removed.append(DBusMenuItemKeys{id, gone});
    }
    changedIds_.clear();
    emit ItemsPropertiesUpdated(updated, removed);
}

}  // namespace quillmar
