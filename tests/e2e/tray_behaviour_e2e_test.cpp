// The tray as a user meets it on a real X server with an XEmbed tray: Ctrl+Q on the open menu,
// names shown as written, a long control-tool error, and a link opened while the lock directory
// was made group-writable.

#include "tests/e2e/desktop_session.h"
#include "tests/support/control_tool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include <sys/stat.h>

namespace quillmar {
namespace {

using namespace std::chrono_literals;
using testing::DesktopSession;
using Command = std::vector<std::string>;

// `SetUp` only checks the desktop. Each test starts the launcher itself through
// `startAndWaitForTheList`, so it can first shape HOME: control-tool settings, or the lock
// directory and its mode.
class TrayBehaviour : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(desktop_.ready()) << "Xvfb or trayer did not start"; }

    // Waits up to 10 s for the tray icon, then up to 15 s for at least `listCommands` "list"
    // commands. `icon_` is set here, and `openMenu` dereferences it, so `openMenu` must only run
    // after this.
    void startAndWaitForTheList(int listCommands = 1) {
        desktop_.startLauncher();
        ASSERT_TRUE(DesktopSession::waitFor(
            [&] { return (icon_ = desktop_.trayIcon()).has_value(); }, 10s));
        ASSERT_TRUE(DesktopSession::waitFor([&] { return countOf("list") >= listCommands; }, 15s));
    }
    int countOf(const std::string& verb) { return desktop_.commandCount(verb); }
    void openMenu() { ASSERT_TRUE(desktop_.openTrayMenu(*icon_)); }
    // Width of the widest visible window of the launcher (its open menu).
    int widestLauncherWindow() {
        int widest = 0;
        for (const std::string& id : desktop_.visibleLauncherWindows()) {
            const std::string geometry = desktop_.run({"xdotool", "getwindowgeometry", id}).output;
            const auto at = geometry.find("Geometry: ");
            if (at != std::string::npos) {
                // `xdotool` prints a line such as "Geometry: 412x230". The 10 characters skipped
                // are "Geometry: ", and `stoi` stops at the 'x', giving 412. A window with no such
                // line adds nothing, so the result is 0 when nothing is visible.
                widest = std::max(widest, std::stoi(geometry.substr(at + 10)));
            }
        }
        return widest;
    }

    DesktopSession desktop_;
    std::optional<testing::WindowGeometry> icon_;
};

TEST_F(TrayBehaviour, NamesReadAsWrittenAndCtrlQOnTheOpenMenuQuits) {
    // Both names are set before the launcher starts, so its first list already carries the
    // ampersand and the tab.
    desktop_.control({"dev", "set", "archives", "display_name", "R&D équipe"});
    desktop_.control({"dev", "set", "collecte", "display_name", "Tab\there"});
    startAndWaitForTheList();
    // Five status commands mean the rows are filled before the menu opens.
    ASSERT_TRUE(DesktopSession::waitFor([&] { return countOf("status") >= 5; }, 15s));
    openMenu();
    desktop_.screenshot("tray_literal_names");
    desktop_.run({"xdotool", "key", "ctrl+q"});
    // Ctrl+Q reaches the launcher while its menu holds the keyboard, and it must exit with status
    // 0 within 5 s.
    EXPECT_EQ(desktop_.launcher()->waitForExit(5s), std::optional<int>(0));
}

TEST_F(TrayBehaviour, LongControlToolErrorKeepsTheMenuInsideTheScreen) {
    // One error line followed by 30 stack lines makes an error text far wider and taller than the
    // screen.
    std::string trace =
        "Error: Cannot find module '/opt/quillmar/Contents/Resources/macos/"
        "control.mjs'";
    for (int i = 0; i < 30; ++i) {
        trace += "\n    at Module._resolveFilename (node:internal/modules/cjs/loader:1145:15)";
    }
    // The "list" command is made to fail with this trace as its error message.
    desktop_.control({"dev", "fail-command", "list", "100", "1", trace});
    startAndWaitForTheList();
    openMenu();
    int widest = 0;
    // The menu's geometry may not be readable the moment it maps, so the width is retried and the
    // last value is kept.
    ASSERT_TRUE(DesktopSession::waitFor([&] { return (widest = widestLauncherWindow()) > 0; }, 5s));
    desktop_.screenshot("tray_long_error");
    // 1024 is the width of the Xvfb screen the session starts. In integer arithmetic, 1024 * 6 /
    // 10 is 614.
    EXPECT_LE(widest, 1024 * 6 / 10);  // about half the screen, never off it
}

TEST_F(TrayBehaviour, LinkReachesTheConsentDialogWhenTheLockDirectoryWasGroupWritable) {
    // The directory is made before the launcher starts, so the launcher finds it already
    // group-writable.
    const auto directory = desktop_.home().path() / "Library/Application Support/Quillmar Browser";
    std::filesystem::create_directories(directory);
    ASSERT_EQ(::chmod(directory.c_str(), 0775), 0);  // what mkdir -p gives under umask 002
    startAndWaitForTheList();
    testing::SpawnedProcess second(
        {QUILLMAR_LAUNCHER_PATH,
         "quillmar-browser://pair?origin=https://app.example&ticket=tk-775&realm=nouveau"},
        desktop_.env(), QUILLMAR_SOURCE_DIR);
    // The second launcher hands the link to the running one and exits with status 0.
    EXPECT_EQ(second.waitForExit(5s), std::optional<int>(0));
    ASSERT_TRUE(
        DesktopSession::waitFor([&] { return desktop_.visibleLauncherDialogs() == 1; }, 10s));
    desktop_.screenshot("tray_link_after_0775");
    desktop_.run({"xdotool", "key", "Escape"});  // "Refuser"
    EXPECT_TRUE(
        DesktopSession::waitFor([&] { return desktop_.visibleLauncherDialogs() == 0; }, 5s));
    // The consent was refused, so no recorded command may have "pair" as its second word.
    for (const Command& c : testing::receivedCommands(desktop_.home().str())) {
        EXPECT_FALSE(c.size() >= 2 && c[1] == "pair");
    }
}

}  // namespace
}  // namespace quillmar
