// The tray as a StatusNotifierItem host sees it, on a private session bus (the suite runs under
// dbus-run-session): a watcher of the test's own, on a connection of its own, takes the item, and
// the test plays the host, reading the exported menu with GetLayout and clicking with Event.

#include "app/app_delegate.h"
#include "app/status_menu.h"
#include "platform/command_pool.h"
#include "platform/dbus_menu_exporter.h"
#include "platform/dbus_menu_types.h"
#include "platform/status_notifier_item.h"
#include "platform/tray_item.h"
#include "tests/support/test_notification_server.h"
#include "tests/support/qt_wait.h"
#include "tests/support/scripted_alert_presenter.h"

#include <QApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusVariant>
#include <QElapsedTimer>
#include <QMenu>
#include <QPixmap>
#include <QSignalSpy>
#include <QWidget>

#include <gtest/gtest.h>

#include <iostream>
#include <memory>

namespace quillmar {

// A StatusNotifierWatcher that serves a host: it records the items that register.
class TestWatcher : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
    Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ registeredItems)
    Q_PROPERTY(bool IsStatusNotifierHostRegistered READ isHostRegistered)
    Q_PROPERTY(int ProtocolVersion READ protocolVersion)

  public:
    explicit TestWatcher(const QString& connectionName)
        : name_(connectionName),
          bus_(QDBusConnection::connectToBus(QDBusConnection::SessionBus, connectionName)) {
        bus_.registerObject(
            QStringLiteral("/StatusNotifierWatcher"), this,
            QDBusConnection::ExportScriptableContents | QDBusConnection::ExportAllProperties);
        registered_ = bus_.registerService(QStringLiteral("org.kde.StatusNotifierWatcher"));
    }
    // Like a panel that quits: its name and its connection go.
    ~TestWatcher() override {
        bus_.unregisterService(QStringLiteral("org.kde.StatusNotifierWatcher"));
        bus_ = QDBusConnection(QString());
        QDBusConnection::disconnectFromBus(name_);
    }

    bool owned() const { return registered_; }
    QDBusConnection& bus() { return bus_; }
    QStringList registeredItems() const { return items_; }
    bool isHostRegistered() const { return true; }
    int protocolVersion() const { return 0; }

  public slots:
    Q_SCRIPTABLE void RegisterStatusNotifierItem(const QString& service) {
        items_.append(service);
        emit StatusNotifierItemRegistered(service);
    }
    Q_SCRIPTABLE void RegisterStatusNotifierHost(const QString&) {}

  signals:
    Q_SCRIPTABLE void StatusNotifierItemRegistered(const QString& service);
    Q_SCRIPTABLE void StatusNotifierItemUnregistered(const QString& service);
    Q_SCRIPTABLE void StatusNotifierHostRegistered();
    Q_SCRIPTABLE void StatusNotifierHostUnregistered();

  private:
    QString name_;
    QDBusConnection bus_;
    QStringList items_;
    bool registered_ = false;
};

// What the menu told its hosts, by signal name, in order.
class MenuSignalLog : public QObject {
    Q_OBJECT
  public:
    QStringList names;
  public slots:
    void record(const QDBusMessage& message) { names.append(message.member()); }
};

