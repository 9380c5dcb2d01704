#pragma once

// A throw-away desktop for one test: Xvfb on a free display, trayer as the XEmbed tray, and the
// launcher started from the repository root (so it finds the development control tool) with its
// own HOME. Helpers read the window tree and drive the mouse and keyboard with xdotool.
//
// With accessibility, the session also has a session bus of its own with the accessibility bus on
// it (at-spi-bus-launcher; the registry daemon is started by that bus when first asked for), and
// the launcher exposes its windows there: what a screen reader would read, the tests read with a
// small AT-SPI client (atspi_probe.py).

#include "process/run_subprocess.h"
#include "tests/support/control_tool.h"
#include "tests/support/poll_until.h"
#include "tests/support/spawned_process.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>

#include <unistd.h>

namespace quillmar::testing {

struct WindowGeometry {
    int x = 0;  // absolute, on the root window
    int y = 0;
    int width = 0;
    int height = 0;
};

class DesktopSession {
  public:
    // Generous: on a loaded machine (a CI run, parallel sessions) an X server and a tray can take
    // many seconds to come up.
    static constexpr std::chrono::milliseconds kStartTimeout{45000};
    static constexpr std::chrono::milliseconds kUiTimeout{10000};
    static constexpr std::chrono::milliseconds kUiSettle{400};

    explicit DesktopSession(bool accessibility = false) {
        // Two sessions starting at the same moment may still collide on a display or a tray;
        // the loser is started again rather than failing the test.
        for (int attempt = 0; attempt < 3 && !ready_; ++attempt) {
            ready_ = startServerAndTray(attempt);
            if (!ready_) {
                tray_.reset();
                xvfb_.reset();
            }
        }
        if (ready_ && accessibility) {
            ready_ = startAccessibilityBus();
        }
    }
    ~DesktopSession() {
        launcher_.reset();
        tray_.reset();
        accessibilityBus_.reset();
        sessionBus_.reset();
        xvfb_.reset();
    }

    bool ready() const { return ready_; }
    const std::string& display() const { return display_; }
    const TemporaryDirectory& home() const { return home_; }

    std::vector<std::string> env() const {
        std::vector<std::string> entries = {"DISPLAY=" + display_, "HOME=" + home_.str(),
                                            "QT_QPA_PLATFORM=xcb",
                                            "XDG_RUNTIME_DIR=" + home_.str()};
        if (busAddress_.empty()) {
            entries.push_back("DBUS_SESSION_BUS_ADDRESS=disabled:");
        } else {
            entries.push_back("DBUS_SESSION_BUS_ADDRESS=" + busAddress_);
            entries.push_back("QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1");
        }
        return entries;
    }

    // The launcher, started from the repository root like `scripts/run` does.
    void startLauncher() {
        launcher_ = std::make_unique<SpawnedProcess>(
            std::vector<std::string>{QUILLMAR_LAUNCHER_PATH}, env(), QUILLMAR_SOURCE_DIR,
            home_.str() + "/launcher.log");
    }
    SpawnedProcess* launcher() { return launcher_.get(); }

    ProcessResult run(std::vector<std::string> argv) const {
        // env(1) passes the display (and the session's bus) through an explicit environment.
        std::vector<std::string> args = {"DISPLAY=" + display_, "HOME=" + home_.str()};
        if (!busAddress_.empty()) {
            args.push_back("DBUS_SESSION_BUS_ADDRESS=" + busAddress_);
        }
        args.insert(args.end(), argv.begin(), argv.end());
        return runSubprocess("/usr/bin/env", args);
    }

    // The development control tool, with this session's HOME.
    ProcessResult control(const std::vector<std::string>& words) const {
        return controlTool(home_.str(), words);
    }

    std::string tree() const { return run({"xwininfo", "-root", "-tree"}).output; }
    bool treeContains(const std::string& text) const {
        return tree().find(text) != std::string::npos;
    }

    // The launcher's icon: a window of class quillmar-launcher inside trayer's "panel" window.
    std::optional<WindowGeometry> trayIcon() const {
        std::istringstream lines(tree());
        std::string line;
        int panelIndent = -1;
        static const std::regex geometry(R"((\d+)x(\d+)\+-?\d+\+-?\d+\s+\+(-?\d+)\+(-?\d+))");
        while (std::getline(lines, line)) {
            const auto indent = static_cast<int>(line.find_first_not_of(' '));
            if (line.find("(\"panel\" \"trayer\")") != std::string::npos) {
                panelIndent = indent;
                continue;
            }
            if (panelIndent >= 0 && indent <= panelIndent) {
                panelIndent = -1;
            }
            std::smatch m;
            if (panelIndent >= 0 && line.find("\"quillmar-launcher\"") != std::string::npos &&
                std::regex_search(line, m, geometry)) {
                return WindowGeometry{std::stoi(m[3]), std::stoi(m[4]), std::stoi(m[1]),
                                      std::stoi(m[2])};
            }
        }
        return std::nullopt;
    }

    // Visible top-level windows of the launcher other than its tray icon (menus, dialogs).
    std::vector<std::string> visibleLauncherWindows() const {
        const ProcessResult r =
            run({"xdotool", "search", "--onlyvisible", "--classname", "quillmar-launcher"});
        std::vector<std::string> ids;
        std::istringstream lines(r.output);
        for (std::string id; std::getline(lines, id);) {
            ids.push_back(id);
        }
        return ids;
    }

