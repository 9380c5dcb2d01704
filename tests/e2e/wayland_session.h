#pragma once

// A throw-away Wayland desktop for one test: a private session bus, sway on its headless backend
// (no screen, no input devices), waybar with its StatusNotifierItem tray, a virtual mouse, and
// the launcher on Qt's Wayland platform with its own HOME. The compositor refuses to run as root,
// so when the test runs as root everything runs as `nobody` in a directory handed over to it; the
// launcher and the development control tool are copied there in the bundle layout, where the
// launcher looks first, so the session does not depend on where the build tree is.

#include "process/run_subprocess.h"
#include "tests/support/poll_until.h"
#include "tests/support/spawned_process.h"

#include <QColor>
#include <QImage>
#include <QRect>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quillmar::testing {

class WaylandSession {
  public:
    // Generous: on a loaded machine a compositor and a bar can take many seconds to come up.
    static constexpr std::chrono::milliseconds kStartTimeout{60000};
    static constexpr std::chrono::milliseconds kUiTimeout{20000};
    static constexpr uid_t kNobody = 65534;

    WaylandSession() {
        dir_ = root_.path();
        home_ = dir_ / "home";
        runtime_ = dir_ / "runtime";
        std::filesystem::create_directories(home_);
        std::filesystem::create_directories(runtime_);
        ::chmod(runtime_.c_str(), 0700);
        ::chmod(dir_.c_str(), 0755);
        writeConfigs();
        installBundle();
        if (::geteuid() == 0) {
            for (const auto& entry : std::filesystem::recursive_directory_iterator(dir_)) {
                ::lchown(entry.path().c_str(), kNobody, kNobody);
            }
            ::lchown(dir_.c_str(), kNobody, kNobody);
        }
        ready_ = startBus() && startCompositor();
    }
    ~WaylandSession() {
        if (commands_ >= 0) {
            ::close(commands_);
        }
        launcher_.reset();
        pointer_.reset();
        bar_.reset();
        compositor_.reset();
        bus_.reset();
    }

    bool ready() const { return ready_; }
    std::string log(const std::string& name) const {
        std::ifstream in(dir_ / name);
        return {std::istreambuf_iterator<char>(in), {}};
    }

    void startBar() {
        bar_ = spawn(
            {"waybar", "-c", (dir_ / "waybar.json").string(), "-s", (dir_ / "waybar.css").string()},
            "waybar.log");
    }
    void stopBar() { bar_.reset(); }
    void startLauncher() {
        launcher_ = spawn({(dir_ / "bundle/quillmar-launcher").string()}, "launcher.log",
                          {"QT_QPA_PLATFORM=wayland"});
    }
    SpawnedProcess* launcher() { return launcher_.get(); }

    // A command in the session, as its user, with its environment.
    ProcessResult run(const std::vector<std::string>& argv) const {
        std::vector<std::string> args = asUser();
        if (!args.empty()) {
            args.push_back("env");
        }
        for (const std::string& e : env()) {
            args.push_back(e);
        }
        args.insert(args.end(), argv.begin(), argv.end());
        return runSubprocess("/usr/bin/env", args);
    }
    // The development control tool in the launcher's bundle, with the session's HOME.
    ProcessResult control(const std::vector<std::string>& words) const {
        std::vector<std::string> argv = {
            "node", (dir_ / "bundle/Contents/Resources/macos/control.mjs").string()};
        argv.insert(argv.end(), words.begin(), words.end());
        return run(argv);
    }
    int commandCount(const std::string& verb) const {
        const std::string out = control({"dev", "commands"}).output;
        const std::regex word("\"" + verb + "\"");
        return static_cast<int>(
            std::distance(std::sregex_iterator(out.begin(), out.end(), word), {}));
    }