namespace {

using testing::processEventsUntil;

const QString kMenuInterface = QStringLiteral("com.canonical.dbusmenu");
const QString kMenuPath = QStringLiteral("/MenuBar");

QuillmarRealm realm(const std::string& id, const std::string& name,
                    const std::string& observed = "stopped",
                    const std::string& render = "windowed") {
    return QuillmarRealm(id, "2026-01-01T00:00:00Z", name, "local", std::nullopt, "", observed,
                         observed, render, false);
}

// The item lives on this thread: a blocking call would wait for itself, so the event loop runs
// while the reply is awaited.
QDBusMessage callAndWait(QDBusConnection& bus, const QDBusMessage& call) {
    QDBusPendingCall pending = bus.asyncCall(call, 15000);
    processEventsUntil([&] { return pending.isFinished(); }, 20000);
    return pending.reply();
}

// A dbusmenu label as a host shows it: "__" is one "_", a single "_" marks the next character
// as the mnemonic and is not shown.
QString rendered(const QString& label) {
    QString out;
    for (qsizetype i = 0; i < label.size(); ++i) {
        if (label.at(i) == QLatin1Char('_') && i + 1 < label.size()) {
            ++i;
        }
        out += label.at(i);
    }
    return out;
}

QString shownLabel(const DBusMenuLayoutItem& item) {
    return rendered(item.properties.value(QStringLiteral("label")).toString());
}

const DBusMenuLayoutItem* childShowing(const DBusMenuLayoutItem& parent, const QString& text) {
    for (const DBusMenuLayoutItem& child : parent.children) {
        if (shownLabel(child) == text) {
            return &child;
        }
    }
    return nullptr;
}

class TrayHost : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(QDBusConnection::sessionBus().isConnected())
            << "run this suite under dbus-run-session";
        QPixmap image(22, 22);
        image.fill(Qt::darkGray);
        tray_.setIcon(QIcon(image));
        tray_.setToolTip(QStringLiteral("Quillmar Browser"));
        tray_.setMenu(menu_.menu());
    }

    // A watcher (a panel) comes up; returns once it has taken the item.
    std::unique_ptr<TestWatcher> startHost(const QString& name) {
        auto watcher = std::make_unique<TestWatcher>(name);
        EXPECT_TRUE(watcher->owned());
        EXPECT_TRUE(processEventsUntil(
            [&] { return watcher->registeredItems().contains(service()) && tray_.isVisible(); }));
        return watcher;
    }

    QString service() { return tray_.statusNotifierItem().serviceName(); }

    DBusMenuLayoutItem readLayout(QDBusConnection& bus) {
        QDBusMessage call = QDBusMessage::createMethodCall(service(), kMenuPath, kMenuInterface,
                                                           QStringLiteral("GetLayout"));
        call << 0 << -1 << QStringList();
        const QDBusMessage reply = callAndWait(bus, call);
        DBusMenuLayoutItem layout;
        if (reply.type() == QDBusMessage::ReplyMessage && reply.arguments().size() == 2) {
            qvariant_cast<QDBusArgument>(reply.arguments().at(1)) >> layout;
        }
        return layout;
    }

    void menuCall(QDBusConnection& bus, const QString& method, const QVariantList& arguments) {
        QDBusMessage call =
            QDBusMessage::createMethodCall(service(), kMenuPath, kMenuInterface, method);
        call.setArguments(arguments);
        callAndWait(bus, call);
    }

    void click(QDBusConnection& bus, int id) {
        menuCall(bus, QStringLiteral("Event"),
                 {id, QStringLiteral("clicked"), QVariant::fromValue(QDBusVariant(0)), 0u});
    }

    QVariant itemProperty(QDBusConnection& bus, const QString& name) {
        QDBusMessage call = QDBusMessage::createMethodCall(
            service(), QStringLiteral("/StatusNotifierItem"),
            QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
        call << QStringLiteral("org.kde.StatusNotifierItem") << name;
        const QDBusMessage reply = callAndWait(bus, call);
        return reply.arguments().isEmpty()
                   ? QVariant()
                   : reply.arguments().at(0).value<QDBusVariant>().variant();
    }

    void listen(QDBusConnection& bus, MenuSignalLog& log) {
        for (const char* name : {"LayoutUpdated", "ItemsPropertiesUpdated"}) {
            ASSERT_TRUE(bus.connect(service(), kMenuPath, kMenuInterface, QString::fromLatin1(name),
                                    &log, SLOT(record(QDBusMessage))));
        }
    }

    StatusMenu menu_;
    TrayItem tray_;
};

TEST_F(TrayHost, ALatePanelGetsTheIconAndARestartedOneGetsItAgain) {
    tray_.setNoticeDeadlineForTesting(300);
    QSignalSpy missing(&tray_, &TrayItem::trayMissing);
    QSignalSpy found(&tray_, &TrayItem::trayFound);
    tray_.show();
    ASSERT_TRUE(missing.wait(10000));  // nobody there by the deadline: the user is told
    EXPECT_FALSE(tray_.isVisible());

    QElapsedTimer sinceHost;
    sinceHost.start();
    auto watcher = startHost(QStringLiteral("late-panel"));
    ASSERT_TRUE(tray_.isVisible());
    std::cout << "late host to registered icon: " << sinceHost.elapsed() << " ms\n";
    EXPECT_EQ(tray_.path(), TrayItem::Path::statusNotifier);
    EXPECT_EQ(found.count(), 1);  // and the notice is withdrawn

    // The host reads an item that asks it to show the menu on any click.
    EXPECT_EQ(itemProperty(watcher->bus(), QStringLiteral("ItemIsMenu")), QVariant(true));
    EXPECT_EQ(itemProperty(watcher->bus(), QStringLiteral("Menu")).value<QDBusObjectPath>().path(),
              kMenuPath);
    EXPECT_EQ(itemProperty(watcher->bus(), QStringLiteral("Id")).toString(), "quillmar-launcher");

    // The panel restarts: the icon goes with it and comes back with the new one.
    watcher.reset();
    ASSERT_TRUE(processEventsUntil([&] { return !tray_.isVisible(); }));
    watcher = startHost(QStringLiteral("restarted-panel"));
    EXPECT_TRUE(tray_.isVisible());
    EXPECT_EQ(missing.count(), 1);  // told once, at start-up only
}

