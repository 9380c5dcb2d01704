// The vault window of the running launcher, opened from the tray menu as a person would: one
// window per realm, raised again by the menu entry, and replaced when the realm is re-created.
// The development control tool's record of what it was asked shows each load.

#include "tests/e2e/desktop_session.h"
#include "tests/support/control_tool.h"

#include <gtest/gtest.h>
#include <boost/json.hpp>

#include <algorithm>
#include <sstream>

namespace quillmar {
namespace {

using namespace std::chrono_literals;
using testing::DesktopSession;
namespace json = boost::json;

constexpr const char* kWindowTitle = "Coffre — Archives";

class VaultWindowE2E : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(desktop_.ready()) << "Xvfb or trayer did not start";
        desktop_.startLauncher();
        ASSERT_TRUE(DesktopSession::waitFor(
            [&] { return (icon_ = desktop_.trayIcon()).has_value(); }, 10s));
        // The first refresh is done once every demo realm's status was asked for.
        ASSERT_TRUE(DesktopSession::waitFor([&] { return countOf("realms", "status") >= 5; }, 15s));
        ASSERT_TRUE(DesktopSession::waitFor([&] { return !launcherRunsTheTool(); }, 15s));
    }

    int countOf(const std::string& family, const std::string& verb,
                const std::string& realmCreatedAt = {}) {
        const auto commands = testing::receivedCommands(desktop_.home().str());
        return static_cast<int>(
            std::count_if(commands.begin(), commands.end(), [&](const std::vector<std::string>& c) {
                return c.size() >= 2 && c[0] == family && c[1] == verb &&
                       (realmCreatedAt.empty() ||
                        std::find(c.begin(), c.end(), realmCreatedAt) != c.end());
            }));
    }
    int vaultLoads() { return countOf("vault", "grants"); }

    bool launcherRunsTheTool() {
        return !desktop_
                    .run({"pgrep", "-P", std::to_string(desktop_.launcher()->pid()), "-f",
                          "control.mjs"})
                    .output.empty();
    }

    std::string archivesStamp() {
        const json::value list = json::parse(desktop_.control({"realms", "list", "--json"}).output);
        for (const json::value& realm : list.at("realms").as_array()) {
            if (realm.at("realm_id") == "archives") {
                return std::string(realm.at("created_at").as_string());
            }
        }
        return {};
    }

    // Visible windows titled like the Archives vault window.
    std::vector<std::string> vaultWindows() {
        const ProcessResult r =
            desktop_.run({"xdotool", "search", "--onlyvisible", "--name", kWindowTitle});
        std::vector<std::string> ids;
        std::istringstream lines(r.output);
        for (std::string id; std::getline(lines, id);) {
            ids.push_back(id);
        }
        return ids;
    }

    // "Gérer les mots de passe…" of Archives, the first row. In the submenu of a stopped realm
    // the enabled entries are Démarrer, Redémarrer, Visible, Invisible, then the vault entry.
    void useMenuEntry() {
        ASSERT_TRUE(desktop_.openTrayMenu(*icon_));
        desktop_.keys({"Down", "Right", "Down", "Down", "Down", "Down"});
        desktop_.screenshot("vault_menu_entry");
        desktop_.keys({"Return"});
    }

    // Waits for the window's load (the five list commands) to end.
    void waitForLoad(int loadsBefore) {
        ASSERT_TRUE(DesktopSession::waitFor([&] { return vaultLoads() > loadsBefore; }, 10s));
        ASSERT_TRUE(DesktopSession::waitFor([&] { return !launcherRunsTheTool(); }, 20s));
    }

    DesktopSession desktop_;
    std::optional<testing::WindowGeometry> icon_;
};

TEST_F(VaultWindowE2E, TheMenuEntryOpensOneWindowRaisesItAgainAndReplacesItForANewRealm) {
    useMenuEntry();
    ASSERT_TRUE(DesktopSession::waitFor([&] { return vaultWindows().size() == 1; }, 10s))
        << desktop_.tree();
    const std::string first = vaultWindows().front();
    EXPECT_EQ(desktop_.run({"xdotool", "getwindowname", first}).output, std::string(kWindowTitle));
    waitForLoad(0);
    const std::string stamp = archivesStamp();
    EXPECT_EQ(countOf("vault", "credentials", stamp), 1);
    desktop_.screenshot("vault_window_passwords");

    // The Passkeys tab, clicked where it sits at the top of the window.
    std::string geometry = desktop_.run({"xdotool", "getwindowgeometry", "--shell", first}).output;
    int x = 0;
    int y = 0;
    std::istringstream fields(geometry);
    for (std::string line; std::getline(fields, line);) {
        if (line.rfind("X=", 0) == 0) {
            x = std::stoi(line.substr(2));
        } else if (line.rfind("Y=", 0) == 0) {
            y = std::stoi(line.substr(2));
        }
    }
    desktop_.run(
        {"xdotool", "mousemove", std::to_string(x + 168), std::to_string(y + 30), "click", "1"});
    desktop_.screenshot("vault_window_passkeys");

    // The entry again: the same window, raised and reloaded; still only one.
    useMenuEntry();
    waitForLoad(1);
    EXPECT_EQ(vaultWindows(), std::vector<std::string>{first});
    EXPECT_EQ(countOf("vault", "credentials", stamp), 2);

    // Re-created under the same identifier: the next status refresh closes the old window, and
    // the entry opens a new one bound to the new incarnation.
    desktop_.control({"dev", "recreate", "archives"});
    const std::string newStamp = archivesStamp();
    ASSERT_NE(newStamp, stamp);
    ASSERT_TRUE(DesktopSession::waitFor([&] { return vaultWindows().empty(); }, 20s))
        << desktop_.tree();
    ASSERT_TRUE(DesktopSession::waitFor([&] { return !launcherRunsTheTool(); }, 20s));
    useMenuEntry();
    ASSERT_TRUE(DesktopSession::waitFor([&] { return vaultWindows().size() == 1; }, 10s))
        << desktop_.tree();
    EXPECT_NE(vaultWindows().front(), first);
    waitForLoad(2);
    EXPECT_EQ(countOf("vault", "credentials", newStamp), 1);
    desktop_.screenshot("vault_window_recreated");
    EXPECT_TRUE(desktop_.launcher()->running());
}

}  // namespace
}  // namespace quillmar
