/*
 * Tests that the launcher's tray icon appears on an X desktop session, that its lock directory and
 * file carry owner-only permission bits, and that a second launch exits with status 0 while the
 * first keeps running. It then right-clicks the icon and waits for one more visible launcher
 * window.
 */
#include "tests/e2e/desktop_session.h"

#include <gtest/gtest.h>

#include <filesystem>

#include <sys/stat.h>

namespace quillmar {
namespace {

using namespace std::chrono_literals;
using testing::DesktopSession;

mode_t modeOf(const std::filesystem::path& path) {
    struct stat st {};
    ::stat(path.c_str(), &st);
    // The 07777 mask drops the file-type bits. If stat fails, st stays zeroed, so the result is 0
    // and the expectation fails.
    return st.st_mode & 07777;
}

TEST(TrayStartup, IconSitsInTheTrayMenuOpensAndASecondLaunchLeaves) {
    DesktopSession desktop;
    ASSERT_TRUE(desktop.ready()) << "Xvfb or trayer did not start";
    desktop.startLauncher();

    std::optional<testing::WindowGeometry> icon;
    // Each poll stores the lookup in icon, so the checks below use the geometry that was found.
    ASSERT_TRUE(
        DesktopSession::waitFor([&] { return (icon = desktop.trayIcon()).has_value(); }, 10s))
        << desktop.tree();
    EXPECT_GE(icon->width, 16);
    EXPECT_LE(icon->width, 32);

    const auto lockDir = desktop.home().path() / "Library/Application Support/Quillmar Browser";
    EXPECT_EQ(modeOf(lockDir), 0700u);
    EXPECT_EQ(modeOf(lockDir / "launcher.lock"), 0600u);

    // A second launch leaves at once with status 0, the first keeps its icon.
    testing::SpawnedProcess second({QUILLMAR_LAUNCHER_PATH}, desktop.env(), QUILLMAR_SOURCE_DIR);
    EXPECT_EQ(second.waitForExit(2s), std::optional<int>(0));
    EXPECT_TRUE(desktop.launcher()->running());

    // A right click on the icon opens the status menu as a window of the launcher.
    const auto before = desktop.visibleLauncherWindows().size();
    // Integer centre of the icon: x 100 and width 24 give 112.
    const std::string x = std::to_string(icon->x + icon->width / 2);
    const std::string y = std::to_string(icon->y + icon->height / 2);
    desktop.run({"xdotool", "mousemove", x, y, "click", "3"});
    EXPECT_TRUE(DesktopSession::waitFor(
        [&] { return desktop.visibleLauncherWindows().size() > before; }, 5s));
    desktop.screenshot("tray_startup_menu");
    desktop.run({"xdotool", "key", "Escape"});
}

}  // namespace
}  // namespace quillmar