TEST_F(TrayHost, APanelThereBeforeTheDeadlineMeansNoNotice) {
    auto watcher = std::make_unique<TestWatcher>(QStringLiteral("early-panel"));
    tray_.setNoticeDeadlineForTesting(200);
    QSignalSpy missing(&tray_, &TrayItem::trayMissing);
    tray_.show();
    ASSERT_TRUE(processEventsUntil([&] { return tray_.isVisible(); }));
    EXPECT_FALSE(missing.wait(600));
}

// Names come from the control tool; the host must show them exactly as the Qt-drawn menu does.
TEST_F(TrayHost, ExportedLabelsReadLiterallyOnTheHost) {
    const std::vector<std::string> names = {
        "mon_realm", "A && B", "x__y", "a&b_c", "R&D", "_", "&", "__init__", "fin_", "_&_&&_",
    };
    std::vector<QuillmarRealm> realms;
    for (std::size_t i = 0; i < names.size(); ++i) {
        realms.push_back(realm("r" + std::to_string(i), names[i]));
    }
    menu_.showRealms(realms);
    tray_.show();
    auto watcher = startHost(QStringLiteral("labels"));
    const DBusMenuLayoutItem layout = readLayout(watcher->bus());
    ASSERT_EQ(layout.children.size(), static_cast<qsizetype>(names.size() + 3));
    for (std::size_t i = 0; i < names.size(); ++i) {
        EXPECT_EQ(shownLabel(layout.children.at(static_cast<qsizetype>(i) + 1)).toStdString(),
                  realms[i].rowTitle())
            << names[i];
    }
    menu_.showError("échec _x_ & __y");
    const DBusMenuLayoutItem error = readLayout(watcher->bus());
    ASSERT_FALSE(error.children.isEmpty());
    EXPECT_EQ(shownLabel(error.children.front()),
              QString::fromUtf8("État indisponible : échec _x_ & __y"));
}

TEST_F(TrayHost, AnUnchangedRefreshSendsNothingAndAChangeIsAnnouncedOnce) {
    const std::vector<QuillmarRealm> five = {realm("a", "Alpha"), realm("b", "Beta", "running"),
                                             realm("c", "Gamma"), realm("d", "Delta", "running"),
                                             realm("e", "Epsilon")};
    menu_.showRealms(five);
    tray_.show();
    auto watcher = startHost(QStringLiteral("refreshes"));
    readLayout(watcher->bus());  // what the host shows now, submenus included
    MenuSignalLog log;
    listen(watcher->bus(), log);

    for (int i = 0; i < 3; ++i) {
        menu_.showRealms(five);
    }
    // A changed state is one properties update; the bus keeps order, so anything the unchanged
    // refreshes had sent would come first.
    std::vector<QuillmarRealm> changed = five;
    changed[0].observedState = "running";
    menu_.showRealms(changed);
    ASSERT_TRUE(processEventsUntil([&] { return !log.names.isEmpty(); }));
    DBusMenuLayoutItem layout = readLayout(watcher->bus());
    EXPECT_EQ(log.names, QStringList{QStringLiteral("ItemsPropertiesUpdated")});
    const DBusMenuLayoutItem* alpha = childShowing(layout, QString::fromUtf8("Alpha — Actif"));
    ASSERT_NE(alpha, nullptr);
    const DBusMenuLayoutItem* start = childShowing(*alpha, QString::fromUtf8("Démarrer"));
    ASSERT_NE(start, nullptr);
    EXPECT_EQ(start->properties.value(QStringLiteral("enabled")), QVariant(false));

    // A realm that comes or goes changes the layout: one LayoutUpdated.
    log.names.clear();
    changed.push_back(realm("f", "Zeta"));
    menu_.showRealms(changed);
    ASSERT_TRUE(processEventsUntil([&] { return !log.names.isEmpty(); }));
    layout = readLayout(watcher->bus());
    EXPECT_EQ(log.names, QStringList{QStringLiteral("LayoutUpdated")});
    EXPECT_NE(childShowing(layout, QString::fromUtf8("Zeta — Arrêté")), nullptr);
}

// waybar says when its menu opens but never that it closed.
TEST_F(TrayHost, AHostThatNeverSaysItsMenuClosedGetsUpdatesAtOnce) {
    menu_.showRealms({realm("a", "Alpha")});
    tray_.show();
    auto watcher = startHost(QStringLiteral("never-closes"));
    readLayout(watcher->bus());
    MenuSignalLog log;
    listen(watcher->bus(), log);
    menuCall(watcher->bus(), QStringLiteral("AboutToShow"), {0});
    menuCall(watcher->bus(), QStringLiteral("Event"),
             {0, QStringLiteral("opened"), QVariant::fromValue(QDBusVariant(0)), 0u});

    menu_.showRealms({realm("a", "Alpha", "running")});
    EXPECT_FALSE(menu_.hasDeferredLayout());
    ASSERT_TRUE(processEventsUntil([&] { return !log.names.isEmpty(); }, 5000));
    EXPECT_NE(childShowing(readLayout(watcher->bus()), QString::fromUtf8("Alpha — Actif")),
              nullptr);
}

