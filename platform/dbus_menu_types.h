#pragma once

// The value types of the com.canonical.dbusmenu protocol, with their D-Bus marshalling: what a
// menu exporter sends and what a host (or a test playing one) reads back.

#include <QDBusVariant>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantMap>

class QDBusArgument;

namespace quillmar {

// One entry and its properties: (ia{sv}).
struct DBusMenuItem {
    int id = 0;
    QVariantMap properties;
};
using DBusMenuItemList = QList<DBusMenuItem>;

// Properties an entry no longer has: (ias).
struct DBusMenuItemKeys {
    int id = 0;
    QStringList properties;
};
using DBusMenuItemKeysList = QList<DBusMenuItemKeys>;

// An entry with its subtree: (ia{sv}av), each child wrapped in a variant.
struct DBusMenuLayoutItem {
    int id = 0;
    QVariantMap properties;
    QList<DBusMenuLayoutItem> children;
};

// One event of EventGroup: (isvu).
struct DBusMenuEvent {
    int id = 0;
    QString eventId;
    QDBusVariant data;
    uint timestamp = 0;
};
using DBusMenuEventList = QList<DBusMenuEvent>;

QDBusArgument& operator<<(QDBusArgument& argument, const DBusMenuItem& item);
const QDBusArgument& operator>>(const QDBusArgument& argument, DBusMenuItem& item);
QDBusArgument& operator<<(QDBusArgument& argument, const DBusMenuItemKeys& keys);
const QDBusArgument& operator>>(const QDBusArgument& argument, DBusMenuItemKeys& keys);
QDBusArgument& operator<<(QDBusArgument& argument, const DBusMenuLayoutItem& item);
const QDBusArgument& operator>>(const QDBusArgument& argument, DBusMenuLayoutItem& item);
QDBusArgument& operator<<(QDBusArgument& argument, const DBusMenuEvent& event);
const QDBusArgument& operator>>(const QDBusArgument& argument, DBusMenuEvent& event);

// Registers the types with Qt's D-Bus type system; needed once before any of them travels.
void registerDBusMenuTypes();

}  // namespace quillmar

Q_DECLARE_METATYPE(quillmar::DBusMenuItem)
Q_DECLARE_METATYPE(quillmar::DBusMenuItemKeys)
Q_DECLARE_METATYPE(quillmar::DBusMenuLayoutItem)
Q_DECLARE_METATYPE(quillmar::DBusMenuEvent)