    // Visible dialogs of the launcher (alerts, windows), told apart from menus and the icon by
    // their window type.
    int visibleLauncherDialogs() const {
        int count = 0;
        for (const std::string& id : visibleLauncherWindows()) {
            const ProcessResult type = run({"xprop", "-id", id, "_NET_WM_WINDOW_TYPE"});
            count += type.output.find("_NET_WM_WINDOW_TYPE_DIALOG") != std::string::npos;
        }
        return count;
    }

    // Right-clicks the tray icon and waits until a new window of the launcher (its menu) shows.
    bool openTrayMenu(const WindowGeometry& icon) const {
        const auto before = visibleLauncherWindows().size();
        run({"xdotool", "mousemove", std::to_string(icon.x + icon.width / 2),
             std::to_string(icon.y + icon.height / 2), "click", "3"});
        const bool shown =
            waitFor([&] { return visibleLauncherWindows().size() > before; }, kUiTimeout);
        // A menu takes keys once it has grabbed the keyboard, a moment after it is mapped.
        std::this_thread::sleep_for(kUiSettle);
        return shown;
    }

    // Types keys as a person would, with a pause between them and a moment for the menu or
    // window to follow (xdotool cannot wait on what the application does with a key).
    void keys(std::vector<std::string> names) const {
        names.insert(names.begin(), {"xdotool", "key", "--delay", "150"});
        run(names);
        std::this_thread::sleep_for(kUiSettle);
    }

    // What the development control tool received: how many commands of `verb` (its second word),
    // and whether it received exactly `command`.
    int commandCount(const std::string& verb) const {
        const auto commands = receivedCommands(home_.str());
        return static_cast<int>(std::count_if(
            commands.begin(), commands.end(),
            [&](const std::vector<std::string>& c) { return c.size() >= 2 && c[1] == verb; }));
    }
    bool received(const std::vector<std::string>& command) const {
        const auto commands = receivedCommands(home_.str());
        return std::find(commands.begin(), commands.end(), command) != commands.end();
    }

    void screenshot(const std::string& name) const {
        std::filesystem::create_directories(QUILLMAR_SHOTS_DIR);
        run({"import", "-window", "root", std::string(QUILLMAR_SHOTS_DIR) + "/" + name + ".png"});
    }

    template <typename Predicate>
    static bool waitFor(Predicate predicate, std::chrono::milliseconds timeout) {
        return pollUntil(predicate, timeout);
    }

  private:
    // A session bus of the session's own and the accessibility bus on it, up before the launcher
    // starts (it looks for the accessibility bus once, at start-up).
    bool startAccessibilityBus() {
        const std::string log = (home_.path() / "session-bus.log").string();
        sessionBus_ = std::make_unique<SpawnedProcess>(
            std::vector<std::string>{"dbus-daemon", "--session", "--nofork", "--print-address=1"},
            std::vector<std::string>{}, std::string(), log);
        const bool up = waitFor(
            [&] {
                std::ifstream in(log);
                for (std::string line; std::getline(in, line);) {
                    if (line.rfind("unix:", 0) == 0) {
                        busAddress_ = line;
                        return true;
                    }
                }
                return !sessionBus_->running();
            },
            kStartTimeout);
        if (!up || busAddress_.empty()) {
            return false;
        }
        accessibilityBus_ = std::make_unique<SpawnedProcess>(
            std::vector<std::string>{QUILLMAR_ATSPI_BUS_LAUNCHER, "--launch-immediately"}, env(),
            std::string(), (home_.path() / "at-spi.log").string());
        return waitFor(
            [&] {
                return run({"dbus-send", "--session", "--print-reply",
                            "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
                            "org.freedesktop.DBus.NameHasOwner", "string:org.a11y.Bus"})
                           .output.find("boolean true") != std::string::npos;
            },
            kStartTimeout);
    }

    bool startServerAndTray(int attempt) {
        // Xvfb picks a free display itself and writes its number to standard output once it
        // accepts clients (-displayfd): no guessing which display is free.
        const std::string log =
            (home_.path() / ("xvfb-" + std::to_string(attempt) + ".log")).string();
        xvfb_ = std::make_unique<SpawnedProcess>(
            std::vector<std::string>{"Xvfb", "-displayfd", "1", "-screen", "0", "1024x640x24",
                                     "-nolisten", "tcp"},
            std::vector<std::string>{}, std::string(), log);
        bool gone = false;
        const bool up = waitFor(
            [&] {
                std::ifstream in(log);
                for (std::string line; std::getline(in, line);) {
                    if (!line.empty() &&
                        line.find_first_not_of("0123456789") == std::string::npos) {
                        display_ = ":" + line;
                        return true;
                    }
                }
                gone = !xvfb_->running();
                return gone;
            },
            kStartTimeout);
        if (!up || gone) {
            return false;
        }
        tray_ = std::make_unique<SpawnedProcess>(
            std::vector<std::string>{"trayer", "--edge", "top", "--align", "right", "--widthtype",
                                     "request", "--height", "24", "--transparent", "false",
                                     "--tint", "0x2e3440", "--SetDockType", "true"},
            env());
        return waitFor([this] { return treeContains("\"panel\"") || !tray_->running(); },
                       kStartTimeout) &&
               tray_->running();
    }

    TemporaryDirectory home_;
    std::string display_;
    bool ready_ = false;
    std::string busAddress_;
    std::unique_ptr<SpawnedProcess> xvfb_;
    std::unique_ptr<SpawnedProcess> tray_;
    std::unique_ptr<SpawnedProcess> sessionBus_;
    std::unique_ptr<SpawnedProcess> accessibilityBus_;
    std::unique_ptr<SpawnedProcess> launcher_;
};

}  // namespace quillmar::testing
