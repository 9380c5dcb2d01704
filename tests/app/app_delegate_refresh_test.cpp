// The status refresh and menu through the real delegate against the development control tool.

#include "app/status_refresh.h"
#include "tests/app/delegate_fixture.h"

namespace quillmar {
namespace {

using testing::DelegateWithControlTool;
using testing::MenuEntry;
using testing::titlesOf;

using RefreshMenu = DelegateWithControlTool;

TEST_F(RefreshMenu, ListsEveryRealmSortedWithItsStateAndSubmenuRules) {
    control({"dev", "wait-human", "equipe-ventes", "captcha"});
    control({"dev", "add", "odd", "Zèbre"});
    control({"dev", "set", "odd", "observed_state", "paused"});
    control({"dev", "set", "odd", "render", "hybrid"});
    refreshAndWait();

    EXPECT_EQ(titlesOf(delegate_->statusMenu()),
              (std::vector<std::string>{
                  "REALMS (Quillmar Browser)", "Archives — Arrêté", "Local — Actif",
                  "Portail partenaire — Arrêté", "Zèbre — Arrêté", "collecte nocturne — Planté",
                  "Équipe ventes — En attente humaine ⚠️", "---", "Quitter"}));
    EXPECT_FALSE(delegate_->statusMenu()->actions().front()->isEnabled());
    EXPECT_EQ(delegate_->statusMenu()->actions().back()->shortcut().toString(), "Ctrl+Q");

    // Enabled and checked states of the submenu, per realm state and render.
    struct Rule {
        std::string realmId;
        bool start, stop, open, close, visibleChecked, invisibleChecked;
    };
    const Rule rules[] = {
        {"local", false, true, true, true, true, false},
        {"archives", true, false, false, false, false, true},
        {"collecte", true, false, false, false, false, true},
        {"odd", false, false, false, false, false, false},
    };
    for (const Rule& r : rules) {
        QMenu* menu = submenuOf(r.realmId);
        ASSERT_NE(menu, nullptr) << r.realmId;
        const QList<QAction*> a = menu->actions();
        ASSERT_EQ(a.size(), 13);
        const std::vector<std::string> expectedTitles = {"Démarrer",
                                                         "Arrêter",
                                                         "Redémarrer",
                                                         "---",
                                                         "Visible",
                                                         "Invisible",
                                                         "Ouvrir une fenêtre (temporaire)",
                                                         "Refermer la fenêtre",
                                                         "---",
                                                         "Gérer les mots de passe…",
                                                         "Configurer CAPTCHA…",
                                                         "---",
                                                         "Supprimer…"};
        EXPECT_EQ(titlesOf(menu), expectedTitles);
        EXPECT_EQ(a[0]->isEnabled(), r.start) << r.realmId;
        EXPECT_EQ(a[1]->isEnabled(), r.stop) << r.realmId;
        EXPECT_TRUE(a[2]->isEnabled());
        EXPECT_EQ(a[4]->isChecked(), r.visibleChecked) << r.realmId;
        EXPECT_EQ(a[5]->isChecked(), r.invisibleChecked) << r.realmId;
        EXPECT_TRUE(a[4]->isEnabled() && a[5]->isEnabled());
        EXPECT_EQ(a[6]->isEnabled(), r.open) << r.realmId;
        EXPECT_EQ(a[7]->isEnabled(), r.close) << r.realmId;
        // What each entry delivers when triggered is checked with the status menu alone.
        for (int i = 0; i < 13; ++i) {
            if (a[i]->isSeparator()) {
                continue;
            }
            EXPECT_EQ(a[i]->data().toString().toStdString(), r.realmId);
            EXPECT_TRUE(a[i]->shortcut().isEmpty());
        }
    }
    // Built on its own the submenu carries the display name; once attached, Qt shows the row
    // title in its place (a menu's title and its entry's text are one and the same there).
    EXPECT_EQ(delegate_->makeRealmControlMenu(delegate_->realms().back())->title(),
              QString::fromUtf8("Équipe ventes"));
}

TEST_F(RefreshMenu, EmptyListShowsThePlaceholder) {
    for (const char* id : {"local", "equipe-ventes", "archives", "collecte", "partenaire"}) {
        control({"dev", "drop", id});
    }
    refreshAndWait();
    EXPECT_EQ(testing::entriesOf(delegate_->statusMenu()),
              (std::vector<MenuEntry>{{"REALMS (Quillmar Browser)", false},
                                      {"  (Aucun realm)", false},
                                      {"---", true},
                                      {"Quitter", true}}));
}

TEST_F(RefreshMenu, ListFailureShowsTheCleanedErrorOrTheFallback) {
    control({"dev", "fail-command", "list", "1", "1"});
    refreshAndWait();
    EXPECT_EQ(testing::entriesOf(delegate_->statusMenu()),
              (std::vector<MenuEntry>{
                  {"État indisponible : La commande de liste des realms a échoué.", false},
                  {"---", true},
                  {"Quitter", true}}));
    EXPECT_TRUE(delegate_->realms().empty());

    const std::string token(64, 'f');
    control({"dev", "fail-command", "list", "1", "3", "refused: Bearer abc.def " + token});
    refreshAndWait();
    EXPECT_EQ(titlesOf(delegate_->statusMenu()).front(), "État indisponible : refused: *** ***");
}

TEST_F(RefreshMenu, RealmWhoseStatusFailsKeepsItsListState) {
    control({"dev", "wait-human", "local", "login"});
    control({"dev", "fail-command", "status", "5", "1", "status unavailable"});
    refreshAndWait();
    EXPECT_EQ(titlesOf(delegate_->statusMenu())[2], "Local — Actif");  // no wait, no ⚠️
}

TEST_F(RefreshMenu, OnlyTheNewestRefreshIsApplied) {
    // The first refresh's list is slow and fails; the second, started while it waits, succeeds.
    control({"dev", "delay-next", "1", "1500", "--only", "list"});
    control({"dev", "fail-command", "list", "1", "1", "stale result"});
    delegate_->refreshStatusAsync();
    ASSERT_TRUE(testing::processEventsUntil(
        [&] { return !testing::receivedCommands(home_.str()).empty(); }));
    refreshAndWait();
    const int appliedAfterSecond = applied_;
    // Once every worker has ended, whatever they posted is delivered by one round of events.
    ASSERT_TRUE(pool_.waitForIdle(20000));
    QCoreApplication::processEvents();
    EXPECT_EQ(applied_, appliedAfterSecond);
    EXPECT_EQ(titlesOf(delegate_->statusMenu()).front(), "REALMS (Quillmar Browser)");
}

TEST_F(RefreshMenu, TimerTickLetsTheRefreshInFlightFinish) {
    // A slow control tool: a tick that superseded the refresh in flight would keep the menu
    // stale for ever once every refresh takes longer than the interval.
    control({"dev", "delay-next", "1", "1500", "--only", "list"});
    const int before = applied_;
    delegate_->refreshStatusAsync();
    const std::int64_t fence = delegate_->refreshFence();
    delegate_->statusRefresh().refreshIfIdle();  // what the timer does
    EXPECT_EQ(delegate_->refreshFence(), fence);
    ASSERT_TRUE(testing::processEventsUntil([&] { return applied_ > before; }));
    EXPECT_EQ(titlesOf(delegate_->statusMenu()).front(), "REALMS (Quillmar Browser)");
    delegate_->statusRefresh().refreshIfIdle();
    EXPECT_EQ(delegate_->refreshFence(), fence + 1);
}

TEST_F(RefreshMenu, InconsistentSnapshotIsRetriedAfterAPause) {
    // A status that names another incarnation makes the snapshot inconsistent: nothing is
    // applied, and the refresh runs again about a second later.
    control({"dev", "garbage-next", "1",
             R"({"realm_id":"local","created_at":"another-incarnation"})", "--only", "status"});
    const int before = applied_;
    delegate_->refreshStatusAsync();
    ASSERT_TRUE(testing::processEventsUntil([&] { return applied_ > before; }));
    EXPECT_EQ(delegate_->refreshFence(), 2);
    int lists = 0;
    for (const auto& words : testing::receivedCommands(home_.str())) {
        lists += words.size() >= 2 && words[1] == "list";
    }
    EXPECT_EQ(lists, 2);
    EXPECT_EQ(titlesOf(delegate_->statusMenu()).front(), "REALMS (Quillmar Browser)");
}

}  // namespace
}  // namespace quillmar
