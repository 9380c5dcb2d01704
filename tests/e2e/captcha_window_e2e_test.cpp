// The CAPTCHA settings window of the running launcher, opened from the tray menu and used with
// the keyboard as a person would; the development control tool's own record shows what it got.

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

constexpr const char* kWindowTitle = "Configuration CAPTCHA — Archives";

class CaptchaWindowE2E : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(desktop_.ready()) << "Xvfb or trayer did not start";
        desktop_.startLauncher();
        ASSERT_TRUE(DesktopSession::waitFor(
            [&] { return (icon_ = desktop_.trayIcon()).has_value(); }, 10s));
        // The first refresh is done once every demo realm's status was asked for.
        ASSERT_TRUE(DesktopSession::waitFor([&] { return countOf("status") >= 5; }, 15s));
        std::this_thread::sleep_for(300ms);
    }

    int countOf(const std::string& verb, const std::string& subVerb = {}) {
        const auto commands = testing::receivedCommands(desktop_.home().str());
        return static_cast<int>(
            std::count_if(commands.begin(), commands.end(), [&](const std::vector<std::string>& c) {
                return c.size() >= 3 && c[1] == verb && (subVerb.empty() || c[2] == subVerb);
            }));
    }

    void openMenu() { ASSERT_TRUE(desktop_.openTrayMenu(*icon_)); }
    void keys(std::vector<std::string> names) { desktop_.keys(std::move(names)); }

    bool settingsWindowVisible() { return !windowsTitled(kWindowTitle).empty(); }

    // Visible windows of ours with exactly this title (a window and its alert share it).
    std::vector<std::string> windowsTitled(const std::string& title) {
        const ProcessResult r =
            desktop_.run({"xdotool", "search", "--onlyvisible", "--name", "^" + title + "$"});
        std::vector<std::string> ids;
        std::istringstream lines(r.output);
        for (std::string id; std::getline(lines, id);) {
            ids.push_back(id);
        }
        return ids;
    }

    // A visible window titled like `window` (an X id) that is its transient: its alert.
    bool isAlertOf(const std::string& window) {
        const std::string title = desktop_.run({"xdotool", "getwindowname", window}).output;
        std::ostringstream hex;
        hex << "0x" << std::hex << std::stoul(window);
        for (const std::string& id : windowsTitled(title.substr(0, title.find('\n')))) {
            const std::string transient =
                desktop_.run({"xprop", "-id", id, "WM_TRANSIENT_FOR"}).output;
            if (id != window && transient.find(hex.str()) != std::string::npos) {
                return true;
            }
        }
        return false;
    }

    bool launcherRunsACaptchaCommand() {
        const ProcessResult children = desktop_.run(
            {"pgrep", "-f", "-P", std::to_string(desktop_.launcher()->pid()), "realms captcha"});
        return !children.output.empty();
    }

    // What the tool stored for the realm's CAPTCHA settings (a fingerprint, never the key).
    json::value storedCaptcha(const std::string& realmId) {
        const json::value state = json::parse(desktop_.control({"dev", "state"}).output);
        for (const json::value& realm : state.at("realms").as_array()) {
            if (realm.at("realm_id") == realmId.c_str()) {
                const json::value* captcha = realm.as_object().if_contains("captcha");
                return captcha != nullptr ? *captcha : json::value(nullptr);
            }
        }
        return nullptr;
    }

    DesktopSession desktop_;
    std::optional<testing::WindowGeometry> icon_;
};

