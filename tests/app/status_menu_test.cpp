// The status menu on its own: what an entry carries and reports, and the layout that waits while
// the menu is open.

#include "app/status_menu.h"
#include "tests/support/qt_wait.h"

#include <QAction>
#include <QFontMetrics>
#include <QMenu>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace quillmar {
namespace {

QuillmarRealm realm(const std::string& id) {
    return QuillmarRealm(id, "2026-01-01T00:00:00Z", id, "local", std::nullopt, "", "stopped",
                         "stopped", "windowed", false);
}

// A realm's submenu as it is once shown: submenus are filled when first shown.
QMenu* openedSubmenu(const QAction* row) {
    QMenu* submenu = row->menu();
    if (submenu != nullptr) {
        emit submenu->aboutToShow();
    }
    return submenu;
}

QStringList titles(const QMenu* menu) {
    QStringList out;
    for (const QAction* a : menu->actions()) {
        out << (a->isSeparator() ? QStringLiteral("---") : a->text());
    }
    return out;
}

TEST(StatusMenu, ChosenEntryReportsItsCommandAndRealmAfterTheClick) {
    StatusMenu menu;
    menu.showRealms({realm("r1")});
    QMenu* submenu = openedSubmenu(menu.menu()->actions().at(1));
    ASSERT_NE(submenu, nullptr);
    QSignalSpy chosen(&menu, &StatusMenu::commandChosen);
    for (QAction* entry : submenu->actions()) {
        if (entry->text() == QStringLiteral("Supprimer…")) {
            entry->trigger();
        }
    }
    EXPECT_EQ(chosen.count(), 0);  // not while the entry is still being activated
    ASSERT_TRUE(chosen.wait(5000));
    EXPECT_EQ(chosen.at(0).at(0).value<MenuCommand>(), MenuCommand::removeRealm);
    EXPECT_EQ(chosen.at(0).at(1).toString(), "r1");
    menu.menu()->actions().back()->trigger();  // "Quitter"
    ASSERT_TRUE(chosen.wait(5000));
    EXPECT_EQ(chosen.at(1).at(0).value<MenuCommand>(), MenuCommand::quit);
    EXPECT_TRUE(chosen.at(1).at(1).toString().isNull());
}

// The one path from an entry to the dispatch: every entry of a realm's submenu, triggered as a
// click would, delivers its own command with its realm's id.
TEST(StatusMenu, EveryEntryDeliversItsOwnCommandForItsRealm) {
    StatusMenu menu;
    menu.showRealms({realm("r1"), realm("r2")});
    QMenu* submenu = openedSubmenu(menu.menu()->actions().at(2));
    ASSERT_NE(submenu, nullptr);
    const std::vector<std::pair<QString, MenuCommand>> expected = {
        {"Démarrer", MenuCommand::startRealm},
        {"Arrêter", MenuCommand::stopRealm},
        {"Redémarrer", MenuCommand::restartRealm},
        {"Visible", MenuCommand::setRenderWindowed},
        {"Invisible", MenuCommand::setRenderBackground},
        {"Ouvrir une fenêtre (temporaire)", MenuCommand::openVisibleRealm},
        {"Refermer la fenêtre", MenuCommand::hideRealm},
        {"Gérer les mots de passe…", MenuCommand::manageVault},
        {"Configurer CAPTCHA…", MenuCommand::configureCaptcha},
        {"Supprimer…", MenuCommand::removeRealm},
    };
    QSignalSpy chosen(&menu, &StatusMenu::commandChosen);
    std::vector<std::pair<QString, MenuCommand>> delivered;
    for (QAction* entry : submenu->actions()) {
        if (entry->isSeparator()) {
            continue;
        }
        const qsizetype before = chosen.count();
        entry->setEnabled(true);  // the wiring, whatever the realm's state allows now
        entry->trigger();
        ASSERT_TRUE(chosen.count() > before || chosen.wait(5000)) << entry->text().toStdString();
        EXPECT_EQ(chosen.last().at(1).toString(), "r2") << entry->text().toStdString();
        delivered.emplace_back(entry->text(), chosen.last().at(0).value<MenuCommand>());
    }
    EXPECT_EQ(delivered, expected);
}

TEST(StatusMenu, LayoutWaitsWhileOpenAndIsAppliedWhenItCloses) {
    StatusMenu menu;
    menu.menu()->popup(QPoint(0, 0));
    menu.showRealms({realm("r1")});
    EXPECT_TRUE(menu.hasDeferredLayout());
    EXPECT_EQ(titles(menu.menu()), QStringList{"Chargement des realms de Quillmar Browser…"});
    menu.showError("boom");  // the newest layout wins
    menu.menu()->hide();
    ASSERT_TRUE(testing::processEventsUntil([&] { return !menu.hasDeferredLayout(); }));
    EXPECT_EQ(titles(menu.menu()), (QStringList{"État indisponible : boom", "---", "Quitter"}));
}

TEST(StatusMenu, LayoutIsNotDeferredForeverWhileTheMenuStaysOpen) {
    StatusMenu menu;
    menu.setDeferredLayoutLimitForTesting(50);
    menu.menu()->popup(QPoint(0, 0));
    menu.showRealms({});
    ASSERT_TRUE(menu.hasDeferredLayout());
    ASSERT_TRUE(testing::processEventsUntil([&] { return !menu.hasDeferredLayout(); }));
    EXPECT_EQ(titles(menu.menu()),
              (QStringList{"REALMS (Quillmar Browser)", "  (Aucun realm)", "---", "Quitter"}));
    EXPECT_FALSE(menu.isOpen());
}

// A refresh keeps each listed realm's row and submenu (what a tray host or an open menu holds on
// to) and only changes what changed; realms that leave take their entries with them.
TEST(StatusMenu, ARefreshUpdatesEachRealmsOwnRowInPlace) {
    StatusMenu menu;
    QuillmarRealm a = realm("a");
    QuillmarRealm b = realm("b");
    QuillmarRealm c = realm("c");
    menu.showRealms({a, b, c});
    QAction* rowA = menu.menu()->actions().at(1);
    QAction* rowC = menu.menu()->actions().at(3);
    QMenu* submenuA = openedSubmenu(rowA);
    QAction* startA = submenuA->actions().at(0);
    ASSERT_TRUE(startA->isEnabled());
    QSignalSpy changedA(startA, &QAction::changed);

    menu.showRealms({a, b, c});  // nothing changed: nothing is touched
    EXPECT_EQ(changedA.count(), 0);

    a.observedState = "running";
    c.displayName = "Cé";
    const QuillmarRealm d = realm("d");
    menu.showRealms({c, a, d});
    EXPECT_EQ(titles(menu.menu()), (QStringList{"REALMS (Quillmar Browser)", "Cé — Arrêté",
                                                "a — Actif", "d — Arrêté", "---", "Quitter"}));
    EXPECT_EQ(menu.menu()->actions().at(1), rowC);
    EXPECT_EQ(menu.menu()->actions().at(2), rowA);
    EXPECT_EQ(submenuA->actions().at(0), startA);
    EXPECT_FALSE(startA->isEnabled());  // "Démarrer" follows the new state in place
    EXPECT_EQ(openedSubmenu(menu.menu()->actions().at(3))->actions().size(), 13);

    menu.showRealms({});
    EXPECT_EQ(titles(menu.menu()),
              (QStringList{"REALMS (Quillmar Browser)", "  (Aucun realm)", "---", "Quitter"}));
    menu.showRealms({a});
    EXPECT_EQ(titles(menu.menu()),
              (QStringList{"REALMS (Quillmar Browser)", "a — Actif", "---", "Quitter"}));
}

TEST(StatusMenu, CtrlQOnTheOpenMenuOrASubmenuQuits) {
    StatusMenu menu;
    menu.showRealms({realm("r1")});
    QSignalSpy chosen(&menu, &StatusMenu::commandChosen);
    QTest::keyClick(menu.menu(), Qt::Key_Q, Qt::ControlModifier);
    ASSERT_TRUE(chosen.wait(5000));
    EXPECT_EQ(chosen.at(0).at(0).value<MenuCommand>(), MenuCommand::quit);
    QTest::keyClick(openedSubmenu(menu.menu()->actions().at(1)), Qt::Key_Q, Qt::ControlModifier);
    ASSERT_TRUE(chosen.wait(5000));
    EXPECT_EQ(chosen.at(1).at(0).value<MenuCommand>(), MenuCommand::quit);
}

// Names and error texts come from the control tool: they are shown as written, on one line, and
// cannot reorder the entry.
TEST(StatusMenu, EntriesShowTextsLiterally) {
    struct Case {
        std::string name;
        QString row;  // the entry's text, where "&&" shows as one "&"
    };
    const Case cases[] = {
        {"R&D équipe", "R&&D équipe — Arrêté"},
        {"Tab\there", "Tab here — Arrêté"},
        {"deux\nlignes", "deux lignes — Arrêté"},
        {"abc\u202Edef\u2066x\u2069", "abcdefx — Arrêté"},
    };
    for (const Case& c : cases) {
        StatusMenu menu;
        QuillmarRealm r = realm("r1");
        r.displayName = c.name;
        menu.showRealms({r});
        const QAction* row = menu.menu()->actions().at(1);
        EXPECT_EQ(row->text(), c.row) << c.name;
    }
    StatusMenu menu;
    menu.showError("refus & [truncated]\u202E");
    EXPECT_EQ(menu.menu()->actions().at(0)->text(), "État indisponible : refus && [truncated]");
}

TEST(StatusMenu, LongErrorIsElidedInTheMiddleWithTheWholeTextAsTooltip) {
    StatusMenu menu;
    const std::string trace = "Error: Cannot find module '/x/control.mjs'\n" +
                              std::string(600, 'z') + "\n    at node:internal/end";
    menu.showError(trace);
    const QAction* line = menu.menu()->actions().at(0);
    // Both ends stay: what failed, and where.
    EXPECT_TRUE(line->text().startsWith(QString::fromUtf8("État indisponible : E")));
    EXPECT_TRUE(line->text().endsWith("end"));
    EXPECT_TRUE(line->text().contains(QChar(0x2026)));
    EXPECT_LT(line->text().size(), 300);
    EXPECT_TRUE(line->toolTip().contains(QString(600, 'z')));
    EXPECT_LE(QFontMetrics(menu.menu()->font()).horizontalAdvance(line->text()),
              menu.menu()->screen()->availableGeometry().width() / 2);
}

}  // namespace
}  // namespace quillmar
