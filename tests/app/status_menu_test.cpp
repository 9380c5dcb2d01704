// The status menu on its own: what an entry carries and reports, and the layout that waits while
// the menu is open.

#include "app/status_menu.h"
#include "tests/support/qt_wait.h"

#include <QAction>
#include <QMenu>
#include <QSignalSpy>

#include <gtest/gtest.h>

namespace quillmar {
namespace {

QuillmarRealm realm(const std::string& id) {
    return QuillmarRealm(id, "2026-01-01T00:00:00Z", id, "local", std::nullopt, "", "stopped",
                         "stopped", "windowed", false);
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
    QMenu* submenu = menu.menu()->actions().at(1)->menu();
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
    EXPECT_EQ(StatusMenu::commandOf(menu.menu()->actions().back()), MenuCommand::quit);
}

TEST(StatusMenu, LayoutWaitsWhileOpenAndIsAppliedWhenItCloses) {
    StatusMenu menu;
    emit menu.menu()->aboutToShow();
    menu.showRealms({realm("r1")});
    EXPECT_TRUE(menu.hasDeferredLayout());
    EXPECT_EQ(titles(menu.menu()), QStringList{"Chargement des realms de Quillmar Browser…"});
    menu.showError("boom");  // the newest layout wins
    emit menu.menu()->aboutToHide();
    ASSERT_TRUE(testing::processEventsUntil([&] { return !menu.hasDeferredLayout(); }));
    EXPECT_EQ(titles(menu.menu()),
              (QStringList{"État indisponible : boom", "---", "Quitter"}));
}

TEST(StatusMenu, LayoutIsNotDeferredForeverWhenTheHostNeverSaysTheMenuClosed) {
    StatusMenu menu;
    menu.setDeferredLayoutLimitForTesting(50);
    emit menu.menu()->aboutToShow();
    menu.showRealms({});
    ASSERT_TRUE(menu.hasDeferredLayout());
    ASSERT_TRUE(testing::processEventsUntil([&] { return !menu.hasDeferredLayout(); }));
    EXPECT_EQ(titles(menu.menu()),
              (QStringList{"REALMS (Quillmar Browser)", "  (Aucun realm)", "---", "Quitter"}));
    EXPECT_FALSE(menu.isOpen());
}

}  // namespace
}  // namespace quillmar