TEST_F(CaptchaWindowE2E, AKeyTypedAndSavedTravelsOnStandardInputAndTheWindowCloses) {
    // Rows are sorted, Archives first. In its submenu (a stopped realm) the enabled entries are
    // Démarrer, Redémarrer, Visible, Invisible, then the two window entries.
    openMenu();
    keys({"Down", "Right", "Down", "Down", "Down", "Down", "Down"});
    desktop_.screenshot("captcha_menu_entry");
    keys({"Return"});
    ASSERT_TRUE(DesktopSession::waitFor([&] { return settingsWindowVisible(); }, 5s))
        << desktop_.tree();
    const std::string settingsWindow = windowsTitled(kWindowTitle).front();
    // Typing before the state is applied would be undone by it: wait for the read to end.
    ASSERT_TRUE(DesktopSession::waitFor([&] { return countOf("captcha", "get") == 1; }, 10s));
    ASSERT_TRUE(DesktopSession::waitFor([&] { return !launcherRunsACaptchaCommand(); }, 20s));
    std::this_thread::sleep_for(300ms);  // its result comes home and is drawn

    // The key field has the focus; Return saves.
    const std::string key = "cle-e2e-0123456789abcdef";
    desktop_.run({"xdotool", "type", "--delay", "30", key});
    std::this_thread::sleep_for(300ms);
    desktop_.screenshot("captcha_window_typed");
    keys({"Return"});

    // The success alert, the window's own; dismissing it closes the window.
    ASSERT_TRUE(
        DesktopSession::waitFor([&] { return desktop_.visibleLauncherDialogs() == 1; }, 10s));
    EXPECT_TRUE(isAlertOf(settingsWindow));
    desktop_.screenshot("captcha_window_saved_alert");
    keys({"Return"});
    EXPECT_TRUE(DesktopSession::waitFor([&] { return !settingsWindowVisible(); }, 5s));
    EXPECT_EQ(desktop_.visibleLauncherDialogs(), 0);

    // The tool received exactly that key, on a pipe, and it is nowhere in what it was called with.
    const ProcessResult fingerprint =
        desktop_.run({"sh", "-c", "printf '%s' \"$0\" | sha256sum | cut -d' ' -f1", key});
    const json::value captcha = storedCaptcha("archives");
    ASSERT_TRUE(captcha.is_object()) << captcha;
    std::string expected = fingerprint.output;
    expected.erase(expected.find_last_not_of(" \n") + 1);
    ASSERT_EQ(expected.size(), 64u) << fingerprint.output << fingerprint.error;
    EXPECT_EQ(captcha.at("api_key_sha256"), expected.c_str());
    const std::string log = desktop_.control({"dev", "commands"}).output;
    EXPECT_EQ(log.find(key), std::string::npos);
    const json::value entries = json::parse(log);
    int sets = 0;
    for (const json::value& entry : entries.as_array()) {
        const json::array& argv = entry.at("argv").as_array();
        if (argv.size() > 2 && argv[1] == "captcha" && argv[2] == "set") {
            ++sets;
            EXPECT_EQ(entry.at("stdin"), "pipe");
        }
    }
    EXPECT_EQ(sets, 1);
    EXPECT_TRUE(desktop_.launcher()->running());
}

// A save that ends while the vault window's "Ajouter un identifiant" dialog is up: its alert
// waits for that dialog to be answered, then shows over the CAPTCHA window, titled like it.
TEST_F(CaptchaWindowE2E, ASaveEndingUnderAnotherWindowsDialogWaitsForIt) {
    const std::string vaultTitle = "Coffre — Archives";
    openMenu();
    keys({"Down", "Right", "Down", "Down", "Down", "Down", "Return"});
    ASSERT_TRUE(
        DesktopSession::waitFor([&] { return windowsTitled(vaultTitle).size() == 1; }, 10s));
    const std::string vault = windowsTitled(vaultTitle).front();
    openMenu();
    keys({"Down", "Right", "Down", "Down", "Down", "Down", "Down", "Return"});
    ASSERT_TRUE(DesktopSession::waitFor([&] { return settingsWindowVisible(); }, 5s));
    const std::string settings = windowsTitled(kWindowTitle).front();
    ASSERT_TRUE(DesktopSession::waitFor([&] { return countOf("captcha", "get") == 1; }, 10s));
    ASSERT_TRUE(DesktopSession::waitFor([&] { return !launcherRunsACaptchaCommand(); }, 20s));
    std::this_thread::sleep_for(300ms);

    // A slow save, and meanwhile the vault's dialog, opened with the keyboard.
    desktop_.control({"dev", "captcha-fault", "delay", "--ms", "3000", "--only", "set"});
    desktop_.run({"xdotool", "type", "--delay", "30", "cle-pendant-le-dialogue"});
    keys({"Return"});
    ASSERT_TRUE(DesktopSession::waitFor([&] { return countOf("captcha", "set") == 1; }, 10s));
    desktop_.run({"xdotool", "windowfocus", "--sync", vault});
    keys({"Tab", "space"});
    ASSERT_TRUE(DesktopSession::waitFor([&] { return windowsTitled(vaultTitle).size() == 2; }, 10s))
        << "the vault's dialog did not open";
    ASSERT_TRUE(DesktopSession::waitFor([&] { return !launcherRunsACaptchaCommand(); }, 20s));
    std::this_thread::sleep_for(DesktopSession::kUiSettle);
    EXPECT_EQ(windowsTitled(kWindowTitle).size(), 1u) << "the alert did not wait";
    desktop_.screenshot("captcha_alert_waits_for_the_vault_dialog");

    // The dialog answered, the alert shows over its own window.
    keys({"Escape"});
    ASSERT_TRUE(DesktopSession::waitFor([&] { return windowsTitled(vaultTitle).size() == 1; }, 5s));
    ASSERT_TRUE(DesktopSession::waitFor([&] { return isAlertOf(settings); }, 5s))
        << desktop_.tree();
    desktop_.screenshot("captcha_alert_after_the_vault_dialog");
    keys({"Return"});
    EXPECT_TRUE(DesktopSession::waitFor([&] { return !settingsWindowVisible(); }, 5s));
    EXPECT_EQ(countOf("credentials", "add"), 0);
    EXPECT_TRUE(desktop_.launcher()->running());
}

}  // namespace
}  // namespace quillmar
