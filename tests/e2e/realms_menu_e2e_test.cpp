// The realms menu of the running launcher, driven with the mouse and keyboard as a person would;
// what the development control tool was asked is the proof.

#include "tests/e2e/desktop_session.h"
#include "tests/support/control_tool.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace quillmar {
namespace {

using namespace std::chrono_literals;
using testing::DesktopSession;
using Command = std::vector<std::string>;

class RealmsMenu : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(desktop_.ready()) << "Xvfb or trayer did not start";
        desktop_.startLauncher();
        ASSERT_TRUE(DesktopSession::waitFor(
            [&] { return (icon_ = desktop_.trayIcon()).has_value(); }, 10s));
        // The first refresh is done once every demo realm's status was asked for.
        ASSERT_TRUE(
            DesktopSession::waitFor([&] { return desktop_.commandCount("status") >= 5; }, 15s));
    }

    int countOf(const std::string& verb) { return desktop_.commandCount(verb); }
    bool received(const Command& command) { return desktop_.received(command); }
    void openMenu() { ASSERT_TRUE(desktop_.openTrayMenu(*icon_)); }
    void keys(std::vector<std::string> names) { desktop_.keys(std::move(names)); }

    DesktopSession desktop_;
    std::optional<testing::WindowGeometry> icon_;
};

TEST_F(RealmsMenu, StartFromTheSubmenuRunsTheCommandAndAFailureShowsAnAlert) {
    // Rows are sorted: Archives (stopped) first, then Local (running).
    openMenu();
    keys({"Down", "Right"});
    desktop_.screenshot("realms_menu_submenu");
    keys({"Return"});  // "Démarrer", the first enabled entry of a stopped realm
    EXPECT_TRUE(DesktopSession::waitFor(
        [&] {
            return received({"realms", "start", "archives"});
        },
        5s));

    // A failing stop on Local: its alert is a new window of the launcher; Return dismisses it.
    desktop_.control({"dev", "fail-command", "stop", "1", "1", "moteur indisponible"});
    openMenu();
    keys({"Down", "Down", "Right"});
    desktop_.screenshot("realms_menu_second");
    keys({"Return"});  // "Arrêter", the first enabled entry of a running realm
    EXPECT_TRUE(DesktopSession::waitFor(
        [&] {
            return received({"realms", "stop", "local"});
        },
        5s))
        << desktop_.control({"dev", "commands"}).output;
    ASSERT_TRUE(
        DesktopSession::waitFor([&] { return desktop_.visibleLauncherDialogs() == 1; }, 5s));
    desktop_.screenshot("realms_failure_alert");
    const int listsBeforeDismissal = countOf("list");
    keys({"Return"});
    EXPECT_TRUE(
        DesktopSession::waitFor([&] { return desktop_.visibleLauncherDialogs() == 0; }, 5s));
    // The refresh follows the alert's dismissal.
    EXPECT_TRUE(
        DesktopSession::waitFor([&] { return countOf("list") > listsBeforeDismissal; }, 5s));
    EXPECT_TRUE(desktop_.launcher()->running());
}

}  // namespace
}  // namespace quillmar
