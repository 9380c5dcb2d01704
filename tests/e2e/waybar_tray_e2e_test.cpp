// The launcher under a real StatusNotifierItem host: waybar's tray on a headless sway, the
// launcher on Qt's Wayland platform, driven with a virtual mouse and looked at with grim. waybar
// draws the menu it reads over com.canonical.dbusmenu; the test finds its entries in screenshots.

#include "tests/e2e/wayland_session.h"

#include <QImage>
#include <QPoint>
#include <QRect>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <iostream>

namespace quillmar {
namespace {

using namespace std::chrono_literals;
using testing::WaylandSession;
using Clock = std::chrono::steady_clock;

constexpr int kBarHeight = 26;

int brightness(QRgb pixel) {
    return (qRed(pixel) * 299 + qGreen(pixel) * 587 + qBlue(pixel) * 114) / 1000;
}

// The tray icon: light pixels at the right end of the bar (the clock is at the left end).
std::optional<QPoint> trayIcon(const QImage& shot) {
    QRect box;
    int count = 0;
    for (int y = 0; y < kBarHeight && y < shot.height(); ++y) {
        for (int x = std::max(0, shot.width() - 60); x < shot.width(); ++x) {
            if (brightness(shot.pixel(x, y)) > 150) {
                box = box.united(QRect(x, y, 1, 1));
                ++count;
            }
        }
    }
    return count >= 6 ? std::optional<QPoint>(box.center()) : std::nullopt;
}

// Where `after` differs from `before` inside `within`, away from the pointer (drawn in both).
QRect changed(const QImage& before, const QImage& after, const QRect& within, QPoint pointer) {
    QRect box;
    const QRect area = within.intersected(after.rect()).intersected(before.rect());
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            if ((QPoint(x, y) - pointer).manhattanLength() < 48) {
                continue;
            }
            if (std::abs(brightness(before.pixel(x, y)) - brightness(after.pixel(x, y))) > 40) {
                box = box.united(QRect(x, y, 1, 1));
            }
        }
    }
    return box;
}

// The vertical centres of a drawn menu's entries: bands of rows that hold dark ink (text, the
// submenu arrows) on the menu's light background. Separators are light lines and hold none.
std::vector<int> entryCentres(const QImage& shot, const QRect& menu) {
    std::vector<int> centres;
    int bandStart = -1;
    int lastInk = -100;
    const auto close = [&] {
        if (bandStart >= 0) {
            centres.push_back((bandStart + lastInk) / 2);
        }
    };
    for (int y = menu.top() + 2; y < menu.bottom() - 1; ++y) {
        bool ink = false;
        for (int x = menu.left() + 6; x < menu.right() - 6 && !ink; ++x) {
            ink = brightness(shot.pixel(x, y)) < 170;
        }
        if (!ink) {
            continue;
        }
        if (y - lastInk > 4) {  // an accent sits two rows above its letter: one band
            close();
            bandStart = y;
        }
        lastInk = y;
    }
    close();
    return centres;
}

class WaybarTray : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(session_.ready()) << session_.log("sway.log") << session_.log("bus.log");
    }

    // Opens the tray menu with a left click and returns where waybar drew it.
    QRect openMenu(const QPoint& icon, const std::string& shot) {
        session_.moveTo(icon.x(), icon.y());
        const QImage before = session_.screenshot();
        EXPECT_TRUE(session_.pointer("click left"));
        QRect menu;
        WaylandSession::waitFor(
            [&] {
                const QImage after = session_.screenshot();
                menu = changed(before, after, QRect(0, kBarHeight + 1, 1024, 640), icon);
                return menu.height() > 100 && entryCentres(after, menu).size() == 7;
            },
            WaylandSession::kUiTimeout);
        session_.screenshot(shot);
        return menu;
    }

    WaylandSession session_;
};