    // The items waybar's watcher shows.
    std::string registeredItems() const {
        return run({"dbus-send", "--session", "--print-reply",
                    "--dest=org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher",
                    "org.freedesktop.DBus.Properties.Get", "string:org.kde.StatusNotifierWatcher",
                    "string:RegisteredStatusNotifierItems"})
            .output;
    }
    // A command to the compositor; its answer.
    std::string swaymsg(const std::vector<std::string>& arguments) const {
        std::string socket;
        for (const auto& entry : std::filesystem::directory_iterator(runtime_)) {
            if (entry.path().filename().string().rfind("sway-ipc.", 0) == 0) {
                socket = entry.path().string();
            }
        }
        std::vector<std::string> argv = {"swaymsg", "-s", socket};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        return run(argv).output;
    }
    // The compositor's windows, as swaymsg prints them.
    std::string windows() const { return swaymsg({"-t", "get_tree"}); }

    // The whole screen now; also kept under `name` in the shots directory for a developer.
    QImage screenshot(const std::string& name = {}) const {
        const std::string file = (dir_ / "shot.png").string();
        run({"grim", file});
        QImage image(QString::fromStdString(file));
        if (!name.empty() && !image.isNull()) {
            std::filesystem::create_directories(QUILLMAR_SHOTS_DIR);
            image.save(
                QString::fromStdString(std::string(QUILLMAR_SHOTS_DIR) + "/" + name + ".png"));
        }
        return image;
    }

