// The single-instance rules with the real launcher binary, as a user starts it.

#include "tests/support/control_tool.h"
#include "tests/support/spawned_process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace quillmar {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::SpawnedProcess;

class LauncherBinary : public ::testing::Test {
  protected:
    SpawnedProcess launch(const std::string& selfCheck = {}) {
        std::vector<std::string> env = {"HOME=" + home_.str(), "QT_QPA_PLATFORM=offscreen",
                                        "DBUS_SESSION_BUS_ADDRESS=disabled:"};
        if (!selfCheck.empty()) {
            env.push_back("QUILLMAR_SELFCHECK=" + selfCheck);
        }
        // Run from an empty directory: the control tool is not found there, which does not
        // matter for these tests and keeps them from touching any real state.
        return SpawnedProcess({QUILLMAR_LAUNCHER_PATH}, env, home_.str());
    }
    fs::path lockPath() const {
        return home_.path() / "Library/Application Support/Quillmar Browser/launcher.lock";
    }
    // The first instance is up once it holds the lock file.
    static void waitUntilRunning(SpawnedProcess& p) { p.waitForExit(1500ms); }

    // Started from the repository root, where it finds the development control tool.
    SpawnedProcess launchWithControlTool() {
        return SpawnedProcess({QUILLMAR_LAUNCHER_PATH},
                              {"HOME=" + home_.str(), "QT_QPA_PLATFORM=offscreen",
                               "DBUS_SESSION_BUS_ADDRESS=disabled:"},
                              QUILLMAR_SOURCE_DIR);
    }

    // Processes whose environment names this test's HOME (the launcher's control-tool
    // children), other than `except`.
    std::vector<pid_t> processesOfThisHome(pid_t except = -1) const {
        std::vector<pid_t> found;
        const std::string marker = "HOME=" + home_.str();
        for (const auto& entry : fs::directory_iterator("/proc")) {
            const std::string name = entry.path().filename().string();
            if (name.find_first_not_of("0123456789") != std::string::npos) {
                continue;
            }
            std::ifstream environ(entry.path() / "environ", std::ios::binary);
            const std::string text((std::istreambuf_iterator<char>(environ)), {});
            const pid_t pid = std::stoi(name);
            if (pid != except && text.find(marker + '\0') != std::string::npos) {
                found.push_back(pid);
            }
        }
        return found;
    }

    testing::TemporaryDirectory home_;
};

TEST_F(LauncherBinary, SecondLaunchExitsZeroAtOnceAndTheFirstKeepsRunning) {
    SpawnedProcess first = launch();
    ASSERT_TRUE(first.started());
    waitUntilRunning(first);
    ASSERT_TRUE(first.running());
    ASSERT_TRUE(fs::exists(lockPath()));

    const auto start = std::chrono::steady_clock::now();
    SpawnedProcess second = launch();
    EXPECT_EQ(second.waitForExit(1s), std::optional<int>(0));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
    EXPECT_TRUE(first.running());
}

TEST_F(LauncherBinary, SymbolicLinkInPlaceOfTheLockExitsZero) {
    fs::create_directories(lockPath().parent_path());
    fs::create_symlink(home_.path() / "target", lockPath());
    SpawnedProcess launcher = launch();
    EXPECT_EQ(launcher.waitForExit(2s), std::optional<int>(0));
    EXPECT_FALSE(fs::exists(home_.path() / "target"));
}

// Without a tray (the offscreen platform has none) the self-check does not wait for one: it
// reports the missing status item and ends with 1. Two may run side by side; neither touches the
// lock, and a report path in a missing directory gets nothing.
TEST_F(LauncherBinary, SelfCheckWithoutATrayReportsAndExitsWithoutTheLock) {
    const fs::path report = home_.path() / "report.txt";
    SpawnedProcess first({QUILLMAR_LAUNCHER_PATH},
                         {"HOME=" + home_.str(), "QT_QPA_PLATFORM=offscreen",
                          "DBUS_SESSION_BUS_ADDRESS=disabled:", "QUILLMAR_SELFCHECK=1",
                          "QUILLMAR_SELFCHECK_OUT=" + report.string()},
                         home_.str());
    SpawnedProcess second({QUILLMAR_LAUNCHER_PATH},
                          {"HOME=" + home_.str(), "QT_QPA_PLATFORM=offscreen",
                           "DBUS_SESSION_BUS_ADDRESS=disabled:", "QUILLMAR_SELFCHECK=1",
                           "QUILLMAR_SELFCHECK_OUT=" + (home_.path() / "nope/r.txt").string()},
                          home_.str());
    EXPECT_EQ(first.waitForExit(10s), std::optional<int>(1));
    EXPECT_EQ(second.waitForExit(10s), std::optional<int>(1));
    std::ifstream in(report);
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(text, "captchaMenuWiring=present\nstatusItem=missing\nvaultMenuWiring=present");
    EXPECT_FALSE(fs::exists(home_.path() / "nope"));
    EXPECT_FALSE(fs::exists(lockPath().parent_path()));
}

TEST_F(LauncherBinary, AnyOtherSelfCheckValueTakesTheLock) {
    SpawnedProcess first = launch("true");
    waitUntilRunning(first);
    ASSERT_TRUE(first.running());
    EXPECT_TRUE(fs::exists(lockPath()));
    SpawnedProcess second = launch("0");
    EXPECT_EQ(second.waitForExit(1s), std::optional<int>(0));
}

// A termination request ends the launcher promptly even while the control tool hangs, and takes
// the hung child with it; the next launch gets the lock.
TEST_F(LauncherBinary, TerminationWithAHungControlToolEndsPromptlyAndLeavesNoChild) {
    testing::controlTool(home_.str(), {"dev", "delay-next", "5", "60000", "--ignore-term"});
    SpawnedProcess launcher = launchWithControlTool();
    ASSERT_TRUE(launcher.started());
    // The first refresh's list command is running (and ignores SIGTERM).
    for (int i = 0; i < 500 && testing::receivedCommands(home_.str()).empty(); ++i) {
        std::this_thread::sleep_for(20ms);
    }
    ASSERT_FALSE(testing::receivedCommands(home_.str()).empty());
    ASSERT_FALSE(processesOfThisHome(launcher.pid()).empty());

    ::kill(launcher.pid(), SIGTERM);
    EXPECT_EQ(launcher.waitForExit(6s), std::optional<int>(0));
    EXPECT_TRUE(processesOfThisHome().empty());

    testing::controlTool(home_.str(), {"dev", "clear-faults"});
    SpawnedProcess next = launchWithControlTool();
    waitUntilRunning(next);
    EXPECT_TRUE(next.running());
}

}  // namespace
}  // namespace quillmar
