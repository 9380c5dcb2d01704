/*
 * Marshals the dbusmenu value types to and from QDBusArgument and registers them once with Qt's
 * D-Bus type system. Each struct is written as one D-Bus structure, field by field in declaration
 * order, and read back in the same order. Layout items nest: every child is wrapped in a variant,
 * so writing a tree recurses through QVariant and reading it unwraps each variant back into a
 * child. registerDBusMenuTypes() has to run before any of these types is sent or received.
 */
#include "platform/dbus_menu_types.h"

#include <QDBusArgument>
#include <QDBusMetaType>

namespace quillmar {

QDBusArgument& operator<<(QDBusArgument& argument, const DBusMenuItem& item) {
    argument.beginStructure();
    argument << item.id << item.properties;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, DBusMenuItem& item) {
    argument.beginStructure();
    argument >> item.id >> item.properties;
    argument.endStructure();
    return argument;
}

QDBusArgument& operator<<(QDBusArgument& argument, const DBusMenuItemKeys& keys) {
    argument.beginStructure();
    argument << keys.id << keys.properties;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, DBusMenuItemKeys& keys) {
    argument.beginStructure();
    argument >> keys.id >> keys.properties;
    argument.endStructure();
    return argument;
}

// The field order here must match the (ia{sv}av) signature that hosts expect.
QDBusArgument& operator<<(QDBusArgument& argument, const DBusMenuLayoutItem& item) {
    argument.beginStructure();
    argument << item.id << item.properties;
    // The array's element type is a variant, which gives the signature av. QtDBus marshals each
    // wrapped child with this same operator, so a tree of any depth is written by recursion.
    argument.beginArray(qMetaTypeId<QDBusVariant>());
    for (const DBusMenuLayoutItem& child : item.children) {
        argument << QDBusVariant(QVariant::fromValue(child));
    }
    argument.endArray();
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, DBusMenuLayoutItem& item) {
    argument.beginStructure();
    argument >> item.id >> item.properties;
    // The list is cleared first, so reading into an item that already holds children replaces them
    // instead of appending to them.
    item.children.clear();
    argument.beginArray();
    while (!argument.atEnd()) {
        QDBusVariant wrapped;
        argument >> wrapped;
        DBusMenuLayoutItem child;
        // A nested custom type arrives inside the variant as an unread QDBusArgument. Streaming it
        // into the child recurses through this operator for the grandchildren.
        wrapped.variant().value<QDBusArgument>() >> child;
        item.children.append(child);
    }
    argument.endArray();
    argument.endStructure();
    return argument;
}

QDBusArgument& operator<<(QDBusArgument& argument, const DBusMenuEvent& event) {
    argument.beginStructure();
    // The order follows the (isvu) signature: id, event name, data, timestamp.
    argument << event.id << event.eventId << event.data << event.timestamp;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, DBusMenuEvent& event) {
    argument.beginStructure();
    argument >> event.id >> event.eventId >> event.data >> event.timestamp;
    argument.endStructure();
    return argument;
}

void registerDBusMenuTypes() {
    // A function-local static is initialised only once, so later calls register nothing again.
    static const bool registered = [] {
        qDBusRegisterMetaType<DBusMenuItem>();
        qDBusRegisterMetaType<DBusMenuItemList>();
        qDBusRegisterMetaType<DBusMenuItemKeys>();
        qDBusRegisterMetaType<DBusMenuItemKeysList>();
        qDBusRegisterMetaType<DBusMenuLayoutItem>();
        qDBusRegisterMetaType<DBusMenuEvent>();
        qDBusRegisterMetaType<DBusMenuEventList>();
        // The names the exported signals and slots spell them with.
        qRegisterMetaType<DBusMenuItemList>("quillmar::DBusMenuItemList");
        qRegisterMetaType<DBusMenuItemKeysList>("quillmar::DBusMenuItemKeysList");
        qRegisterMetaType<DBusMenuEventList>("quillmar::DBusMenuEventList");
        return true;
    }();
    (void)registered;
}

}  // namespace quillmar