    // The virtual mouse: moves and clicks, each returning once the compositor has taken it.
    bool pointer(const std::string& command) {
        if (!pointer_ && !startPointer()) {
            return false;
        }
        const std::string line = command + "\n";
        if (::write(commands_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
            return false;
        }
        ++sent_;
        return waitFor([&] { return lineCount(dir_ / "pointer-done") >= sent_; }, kUiTimeout);
    }
    // Glides there in small steps, across and then down, as a hand goes through a menu: menus
    // open submenus and follow the pointer from the motion they see on the way, and going across
    // first keeps to the row of the submenu that is open.
    bool moveTo(int x, int y) { return glide(x, pointerY_) && glide(x, y); }
    bool click(int x, int y, const std::string& button = "left") {
        return moveTo(x, y) && pointer("click " + button);
    }

    template <typename Predicate>
    static bool waitFor(Predicate predicate, std::chrono::milliseconds timeout) {
        return pollUntil(predicate, timeout);
    }

  private:
    bool glide(int x, int y) {
        constexpr int kSteps = 6;
        bool ok = true;
        for (int step = 1; step <= kSteps && ok; ++step) {
            const int px = pointerX_ + (x - pointerX_) * step / kSteps;
            const int py = pointerY_ + (y - pointerY_) * step / kSteps;
            ok = pointer("move " + std::to_string(px) + " " + std::to_string(py));
        }
        pointerX_ = x;
        pointerY_ = y;
        return ok;
    }

    std::vector<std::string> asUser() const {
        if (::geteuid() != 0) {
            return {};
        }
        return {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"};
    }
    std::vector<std::string> env() const {
        std::vector<std::string> e = {"HOME=" + home_.string(),
                                      "XDG_RUNTIME_DIR=" + runtime_.string(),
                                      "DISPLAY=", "WAYLAND_DISPLAY=" + waylandDisplay_};
        if (!busAddress_.empty()) {
            e.push_back("DBUS_SESSION_BUS_ADDRESS=" + busAddress_);
        }
        return e;
    }
    std::unique_ptr<SpawnedProcess> spawn(std::vector<std::string> argv, const std::string& log,
                                          std::vector<std::string> extraEnv = {}) const {
        std::vector<std::string> args = asUser();
        args.insert(args.end(), argv.begin(), argv.end());
        std::vector<std::string> environment = env();
        environment.insert(environment.end(), extraEnv.begin(), extraEnv.end());
        return std::make_unique<SpawnedProcess>(args, environment, home_.string(),
                                                (dir_ / log).string());
    }

    void writeConfigs() {
        std::ofstream(dir_ / "sway.conf") << "output HEADLESS-1 resolution 1024x640\n"
                                             "xwayland disable\n";
        std::ofstream(dir_ / "waybar.json")
            << R"({"layer": "top", "position": "top", "height": 26,)"
               R"( "modules-left": ["clock"], "modules-right": ["tray"],)"
               R"( "clock": {"format": "Quillmar e2e"},)"
               R"( "tray": {"icon-size": 20, "spacing": 8}})";
        std::ofstream(dir_ / "waybar.css")
            << "* { font-family: sans-serif; font-size: 13px; }\n"
               "window#waybar { background: #2e3440; color: #eceff4; }\n"
               "#clock { padding: 0 10px; }\n";
    }

    // The launcher in a directory of its own with the development control tool where a service
    // installation puts its own.
    void installBundle() {
        const auto bundle = dir_ / "bundle";
        const auto resources = bundle / "Contents/Resources";
        std::filesystem::create_directories(resources / "runtime/bin");
        std::filesystem::create_directories(resources / "macos");
        std::filesystem::copy_file(QUILLMAR_LAUNCHER_PATH, bundle / "quillmar-launcher");
        std::filesystem::copy_file(QUILLMAR_VIRTUAL_POINTER_PATH, dir_ / "virtual-pointer");
        for (const char* script : {"control.mjs", "control_vault.mjs"}) {
            std::filesystem::copy_file(
                std::filesystem::path(QUILLMAR_SOURCE_DIR) / "packaging/macos" / script,
                resources / "macos" / script);
        }
        const ProcessResult node = runSubprocess("/bin/sh", {"-c", "command -v node"});
        std::string nodePath = node.output.substr(0, node.output.find('\n'));
        std::filesystem::create_symlink(nodePath, resources / "runtime/bin/node");
    }

    bool startBus() {
        bus_ = spawn({"dbus-daemon", "--session", "--nofork", "--print-address=1"}, "bus.log");
        return waitFor(
            [&] {
                std::ifstream in(dir_ / "bus.log");
                std::string line;
                if (std::getline(in, line) && line.rfind("unix:", 0) == 0) {
                    busAddress_ = line;
                    return true;
                }
                return false;
            },
            kStartTimeout);
    }

    bool startCompositor() {
        compositor_ = spawn({"sway", "-c", (dir_ / "sway.conf").string()}, "sway.log",
                            {"WLR_BACKENDS=headless", "WLR_LIBINPUT_NO_DEVICES=1",
                             "WLR_RENDERER=pixman", "WAYLAND_DISPLAY="});
        return waitFor(
            [&] {
                for (const auto& entry : std::filesystem::directory_iterator(runtime_)) {
                    const std::string name = entry.path().filename().string();
                    if (name.rfind("wayland-", 0) == 0 && name.find(".lock") == std::string::npos) {
                        waylandDisplay_ = name;
                    }
                }
                return !waylandDisplay_.empty() &&
                       windows().find("HEADLESS-1") != std::string::npos;
            },
            kStartTimeout);
    }

    bool startPointer() {
        const auto fifo = dir_ / "pointer-commands";
        ::mkfifo(fifo.c_str(), 0666);
        ::chmod(fifo.c_str(), 0666);
        std::ofstream(dir_ / "pointer-done").close();
        ::chmod((dir_ / "pointer-done").c_str(), 0666);
        pointer_ = spawn(
            {(dir_ / "virtual-pointer").string(), fifo.string(), (dir_ / "pointer-done").string()},
            "pointer.log");
        // Opening for writing succeeds once the helper has opened its end.
        return waitFor(
                   [&] {
                       commands_ = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                       return commands_ >= 0 || !pointer_->running();
                   },
                   kStartTimeout) &&
               commands_ >= 0;
    }

    static int lineCount(const std::filesystem::path& file) {
        std::ifstream in(file);
        int lines = 0;
        for (std::string line; std::getline(in, line);) {
            ++lines;
        }
        return lines;
    }

    TemporaryDirectory root_;
    std::filesystem::path dir_;
    std::filesystem::path home_;
    std::filesystem::path runtime_;
    std::string busAddress_;
    std::string waylandDisplay_;
    bool ready_ = false;
    int commands_ = -1;
    int sent_ = 0;
    int pointerX_ = 512;
    int pointerY_ = 320;
    std::unique_ptr<SpawnedProcess> bus_;
    std::unique_ptr<SpawnedProcess> compositor_;
    std::unique_ptr<SpawnedProcess> bar_;
    std::unique_ptr<SpawnedProcess> pointer_;
    std::unique_ptr<SpawnedProcess> launcher_;
};

}  // namespace quillmar::testing