TEST_F(TrayHost, AClickReachesTheEntryTheHostShowedAndOnlyAChoosableOne) {
    menu_.showRealms({realm("a", "Alpha", "running"), realm("b", "Beta")});
    tray_.show();
    auto watcher = startHost(QStringLiteral("clicks"));
    const DBusMenuLayoutItem before = readLayout(watcher->bus());
    const DBusMenuLayoutItem* alpha = childShowing(before, QString::fromUtf8("Alpha — Actif"));
    const DBusMenuLayoutItem* beta = childShowing(before, QString::fromUtf8("Beta — Arrêté"));
    ASSERT_TRUE(alpha != nullptr && beta != nullptr);
    const auto idOf = [](const DBusMenuLayoutItem* parent, const char* text) {
        const DBusMenuLayoutItem* entry = childShowing(*parent, QString::fromUtf8(text));
        return entry != nullptr ? entry->id : -1;
    };
    const int betaRemove = idOf(beta, "Supprimer…");
    const int quit = idOf(&before, "Quitter");

    QSignalSpy chosen(&menu_, &StatusMenu::commandChosen);
    struct Case {
        int id;
        std::optional<MenuCommand> command;  // none: the click must do nothing
        QString realmId;
    };
    // Beta leaves the list after the host read it: its entries are gone, and a click on one
    // of them must not land on whatever took its place.
    menu_.showRealms({realm("a", "Alpha", "running")});
    const Case cases[] = {
        {idOf(alpha, "Supprimer…"), MenuCommand::removeRealm, QStringLiteral("a")},
        {idOf(alpha, "Arrêter"), MenuCommand::stopRealm, QStringLiteral("a")},
        {idOf(alpha, "Démarrer"), std::nullopt, {}},  // disabled while running
        {betaRemove, std::nullopt, {}},
        {idOf(alpha, "Invisible"), MenuCommand::setRenderBackground, QStringLiteral("a")},
        {quit, MenuCommand::quit, QString()},
    };
    for (const Case& c : cases) {
        ASSERT_GT(c.id, 0);
        const qsizetype count = chosen.count();
        click(watcher->bus(), c.id);
        if (!c.command) {
            continue;
        }
        ASSERT_TRUE(processEventsUntil([&] { return chosen.count() > count; }, 5000)) << c.id;
        // Exactly one report per click: none came from the clicks that must do nothing.
        ASSERT_EQ(chosen.count(), count + 1);
        EXPECT_EQ(chosen.back().at(0).value<MenuCommand>(), *c.command);
        EXPECT_EQ(chosen.back().at(1).toString(), c.realmId);
    }
}

TEST_F(TrayHost, AClickOnTheIconLeavesTheMenuToTheHostOffX11) {
    menu_.showRealms({realm("a", "Alpha")});
    tray_.show();
    auto watcher = startHost(QStringLiteral("activate"));
    for (const char* method : {"Activate", "ContextMenu"}) {
        QDBusMessage call = QDBusMessage::createMethodCall(
            service(), QStringLiteral("/StatusNotifierItem"),
            QStringLiteral("org.kde.StatusNotifierItem"), QString::fromLatin1(method));
        call << 500 << 12;
        callAndWait(watcher->bus(), call);
    }
    QApplication::processEvents();
    // No window of ours to be made a toplevel: the menu stays the host's to draw.
    for (const QWidget* widget : QApplication::topLevelWidgets()) {
        EXPECT_FALSE(widget->isVisible()) << widget->metaObject()->className();
    }
}

// The tray notice at start-up, through the delegate, and withdrawn when a panel comes.
TEST(TrayNotice, IsSentWithoutATrayAndWithdrawnWhenOneComes) {
    testing::TestNotificationServer server;
    ASSERT_TRUE(server.start());
    testing::ScriptedAlertPresenter alerts;
    CommandPool pool;
    AppDelegate delegate(pool, alerts);
    delegate.setupStatusItem();
    delegate.statusItem()->setNoticeDeadlineForTesting(200);  // from now
    ASSERT_TRUE(processEventsUntil([&] { return server.shown().size() == 1; }));
    EXPECT_TRUE(server.shown().begin()->second.body.contains("AppIndicator"));

    auto watcher = std::make_unique<TestWatcher>(QStringLiteral("notice-panel"));
    ASSERT_TRUE(processEventsUntil([&] { return server.shown().empty(); }))
        << server.log().join('\n').toStdString();
    EXPECT_TRUE(server.log().contains(QStringLiteral("CloseNotification 100")));
}

}  // namespace
}  // namespace quillmar

#include "tray_host_test.moc"