TEST_F(WaybarTray, ALateBarShowsTheIconAndItsMenuOpensAVaultWindowAndQuits) {
    session_.startLauncher();
    // The first refresh is done once every demo realm's status was asked for.
    ASSERT_TRUE(WaylandSession::waitFor([&] { return session_.commandCount("status") >= 5; },
                                        WaylandSession::kStartTimeout))
        << session_.log("launcher.log");
    const std::string item =
        "StatusNotifierItem-" + std::to_string(session_.launcher()->pid()) + "-quillmar";

    // The bar comes after the launcher, as when autostart and the panel race.
    const auto barStarted = Clock::now();
    session_.startBar();
    ASSERT_TRUE(WaylandSession::waitFor(
        [&] { return session_.registeredItems().find(item) != std::string::npos; },
        WaylandSession::kStartTimeout))
        << session_.log("waybar.log");
    const auto registered = Clock::now();
    std::optional<QPoint> icon;
    ASSERT_TRUE(WaylandSession::waitFor(
        [&] { return (icon = trayIcon(session_.screenshot())).has_value(); },
        WaylandSession::kUiTimeout));
    const auto drawn = Clock::now();
    using std::chrono::duration_cast;
    using std::chrono::milliseconds;
    std::cout << "late bar: item registered after "
              << duration_cast<milliseconds>(registered - barStarted).count()
              << " ms, icon drawn after " << duration_cast<milliseconds>(drawn - barStarted).count()
              << " ms\n";
    session_.screenshot("waybar_icon");

    // The bar restarts: the icon comes back with it.
    session_.stopBar();
    session_.startBar();
    ASSERT_TRUE(WaylandSession::waitFor(
        [&] { return session_.registeredItems().find(item) != std::string::npos; },
        WaylandSession::kStartTimeout));
    ASSERT_TRUE(WaylandSession::waitFor(
        [&] { return (icon = trayIcon(session_.screenshot())).has_value(); },
        WaylandSession::kUiTimeout));

    // A left click opens the menu where the bar puts it: drawn by waybar, not a window of ours.
    QRect menu = openMenu(*icon, "waybar_menu");
    QImage shot = session_.screenshot();
    std::vector<int> entries = entryCentres(shot, menu);
    ASSERT_EQ(entries.size(), 7u) << "header, five realms and Quitter";
    EXPECT_EQ(session_.windows().find("\"app_id\": \"quillmar-launcher\""), std::string::npos);

    // Archives (the first row) opens its submenu beside the menu.
    const QPoint archives(menu.center().x(), entries[1]);
    session_.moveTo(archives.x(), archives.y());
    QRect submenu;
    WaylandSession::waitFor(
        [&] {
            const QImage after = session_.screenshot();
            submenu =
                changed(shot, after, QRect(0, kBarHeight + 1, menu.left() - 1, 640), archives);
            return submenu.height() > 150 && entryCentres(after, submenu).size() == 10;
        },
        WaylandSession::kUiTimeout);
    const QImage withSubmenu = session_.screenshot("waybar_submenu");
    const std::vector<int> actions = entryCentres(withSubmenu, submenu);
    ASSERT_EQ(actions.size(), 10u) << "the ten entries of a realm's submenu";

    // "Gérer les mots de passe…", the eighth entry, opens the realm's vault window.
    ASSERT_TRUE(session_.click(submenu.center().x(), actions[7]));
    ASSERT_TRUE(WaylandSession::waitFor(
        [&] { return session_.windows().find("Coffre — Archives") != std::string::npos; },
        WaylandSession::kUiTimeout))
        << session_.windows();
    session_.screenshot("waybar_vault_window");
    // Closed as its title bar's button would; the menu is then found on a bare desktop again (a
    // window losing focus to the menu would change colour too).
    session_.swaymsg({"[app_id=\"quillmar-launcher\"]", "kill"});
    ASSERT_TRUE(WaylandSession::waitFor(
        [&] { return session_.windows().find("Coffre — Archives") == std::string::npos; },
        WaylandSession::kUiTimeout));

    // "Quitter", the last entry, ends the launcher; its item leaves the bar.
    menu = openMenu(*icon, "waybar_menu_again");
    entries = entryCentres(session_.screenshot(), menu);
    ASSERT_EQ(entries.size(), 7u);
    ASSERT_TRUE(session_.click(menu.center().x(), entries.back()));
    EXPECT_EQ(session_.launcher()->waitForExit(20s), std::optional<int>(0));
    EXPECT_TRUE(WaylandSession::waitFor(
        [&] { return session_.registeredItems().find(item) == std::string::npos; },
        WaylandSession::kUiTimeout));
}

}  // namespace
}  // namespace quillmar
